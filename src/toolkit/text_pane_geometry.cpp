// SPDX-License-Identifier: GPL-3.0-or-later
// The pane's places on screen: rows and x from the line geometry and the row layout, the
// scroll bars' offsets added.
#include "toolkit/text_pane.h"

#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

#include "toolkit/glyph_advances.h"
#include "toolkit/line_geometry.h"
#include "toolkit/text_pane_parts.h"
#include "toolkit/wrap_layout.h"

using namespace textpane;

// Converts between byte positions in the text, display rows and viewport coordinates. Without
// wrapping a row is a whole line; with it the row layout sets the bounds. Rows that have a shaped
// layout are measured through Qt's text line and the others through the line geometry, both from
// the row's own start, so positionAt and characterRect have to account for the padding and the
// horizontal scroll themselves. A position that posInRow finds is moved back to its cluster's
// start.
TextPane::Row TextPane::rowOf(core::BytePos pos) const {
    if (!m_layout->wraps()) {
        const core::LineIndex line = m_doc.lineOf(pos);
        return {line, m_doc.lineStart(line), m_doc.lineEnd(line)};
    }
    return m_layout->rowAt(m_layout->rowOfPos(pos));
}

double TextPane::xOnRow(const Row& row, core::BytePos at) const {
    if (const ShapedRow* sr = m_geometry->shapedRow(row.start, row.end)) {
        const QTextLine line = sr->layout->lineAt(0);
        return line.cursorToX(sr->unitOf(std::min(at.v, row.end.v)));
    }
    return m_layout->wraps() ? m_geometry->xFrom(row.start, at, 0) : m_geometry->xAt(row.line, at);
}

core::BytePos TextPane::posInRow(const Row& row, double x) const {
    const uint64_t end = row.end.v;
    const bool wrap = m_layout->wraps();
    // The end of a row that is not its line's last is the next row's start.
    const bool rowEndsInLine = end < m_doc.lineEnd(row.line).v;
    if (const ShapedRow* sr = m_geometry->shapedRow(row.start, row.end)) {
        const QTextLine line = sr->layout->lineAt(0);
        uint64_t pos = sr->posOfUnit(line.xToCursor(x, QTextLine::CursorBetweenCharacters));
        // The end of an inner wrapped row belongs to the next row, so the last place on this one
        // is a code point earlier.
        if (wrap && pos >= end && rowEndsInLine) pos = prevPos(end);
        return {clusterStart(pos)};
    }
    if (!wrap) return {clusterStart(m_geometry->posInLine(row.line, x, false, nullptr).v)};
    uint64_t pos = m_geometry->posAtX(row.start, row.end, 0, x, false, nullptr).v;
    if (pos >= end && rowEndsInLine) pos = prevPos(end);
    return {clusterStart(pos)};
}

// --- Geometry ---

uint64_t TextPane::positionAt(QPointF point) const {
    // Floor, not truncation: with 20-pixel rows a point at y = -5 gives offset -1, the row above
    // the view, where a plain cast would give 0.
    const int64_t offset = int64_t(std::floor(point.y() / m_rowHeight));
    const int64_t row = std::max<int64_t>(0, int64_t(topRow().v) + offset);
    const uint64_t rows = rowCount();
    const Row r = m_layout->rowAt({std::min<uint64_t>(uint64_t(row), rows - 1)});
    const double hx = m_layout->wraps() ? 0 : horizontalScrollBar()->value();
    // Below the last row the answer is the end of the last line, whatever x is.
    if (int64_t(topRow().v) + offset >= int64_t(rows)) return m_doc.lineEnd(r.line).v;
    return posInRow(r, point.x() - m_pad + hx).v;
}

QRectF TextPane::characterRect(uint64_t pos) const {
    const uint64_t line = m_buf.lineOf(pos);
    const core::RowIndex row = m_layout->rowOfPos({pos});
    // Subtracted as doubles, since a row above the top gives a negative y and the unsigned
    // difference would wrap.
    const double y = (double(row.v) - double(topRow().v)) * m_rowHeight;
    const Row r = m_layout->rowAt(row);
    const double hx = m_layout->wraps() ? 0 : horizontalScrollBar()->value();
    const double x = m_pad - hx + xOnRow(r, {pos});
    // Stands in at a line's end, where the line has no character to measure.
    double w = m_adv->space();
    if (pos < m_buf.lineEnd(line)) w = m_geometry->advance(charAt(pos), x);
    return QRectF(x, y, std::max(1.0, w), m_rowHeight);
}

QRect TextPane::caretRect() const {
    const QRectF r = characterRect(caret());
    return QRect(int(r.x()), int(r.y()), 1, m_rowHeight);
}
