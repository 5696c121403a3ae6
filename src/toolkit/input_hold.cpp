// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/input_hold.h"

#include <QApplication>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QShortcutEvent>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace {

bool isInput(QEvent::Type type) {
    switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::InputMethod:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::NativeGesture:
            return true;
        default:
            return false;
    }
}

bool isEscape(const QEvent* event) {
    if (event->type() == QEvent::KeyPress)
        return static_cast<const QKeyEvent*>(event)->key() == Qt::Key_Escape;
    // A shortcut on Escape (a bar's close) takes the press before the window sees it.
    if (event->type() == QEvent::Shortcut)
        return static_cast<const QShortcutEvent*>(event)->key() == QKeySequence(Qt::Key_Escape);
    return false;
}

}  // namespace

// One queue for all holds: a hold begun while held input is given back (a key given back that
// starts a long command) adds to the same queue, so the order typed is kept across them.
class HeldInput : public QObject {
public:
    static HeldInput& instance() {
        static QPointer<HeldInput> held;
        if (!held) {
            held = new HeldInput(qApp);
            qApp->installEventFilter(held);
        }
        return *held;
    }

    void begin(InputHold* hold) { m_holds.push_back(hold); }
    void end(InputHold* hold) {
        m_holds.erase(std::find(m_holds.begin(), m_holds.end(), hold));
        if (m_holds.empty()) postStep();
    }
    bool busy() const { return !m_holds.empty() || !m_held.empty(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (!m_holds.empty() && m_sendingAt < int(m_holds.size())) {
            if (isEscape(event)) {
                m_holds.back()->m_escape = true;
                return true;
            }
            if (type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop) {
                static_cast<QDropEvent*>(event)->ignore();
                return true;
            }
        }
        if (!isInput(type) || !holds(event)) return false;
        m_held.push_back({watched, std::unique_ptr<QEvent>(event->clone())});
        return true;
    }

    void customEvent(QEvent* event) override {
        if (event->type() != kStep) return;
        m_stepPosted = false;
        if (!m_holds.empty() || m_held.empty()) return;
        Held next = std::move(m_held.front());
        m_held.pop_front();
        // The next one is on its way before this one is handled: a dialog this one opens
        // takes the keys typed for it from its own loop.
        postStep();
        QObject* target = targetOf(next);
        if (!target) return;
        const int before = std::exchange(m_sendingAt, int(m_holds.size()));
        QCoreApplication::sendEvent(target, next.event.get());
        m_sendingAt = before;
    }

private:
    static constexpr QEvent::Type kStep = QEvent::User;

    struct Held {
        QPointer<QObject> target;
        std::unique_ptr<QEvent> event;
    };

    explicit HeldInput(QObject* parent) : QObject(parent) {}

    bool holds(const QEvent* event) const {
        // While one is given back, what it brings about goes through; a run it starts holds.
        if (m_sendingAt >= 0)
            return int(m_holds.size()) > m_sendingAt || (!m_held.empty() && event->spontaneous());
        return busy();
    }

    void postStep() {
        if (m_stepPosted || m_held.empty() || !m_holds.empty()) return;
        m_stepPosted = true;
        QCoreApplication::postEvent(this, new QEvent(kStep));
    }

    // Keys go where keys go now: to a dialog that has opened since, else to the window with
    // the focus; the rest to what they were meant for.
    static QObject* targetOf(const Held& held) {
        const QEvent::Type type = held.event->type();
        if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
            if (!qobject_cast<QWindow*>(held.target.data())) return held.target;
            if (const QWidget* modal = QApplication::activeModalWidget())
                if (modal->isVisible() && modal->windowHandle()) return modal->windowHandle();
            if (QWindow* focus = QGuiApplication::focusWindow()) return focus;
        }
        if (type == QEvent::InputMethod)
            if (QObject* focus = QGuiApplication::focusObject()) return focus;
        return held.target;
    }

    std::vector<InputHold*> m_holds;
    std::deque<Held> m_held;
    // While a held event is given back: the holds under way then; -1 otherwise.
    int m_sendingAt = -1;
    bool m_stepPosted = false;
};

InputHold::InputHold() {
    HeldInput::instance().begin(this);
}

InputHold::~InputHold() {
    HeldInput::instance().end(this);
}

bool InputHold::busy() {
    return HeldInput::instance().busy();
}
