// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/pane_zoom.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QEvent>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <iterator>

namespace {

// Sizes a step apart: finer where text is small.
constexpr int kSizes[] = {6,  7,  8,  9,  10, 11, 12, 13, 14, 16, 18,
                          20, 22, 24, 28, 32, 36, 42, 48, 56, 64, 72};

// QFont::pixelSize is -1 for a font sized in points; 11 is used then.
int windowPixelSize(const QWidget* window) {
    const int size = window->font().pixelSize();
    return size > 0 ? size : 11;
}

}  // namespace

// Takes the window's size as the current one and leaves the panes' fonts alone until the first
// change. Panes that are no scroll area get no wheel zoom.
PaneZoom::PaneZoom(QWidget* window, const QList<QWidget*>& panes)
    : QObject(window), m_window(window), m_panes(panes), m_pixelSize(windowPixelSize(window)) {
    const auto add = [&](const QList<QKeySequence>& keys, const char* name, auto what) {
        auto* action = new QAction(window);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, what);
        window->addAction(action);
    };
    // Ctrl+= spares the Shift where plus shares that key.
    add({QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)}, "zoomIn",
        [this] { zoomBy(1); });
    add({QKeySequence(Qt::CTRL | Qt::Key_Minus)}, "zoomOut", [this] { zoomBy(-1); });
    add({QKeySequence(Qt::CTRL | Qt::Key_0)}, "zoomReset", [this] { reset(); });
    // The wheel turns reach a pane's viewport.
    for (QWidget* pane : m_panes)
        if (auto* area = qobject_cast<QAbstractScrollArea*>(pane))
            area->viewport()->installEventFilter(this);
}

// Finds the first size not below the current one and moves from there, stopping at either end of
// the table. From 15 that is 16 at index 9: a step up takes one off and gives 16, a step down
// gives 14.
void PaneZoom::zoomBy(int steps) {
    const int* at = std::lower_bound(std::begin(kSizes), std::end(kSizes), m_pixelSize);
    const auto index = std::distance(std::begin(kSizes), at);
    // A size between two steps goes to the nearer one in the asked direction.
    const auto to = std::clamp<ptrdiff_t>(
        index + steps - (steps > 0 && at != std::end(kSizes) && *at != m_pixelSize ? 1 : 0), 0,
        std::ssize(kSizes) - 1);
    apply(kSizes[to]);
}

// Reads the window's font anew, so a size changed since construction counts.
void PaneZoom::reset() {
    apply(windowPixelSize(m_window));
}

// Starts from the window's font, so the panes take its family and style too and differ only in
// size.
void PaneZoom::apply(int pixelSize) {
    if (pixelSize == m_pixelSize) return;
    m_pixelSize = pixelSize;
    QFont font = m_window->font();
    font.setPixelSize(pixelSize);
    for (QWidget* pane : m_panes) pane->setFont(font);
}

// Turns add up across events: three of 50 make 150, one step in with 30 kept for the next.
bool PaneZoom::eventFilter(QObject*, QEvent* event) {
    if (event->type() != QEvent::Wheel) return false;
    auto* wheel = static_cast<QWheelEvent*>(event);
    // Without Ctrl the event goes on to the pane, which scrolls.
    if (!(wheel->modifiers() & Qt::ControlModifier)) return false;
    // A notch is 120; touchpads send it in smaller pieces.
    m_wheelAngle += wheel->angleDelta().y();
    while (m_wheelAngle >= 120) m_wheelAngle -= 120, zoomBy(1);
    while (m_wheelAngle <= -120) m_wheelAngle += 120, zoomBy(-1);
    // Swallowed even when no full notch was reached, or the pane would scroll while zooming.
    return true;
}
