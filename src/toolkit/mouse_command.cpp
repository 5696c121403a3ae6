// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/mouse_command.h"

namespace textpane {

MouseCommand commandForClick(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int clicks) {
    using Kind = MouseCommand::Kind;
    using Unit = MouseCommand::Unit;
    if (button == Qt::MiddleButton) {
        // The second press of a quick pair pastes only once.
        if (clicks == 1) return {Kind::PastePrimary};
        return {};
    }
    if (button != Qt::LeftButton) return {};
    switch (clicks) {
        case 1:
            // Shift counts only on a single press; a double or triple click selects its word or
            // line with or without it.
            if (modifiers & Qt::ShiftModifier) return {Kind::ExtendTo, Unit::Kept};
            return {Kind::PlaceCaret, Unit::Clusters};
        case 2:
            return {Kind::SelectWord, Unit::Words};
        case 3:
            return {Kind::SelectLine, Unit::Lines};
        default:
            return {};
    }
}

// The third click is measured from the double click, with both limits exclusive. With an interval
// of 400 and a distance of 10, a press 300 ms later and 3 by 4 pixels away (7 in all) returns 3.
int ClickCount::press(QPoint at, int64_t now, int interval, int distance) {
    const bool third =
        m_afterDouble && now - m_time < interval && (at - m_at).manhattanLength() < distance;
    // Cleared whatever the outcome, so a late or distant press also ends the run.
    m_afterDouble = false;
    return third ? 3 : 1;
}

void ClickCount::doubleClick(QPoint at, int64_t now) {
    m_afterDouble = true;
    m_at = at;
    m_time = now;
}

}  // namespace textpane
