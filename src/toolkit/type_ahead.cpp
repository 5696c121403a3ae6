// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/type_ahead.h"

#include <QApplication>
#include <QDialog>
#include <QWidget>

#ifdef VELTRAN_X11
#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWindow>
#include <xcb/xcb.h>

#include <deque>
#include <utility>
#endif

#ifdef VELTRAN_X11

namespace {

// The shown modal dialog's window, if any.
QWindow* dialogWindow() {
    const QWidget* modal = QApplication::activeModalWidget();
    QWindow* window = modal && modal->isVisible() ? modal->windowHandle() : nullptr;
    return window && window->handle() ? window : nullptr;
}

bool belongsTo(const QWindow* window, const QWindow* dialog) {
    for (; window; window = window->transientParent())
        if (window == dialog) return true;
    return false;
}

}  // namespace

// Qt gives an X key to the window that holds the X focus as Qt reads it, and reads every key
// that has come before it delivers any. So keys are held where they would be lost: keys read
// before a dialog shows, keys the server sends to a blocked window until the dialog's focus
// comes, keys delivered to a dialog that has closed. They are sent again through the server,
// once the dialog shown next has the focus (or, when no dialog follows, to the main window),
// in the order typed; so is every key typed while they are on their way.
class TypeAhead::Keys : public QObject, public QAbstractNativeEventFilter {
public:
    static Keys* instance;

    Keys(xcb_connection_t* x, std::function<QWidget*()> mainWindow)
        : m_x(x), m_mainWindow(std::move(mainWindow)) {
        m_fallback.setSingleShot(true);
        // A dialog whose focus does not come (a manager that refuses it) is given it.
        m_fallback.setInterval(500);
        connect(&m_fallback, &QTimer::timeout, this, [this] {
            ++m_retries;
            if (QWindow* dialog = dialogWindow()) {
                xcb_set_input_focus(m_x, XCB_INPUT_FOCUS_PARENT, xcb_window_t(dialog->winId()),
                                    XCB_CURRENT_TIME);
                xcb_flush(m_x);
                m_focused = xcb_window_t(dialog->winId());
            }
            sendHeld();
        });
        qApp->installEventFilter(this);
        qApp->installNativeEventFilter(this);
        instance = this;
    }

    ~Keys() override {
        if (instance == this) instance = nullptr;
    }

    // Takes every key already read, before the dialog shows and blocks their window.
    void dialogStarting() {
        ++m_runs;
        m_taking = true;
        QCoreApplication::processEvents();
        m_taking = false;
    }

    void dialogEnded() {
        --m_runs;
        if (!m_held.empty()) QTimer::singleShot(0, this, [this] { sendHeld(); });
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const bool synthetic = event->response_type & 0x80;
        const auto kind = event->response_type & 0x7F;
        if (kind == XCB_FOCUS_IN) {
            const QWindow* dialog = dialogWindow();
            const auto* focus = reinterpret_cast<const xcb_focus_in_event_t*>(event);
            if (dialog && focus->event == xcb_window_t(dialog->winId())) {
                m_focused = focus->event;
                m_retries = 0;
                sendHeld();
            }
            return false;
        }
        if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE) return false;
        // Press and release have the same layout.
        const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
        if (synthetic) {
            if (m_onTheirWay > 0) --m_onTheirWay;
            // The focus moved off the dialog again (a manager's doing) while it was on its way:
            // held once more, a few times at most, so that no key waits for ever.
            if (m_retries < 3 && (!m_held.empty() || blocked(*key))) {
                hold(*key);
                return true;
            }
            return false;
        }
        if (m_onTheirWay > 0) {
            send(*key);
            return true;
        }
        if (!m_held.empty() || blocked(*key)) {
            hold(*key);
            return true;
        }
        return false;
    }

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        const QEvent::Type type = event->type();
        // Before the dialog leaves the screen (Close) where the close comes first, else at once.
        if (type == QEvent::Close || type == QEvent::Hide) {
            focusOwnerOf(target);
            return false;
        }
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease &&
            type != QEvent::ShortcutOverride)
            return false;
        auto* widget = qobject_cast<QWidget*>(target);
        if (!widget) return false;
        // Keys read before the dialog shows, past its closing key, and until its run has ended
        // (a popup that has just closed takes its keys itself).
        const QWidget* window = widget->window();
        const bool pastDialog = !window->isVisible() && qobject_cast<const QDialog*>(window);
        if (!m_taking && !pastDialog && !(m_runs > 0 && !dialogWindow())) return false;
        // A key taken ahead must not work a shortcut of the window it was read for.
        if (type == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        const auto* key = static_cast<const QKeyEvent*>(event);
        // Keys sent from inside the program (not read from the server) stay where they go.
        if (!key->spontaneous() || key->nativeScanCode() == 0) return false;
        xcb_key_press_event_t again{};
        again.response_type = type == QEvent::KeyPress ? XCB_KEY_PRESS : XCB_KEY_RELEASE;
        again.detail = xcb_keycode_t(key->nativeScanCode());
        again.state = uint16_t(key->nativeModifiers());
        again.time = xcb_timestamp_t(key->timestamp());
        again.root = xcb_setup_roots_iterator(xcb_get_setup(m_x)).data->root;
        again.same_screen = 1;
        hold(again);
        return true;
    }

