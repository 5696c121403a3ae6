// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/announcement.h"

#include <QAccessible>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <QWindow>

namespace {

// Turns a text into an accessibility event and passes it to Qt's accessibility layer, or to a
// reader function installed in its place. From Qt 6.8 on this is a single announcement event;
// before that, one lasting Notice is pointed at the window and text, then reported as hidden and
// shown. The reader lives in a function-local static, and having one set also lets announce run
// while accessibility is inactive.
std::function<void(QAccessibleEvent*)>& testReader() {
    static std::function<void(QAccessibleEvent*)> reader;
    return reader;
}

void send(QAccessibleEvent& event) {
    if (testReader())
        testReader()(&event);
    else
        QAccessible::updateAccessibility(&event);
}

#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
// Qt before 6.8 has no announcement event. A notification that shows is what screen readers
// speak unasked, so the text goes out as one, a child of the window that is never drawn.
class Notice : public QAccessibleInterface {
public:
    // The QPointer clears itself when the window is destroyed, so the notice, which outlives its
    // windows, turns invalid instead of dangling.
    bool isValid() const override { return !m_window.isNull(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_window ? m_window->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return m_window ? QAccessible::queryAccessibleInterface(m_window.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name ? m_text : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override { return {}; }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.readOnly = true;
        return state;
    }

    QPointer<QWidget> m_window;
    QString m_text;
};

Notice& notice() {
    static Notice* const one = [] {
        auto* n = new Notice;
        // With no QObject behind it, the notice is known to Qt only by the id that registration
        // gives it.
        QAccessible::registerAccessibleInterface(n);
        return n;
    }();
    return *one;
}
#endif

}  // namespace

void announce(QWidget* from, const QString& text) {
    if (!from || text.isEmpty() || (!testReader() && !QAccessible::isActive())) return;
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QAccessibleAnnouncementEvent event(from, text);
    send(event);
#else
    Notice& n = notice();
    n.m_window = from->window();
    n.m_text = text;
    // Hiding first makes the following show a real change, even when the same text is announced
    // twice in a row.
    QAccessibleEvent hide(&n, QAccessible::ObjectHide);
    send(hide);
    QAccessibleEvent show(&n, QAccessible::ObjectShow);
    send(show);
#endif
}

void setAnnouncementReaderForTests(std::function<void(QAccessibleEvent*)> reader) {
    testReader() = std::move(reader);
}
