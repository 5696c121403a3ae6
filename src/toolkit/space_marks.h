// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QRectF>

#include <cstdint>
#include <functional>

class QPainter;

namespace core {
class TextBuffer;
}

namespace textpane {

// Marks over the blanks of a row's drawn bytes [from, to): a middle dot in the middle of each
// space, an arrow across each tab. `xOf` gives the x where a character starts. Both blanks are
// single bytes in every encoding a pane holds, so the bytes are read as they are.
void drawSpaceMarks(QPainter& painter, const core::TextBuffer& text, uint64_t from, uint64_t to,
                    const QRectF& row, const QColor& colour,
                    const std::function<double(uint64_t)>& xOf);

}  // namespace textpane