private:
    // A closing dialog hands the X focus to its owner at once. Without a window manager the
    // server would hand it to the root window, where every key typed on is lost until a click.
    void focusOwnerOf(QObject* target) {
        const auto* dialog = qobject_cast<const QDialog*>(target);
        if (!dialog || !dialog->isWindow() || !dialog->isModal()) return;
        const QWidget* owner = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
        if (!owner || !owner->isVisible() || !owner->windowHandle() ||
            !owner->windowHandle()->handle())
            return;
        xcb_set_input_focus(m_x, XCB_INPUT_FOCUS_PARENT,
                            xcb_window_t(owner->windowHandle()->winId()), XCB_CURRENT_TIME);
        xcb_flush(m_x);
    }

    // A key for a window the shown dialog blocks (or for a window gone), before the dialog's
    // focus came. A popup (a completion list, a menu) takes its keys as they come.
    static bool blocked(const xcb_key_press_event_t& key) {
        QWindow* dialog = dialogWindow();
        if (!dialog || QApplication::activePopupWidget()) return false;
        if (QGuiApplication::focusWindow() == dialog) return false;
        for (QWindow* window : QGuiApplication::allWindows())
            if (window->handle() && xcb_window_t(window->winId()) == key.event)
                return !belongsTo(window, dialog);
        return true;
    }

    void hold(const xcb_key_press_event_t& key) {
        m_held.push_back(key);
        if (!m_fallback.isActive()) m_fallback.start();
    }

    void sendHeld() {
        // A dialog on its way, or one still without the focus, takes them later.
        const QWindow* dialog = dialogWindow();
        if (dialog ? m_focused != xcb_window_t(dialog->winId()) : m_runs > 0) {
            if (!m_fallback.isActive()) m_fallback.start();
            return;
        }
        m_fallback.stop();
        for (; !m_held.empty(); m_held.pop_front()) send(m_held.front());
    }

    void send(xcb_key_press_event_t key) {
        // Qt gives the key to the window with the X focus, and drops one whose window is gone:
        // it is sent through the main window, which stays.
        const QWindow* target = nullptr;
        if (const QWidget* main = m_mainWindow ? m_mainWindow() : nullptr)
            target = main->isVisible() ? main->windowHandle() : nullptr;
        if (!target) target = dialogWindow();
        if (!target) target = QGuiApplication::focusWindow();
        if (!target || !target->handle()) return;
        key.event = xcb_window_t(target->winId());
        key.child = XCB_NONE;
        const uint32_t mask = (key.response_type & 0x7F) == XCB_KEY_PRESS
                                  ? XCB_EVENT_MASK_KEY_PRESS
                                  : XCB_EVENT_MASK_KEY_RELEASE;
        xcb_send_event(m_x, false, key.event, mask, reinterpret_cast<const char*>(&key));
        xcb_flush(m_x);
        ++m_onTheirWay;
    }

    xcb_connection_t* m_x;
    std::function<QWidget*()> m_mainWindow;
    std::deque<xcb_key_press_event_t> m_held;
    int m_onTheirWay = 0;
    // Rounds of the fallback since the dialog's focus last came.
    int m_retries = 0;
    // Dialog runs under way, and the dialog window the X focus last came to.
    int m_runs = 0;
    xcb_window_t m_focused = XCB_NONE;
    bool m_taking = false;
    QTimer m_fallback;
};

TypeAhead::Keys* TypeAhead::Keys::instance = nullptr;

TypeAhead::TypeAhead(std::function<QWidget*()> mainWindow) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 && x11->connection())
        m_keys = std::make_unique<Keys>(x11->connection(), std::move(mainWindow));
}

TypeAhead::DialogRun::DialogRun() {
    if (Keys* keys = Keys::instance) keys->dialogStarting();
}

TypeAhead::DialogRun::~DialogRun() {
    if (Keys* keys = Keys::instance) keys->dialogEnded();
}

#else

class TypeAhead::Keys {};

TypeAhead::TypeAhead(std::function<QWidget*()>) {}

TypeAhead::DialogRun::DialogRun() {}

TypeAhead::DialogRun::~DialogRun() = default;

#endif

TypeAhead::~TypeAhead() = default;
