// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <exception>
#include <functional>

// Base of everything that can raise an event.
class TObject {
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

// Runs an event handler; an error escaping it goes to the error display and never further,
// so no exception crosses Qt's event dispatch.
void callEvent(const TNotifyEvent& handler, TObject* sender);

// Where callEvent sends an error: the application object installs its default error display
// here while it exists; with none installed the error is dropped.
using ErrorDisplay = std::function<void(const std::exception& error)>;
void setErrorDisplay(ErrorDisplay display);

// Position and size of a control on its parent's client area, one property at a time.
#define VELTRAN_CONTROL_GEOMETRY                      \
    int Left() const {                                \
        return x();                                   \
    }                                                 \
    int Top() const {                                 \
        return y();                                   \
    }                                                 \
    int Width() const {                               \
        return width();                               \
    }                                                 \
    int Height() const {                              \
        return height();                              \
    }                                                 \
    void SetLeft(int value) {                         \
        move(value, y());                             \
    }                                                 \
    void SetTop(int value) {                          \
        move(x(), value);                             \
    }                                                 \
    void SetWidth(int value) {                        \
        resize(value, height());                      \
    }                                                 \
    void SetHeight(int value) {                       \
        resize(width(), value);                       \
    }                                                 \
    void setBounds(int left, int top, int w, int h) { \
        setGeometry(left, top, w, h);                 \
    }
