// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPoint>
#include <Qt>

#include <cstdint>

namespace textpane {

// What a mouse press asks of a pane, before anything is known of the text: the pane carries it
// out at the place pointed at.
struct MouseCommand {
    enum class Kind {
        Nothing,
        PlaceCaret,
        ExtendTo,      // the selection grows to the place, by the unit it was made in
        SelectWord,    // the run of one class of characters around the place
        SelectLine,    // the line with its break
        PastePrimary,  // the X primary selection put in at the place
    };
    // What the selection grows by while the button stays down.
    enum class Unit {
        None,  // no drag
        Clusters,
        Words,
        Lines,
        Kept,  // the unit the selection being extended was made in
    };
    Kind kind = Kind::Nothing;
    Unit drag = Unit::None;

    bool operator==(const MouseCommand&) const = default;
};

// The command of a press of `button` that is the `clicks`-th (1, 2, 3) in a row, with its
// modifiers.
MouseCommand commandForClick(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int clicks);

// Counts the left button's clicks. Qt reports the second itself; a press soon after it and close
// by is the third, and the press after a third starts again at one.
class ClickCount {
public:
    // Times are milliseconds of a steady clock; `interval` and `distance` the desktop's
    // double-click time and drag distance.
    int press(QPoint at, int64_t now, int interval, int distance);
    void doubleClick(QPoint at, int64_t now);

private:
    bool m_afterDouble = false;
    QPoint m_at;
    int64_t m_time = 0;
};

}  // namespace textpane
