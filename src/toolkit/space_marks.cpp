// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/space_marks.h"

#include <QPainter>
#include <QPen>

#include <algorithm>

#include "core/text_buffer.h"

namespace textpane {

void drawSpaceMarks(QPainter& painter, const core::TextBuffer& text, uint64_t from, uint64_t to,
                    const QRectF& row, const QColor& colour,
                    const std::function<double(uint64_t)>& xOf) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1));
    painter.setBrush(colour);
    const double middle = row.top() + row.height() / 2;
    // The dot's diameter: 2 in a row 16 high, and never under 1.5, so it stays visible in small
    // fonts. drawEllipse takes radii, hence the halves below.
    const double dot = std::max(1.5, row.height() / 8);
    for (uint64_t pos = from; pos < to; ++pos) {
        const char c = text.at(pos);
        if (c != ' ' && c != '\t') continue;
        // The end of a blank is the start of the next position, so xOf is also asked for `to`
        // itself.
        const double x0 = xOf(pos), x1 = xOf(pos + 1);
        if (x1 < row.left() || x0 > row.right()) continue;
        if (c == ' ') {
            painter.drawEllipse(QPointF((x0 + x1) / 2, middle), dot / 2, dot / 2);
            continue;
        }
        // An arrow to the tab stop, its head at the stop.
        const double head = std::min(row.height() / 4, (x1 - x0) / 2);
        // Two pixels stay free at either end. A tab from x 10 to 50 in a row 16 high gets a line
        // from 12 to 48, its head strokes starting at 44.
        const double end = x1 - 2;
        painter.drawLine(QPointF(x0 + 2, middle), QPointF(end, middle));
        painter.drawLine(QPointF(end - head, middle - head), QPointF(end, middle));
        painter.drawLine(QPointF(end - head, middle + head), QPointF(end, middle));
    }
    painter.restore();
}

}  // namespace textpane
