// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// While a long command runs inside its handler and takes the window's events now and then,
// what the user types, clicks, scrolls or composes meanwhile is held aside, in order, and
// given back once the command has ended, as if it had waited in the queue: only an Escape
// press is taken out, as the run's cancel. Input that comes while held input is being given
// back goes after it. Drags are refused during a run: their data ends with them.
class InputHold {
public:
    InputHold();
    ~InputHold();
    InputHold(const InputHold&) = delete;
    InputHold& operator=(const InputHold&) = delete;

    // Whether Escape was pressed during this hold.
    bool escapePressed() const { return m_escape; }
    // Whether some hold is under way or held input still waits to be given back.
    static bool busy();

private:
    friend class HeldInput;
    bool m_escape = false;
};
