// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMargins>

#include <functional>
#include <memory>
#include <optional>

class QObject;
class QWindow;

// The frame an X window manager puts around a window. Qt measures the frame itself at each
// configure event, and a manager that announces the frame after the last one leaves Qt with
// no frame, or, caught halfway through framing, a negative one; the manager's own
// announcement (_NET_FRAME_EXTENTS) is read instead. Off X, or in a build without X, there is
// no announcement and Qt's own measure stands.
namespace x11 {

// The frame the manager announces on the window, in screen pixels: empty while it has not
// framed the window yet; nothing when not on X or without a manager that announces frames.
std::optional<QMargins> announcedFrame(const QWindow& window);

// Calls `changed` from the event loop, while `context` lives, after each event that may bring
// a new frame (the window reparented, configured, or a property changed) as long as `active`
// says so. Qt passes no event on for a property; on other platforms it never calls.
class FrameWatch {
public:
    FrameWatch(QObject* context, std::function<bool()> active, std::function<void()> changed);
    ~FrameWatch();
    FrameWatch(const FrameWatch&) = delete;
    FrameWatch& operator=(const FrameWatch&) = delete;

private:
    class Filter;
    std::unique_ptr<Filter> m_filter;
};

}  // namespace x11
