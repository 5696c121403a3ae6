// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/x11_frame.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#ifdef VELTRAN_X11
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#endif

namespace x11 {

#ifdef VELTRAN_X11

namespace {

// Asks the X server for the frame margins a window manager publishes on a window, and schedules a
// callback when an event hints that they changed. announcedFrame gets its connection here, then
// checks through framesAnnounced that the manager lists the property before it reads it from the
// window. The atoms and a positive answer from the manager are kept in function statics for the
// life of the process. FrameWatch is separate: it only says when to ask again. Without VELTRAN_X11
// the same interface is built from stubs that give no frame and never call back.
xcb_connection_t* connection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Waits for the server's answer. Passing false for only-if-exists makes the server create an
// unknown name, so XCB_ATOM_NONE comes back only when no reply arrives.
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, false, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Whether the running window manager announces the frames it puts around windows.
bool framesAnnounced(xcb_connection_t* connection, xcb_atom_t extents) {
    // A manager that does keeps doing so; one that does not may yet be replaced.
    static bool announced = false;
    if (announced) return true;
    static const xcb_atom_t supported = internAtom(connection, "_NET_SUPPORTED");
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, false, root, supported, XCB_ATOM_ATOM, 0, 4096);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    // A failed request gives a null reply and an unset property has another type; both leave
    // `announced` false, so the next call asks again.
    if (reply && reply->type == XCB_ATOM_ATOM && reply->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        // The length is in bytes and an atom takes four: 12 bytes are 3 atoms.
        const int count = xcb_get_property_value_length(reply) / 4;
        announced = std::find(atoms, atoms + count, extents) != atoms + count;
    }
    std::free(reply);
    return announced;
}

}  // namespace

std::optional<QMargins> announcedFrame(const QWindow& window) {
    xcb_connection_t* x = connection();
    // The handle is tested before winId() is used below, because winId() would create a native
    // window that does not exist yet.
    if (!x || !window.handle()) return std::nullopt;
    static const xcb_atom_t extents = internAtom(x, "_NET_FRAME_EXTENTS");
    if (extents == XCB_ATOM_NONE || !framesAnnounced(x, extents)) return std::nullopt;
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(x, false, xcb_window_t(window.winId()), extents, XCB_ATOM_CARDINAL, 0, 4);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(x, cookie, nullptr);
    QMargins frame;
    // Only four 32-bit values, 16 bytes, are accepted. Otherwise `frame` stays at zero margins,
    // which still differs from the nullopt returned above.
    if (reply && reply->type == XCB_ATOM_CARDINAL && reply->format == 32 &&
        xcb_get_property_value_length(reply) == 16) {
        // QMargins takes left, top, right, bottom, hence the swapped indices: 1, 2, 24, 3 becomes
        // left 1, top 24, right 2, bottom 3.
        const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        // left, right, top, bottom
        frame = QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
    }
    std::free(reply);
    return frame;
}

class FrameWatch::Filter : public QAbstractNativeEventFilter {
public:
    Filter(QObject* context, std::function<bool()> active, std::function<void()> changed)
        : m_context(context), m_active(std::move(active)), m_changed(std::move(changed)) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        // The type is checked before the cast below, since `message` points to an xcb event only
        // under this name.
        if (type != "xcb_generic_event_t" || !m_active()) return false;
        // The high bit marks an event sent by another client, as a manager may send them.
        const auto kind = static_cast<const xcb_generic_event_t*>(message)->response_type & 0x7F;
        if (kind == XCB_REPARENT_NOTIFY || kind == XCB_CONFIGURE_NOTIFY ||
            kind == XCB_PROPERTY_NOTIFY)
            QMetaObject::invokeMethod(m_context, m_changed, Qt::QueuedConnection);
        // False lets Qt handle the event too; the queued call runs after that.
        return false;
    }

private:
    QObject* m_context;
    std::function<bool()> m_active;
    std::function<void()> m_changed;
};

FrameWatch::FrameWatch(QObject* context, std::function<bool()> active,
                       std::function<void()> changed)
    : m_filter(std::make_unique<Filter>(context, std::move(active), std::move(changed))) {
    // The application object must exist by now. It does not own the filter; m_filter does.
    QCoreApplication::instance()->installNativeEventFilter(m_filter.get());
}

#else

std::optional<QMargins> announcedFrame(const QWindow&) {
    return std::nullopt;
}

class FrameWatch::Filter {};

FrameWatch::FrameWatch(QObject*, std::function<bool()>, std::function<void()>) {}

#endif

// Defined here, where Filter is a complete type, as unique_ptr needs. Destroying the filter also
// takes it off the application.
FrameWatch::~FrameWatch() = default;

}  // namespace x11
