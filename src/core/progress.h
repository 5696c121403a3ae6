// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace core {

// Where a long command shows that it moves: the window's progress row, a terminal line, or
// nothing.
class Progress {
public:
    virtual ~Progress() = default;
    // One more line processed.
    virtual void mark() = 0;
    // Back to no marks.
    virtual void reset() = 0;
};

class NoProgress : public Progress {
public:
    void mark() override {}
    void reset() override {}
};

// A short status text that a command reads and writes, such as the comma count's running
// maximum, in the code page's bytes. What is set is shown at once.
class StatusCell {
public:
    virtual ~StatusCell() = default;
    virtual std::string text() const = 0;
    virtual void setText(std::string_view text) = 0;
    // Shows the cell now, set or not: the user sees the command go through the lines.
    virtual void show() = 0;
};

}  // namespace core
