// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <compare>
#include <cstdint>

namespace core {

// Places in a text are counted four ways; each has a type of its own, so a byte offset never
// passes for a line, a display row or a character's number unnoticed.

// A byte offset into the text.
struct BytePos {
    uint64_t v = 0;
    auto operator<=>(const BytePos&) const = default;
};

// A line of the text: a text of n breaks has n + 1 lines.
struct LineIndex {
    uint64_t v = 0;
    auto operator<=>(const LineIndex&) const = default;
};

// A display row: a line, or with wrap one of the rows a line is laid out in.
struct RowIndex {
    uint64_t v = 0;
    auto operator<=>(const RowIndex&) const = default;
};

// A character's number from the start of the text.
struct CharIndex {
    uint64_t v = 0;
    auto operator<=>(const CharIndex&) const = default;
};

}  // namespace core
