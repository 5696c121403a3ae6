// SPDX-License-Identifier: GPL-3.0-or-later
// The pane's painting.
#include "toolkit/text_pane.h"

#include <QScrollBar>
#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

#include "core/char_walk.h"
#include "toolkit/code_point.h"
#include "toolkit/glyph_advances.h"
#include "toolkit/line_geometry.h"
#include "toolkit/space_marks.h"
#include "toolkit/text_pane_parts.h"
#include "toolkit/wrap_layout.h"

using core::Encoding;
namespace cp1251 = core::cp1251;

using core::Ch;
using namespace textpane;

// Paints the rows in view, from m_topLine and m_topSub down, one display row a pass. A row with a
// shaped layout is drawn by Qt, its selection given as a format range; any other is walked
// character by character into a glyph run and a list of extras, then drawn once, or twice under
// different clips if part of it is selected. Both ways leave the range shown for the space marks.
// The loop also notes where the caret falls, so that composed text and the caret can go on top of
// the finished rows.
void TextPane::paintEvent(QPaintEvent* e) {
    QPainter painter(viewport());
    const QPalette& pal = palette();
    const QRect area = viewport()->rect();
    painter.fillRect(e->rect(), pal.color(QPalette::Base));
    const bool wrap = m_layout->wraps();
    const double hx = wrap ? 0 : horizontalScrollBar()->value();
    const double left = m_pad - hx;
    const double width = area.width();
    const double ascent = m_adv->metrics().ascent();
    const uint64_t selFrom = selectionStart(), selTo = selectionEnd();
    const uint64_t lines = m_buf.lineCount();
    const QRawFont& raw = m_adv->raw();
    const bool focused = hasFocus();

    uint64_t line = m_topLine, sub = m_topSub;
    int y = 0;
    QVector<quint32> glyphs;
    QVector<QPointF> places;
    std::string bytes;
    double caretX = -1;
    int caretY = -1;
    while (y < area.height() && line < lines) {
        const core::LineIndex lineIndex{line};
        // Rows on screen are counted at once; the scroll bar follows.
        if (m_layout->noteRows(lineIndex))
            QMetaObject::invokeMethod(
                this, [this] { updateScrollBars(); }, Qt::QueuedConnection);
        const uint64_t rowsInLine = m_layout->rowsIn(lineIndex);
        // Holds a starting sub-row to the rows the line has now, which may be fewer than when the
        // top was set. This relies on rowsIn giving at least 1, or the subtraction would wrap.
        if (sub >= rowsInLine) sub = rowsInLine - 1;
        const Row row = m_layout->rowIn(lineIndex, sub);
        const uint64_t rowStart = row.start.v, rowEnd = row.end.v;
        const uint64_t lineEnd = m_buf.lineEnd(line);
        const textpane::ShapedRow* shapedRow = m_geometry->shapedRow(row.start, row.end);
        uint64_t shownFrom = rowStart, shownTo = rowEnd;
        if (shapedRow) {
            // The row as Qt lays it out, the selection in visual order.
            const QTextLine tl = shapedRow->layout->lineAt(0);
            QVector<QTextLayout::FormatRange> selections;
            // The bounds are inclusive so that a selection starting right at the row's end still
            // gets in: it covers no character here but may cover the line break.
            if (selFrom < selTo && selFrom <= rowEnd && selTo >= rowStart) {
                const int a = shapedRow->unitOf(std::max(selFrom, rowStart));
                const int z = shapedRow->unitOf(std::min(selTo, rowEnd));
                if (z > a) {
                    QTextLayout::FormatRange range;
                    range.start = a;
                    range.length = z - a;
                    range.format.setBackground(pal.color(QPalette::Highlight));
                    range.format.setForeground(pal.color(QPalette::HighlightedText));
                    selections << range;
                }
                // A selected break shows as a block one space wide after the text. A row that ends
                // inside its line has no break, nor has the last line.
                if (selTo > rowEnd && rowEnd == lineEnd && line + 1 < lines)
                    painter.fillRect(
                        QRectF(left + tl.naturalTextWidth(), y, m_adv->space(), m_rowHeight),
                        pal.color(QPalette::Highlight));
            }
            painter.setPen(pal.color(QPalette::Text));
            // Qt places a layout by its top, so it is shifted to bring its baseline to y + ascent,
            // level with the other rows. With an ascent of 12 and a line ascent of 15 it starts 3
            // pixels above y.
            shapedRow->layout->draw(&painter, QPointF(left, y + ascent - tl.ascent()), selections);
        } else {
            // The visible slice: from the character under the left edge.
            double x = 0;
            uint64_t from = rowStart;
            if (wrap)
                x = 0;
            else if (hx > 0)
                from = m_geometry->posInLine(lineIndex, hx - m_pad, true, &x).v;
            // x runs in the line's coordinates, not the viewport's: scrolled by 300 in a view 800
            // wide, the walk goes on until x passes 1100.
            const double stopX = hx + width;
            glyphs.clear();
            places.clear();
            // One Shaped character sends the whole slice through drawText. The glyphs and fallback
            // characters gathered for it then go unused, while control boxes are still drawn.
            bool shaped = false;
            struct Extra {
                double x;
                char32_t u;
                bool control;
                double adv;
            };
            std::vector<Extra> extras;
            uint64_t to = from;
            // Where the slice begins, kept because x moves on during the walk.
            const double sliceX = x;
            double endX = x;
            core::forEachChar(m_buf, encoding(), from, rowEnd, [&](uint64_t pos, const Ch& ch) {
                if (x > stopX) return false;
                const textpane::Glyph& g = m_adv->of(ch.u);
                const double a = m_geometry->advance(ch.u, x);
                const double baseline = y + ascent;
                switch (g.kind) {
                    case textpane::Plain:
                        glyphs.push_back(g.glyph);
                        places.push_back(QPointF(left + x, baseline));
                        break;
                    case textpane::Shaped:
                        shaped = true;
                        break;
                    case textpane::Control:
                        extras.push_back({x, ch.u, true, a});
                        break;
                    case textpane::Fallback:
                        extras.push_back({x, ch.u, false, a});
                        break;
                    // Other kinds draw nothing but still take up their advance below.
                    default:
                        break;
                }
                x += a;
                to = pos + ch.len;
                endX = x;
                return true;
            });

            const QRectF rowRect(0, y, width, m_rowHeight);
            // Draws the whole slice in one colour and leaves it to the clip which part shows. It
            // may run twice for a row, so it must leave the gathered lists as they are.
            auto drawText = [&](const QColor& colour) {
                painter.setPen(colour);
                if (shaped) {
                    // Joined or reordered scripts: the visible slice shaped as one piece.
                    painter.setFont(m_adv->font());
                    painter.drawText(QPointF(left + sliceX, y + ascent), toQString(from, to));
                } else if (!glyphs.isEmpty()) {
                    QGlyphRun run;
                    run.setRawFont(raw);
                    run.setGlyphIndexes(glyphs);
                    run.setPositions(places);
                    painter.drawGlyphRun(QPointF(0, 0), run);
                }
                for (const Extra& ex : extras) {
                    if (ex.control) {
                        const QRectF box(left + ex.x + 1, y + 2, ex.adv - 2, m_rowHeight - 4);
                        painter.fillRect(box, colour);
                        painter.setFont(m_adv->small());
                        // The mnemonic takes the colour of what lies behind the box, so it looks
                        // cut out: Base in plain text, Highlight inside the selection.
                        painter.setPen(colour == pal.color(QPalette::Text)
                                           ? pal.color(QPalette::Base)
                                           : pal.color(QPalette::Highlight));
                        painter.drawText(box, Qt::AlignCenter, Advances::mnemonic(ex.u));
                        // The next extra may be a character that needs the text colour again.
                        painter.setPen(colour);
                    } else if (!shaped) {
                        painter.setFont(m_adv->font());
                        painter.drawText(QPointF(left + ex.x, y + ascent), codePointString(ex.u));
                    }
                }
            };

            // The selection on this row, and the break after it when selected.
            double s0 = -1, s1 = -1;
            if (selFrom < selTo && selFrom <= rowEnd && selTo >= rowStart) {
                const uint64_t a = std::max(selFrom, rowStart), z = std::min(selTo, rowEnd);
                s0 = wrap ? m_geometry->xFrom(row.start, {a}, 0) : m_geometry->xAt(lineIndex, {a});
                s1 = wrap ? m_geometry->xFrom(row.start, {z}, 0) : m_geometry->xAt(lineIndex, {z});
                if (selTo > rowEnd && rowEnd == lineEnd && line + 1 < lines) s1 += m_adv->space();
                // An empty stretch goes back to -1, the mark for no selection: with 5 to 10
                // selected and a row from 10 to 20, both ends come out at the row's start.
                if (s1 <= s0) s0 = s1 = -1;
            }
            if (s0 >= 0) {
                const QRectF sel(left + s0, y, s1 - s0, m_rowHeight);
                painter.fillRect(sel, pal.color(QPalette::Highlight));
                painter.save();
                // The first pass leaves out the selected rectangle and the second draws only
                // inside it. A glyph that crosses the edge changes colour there, and the text is
                // never split, which could alter how it is shaped.
                painter.setClipRegion(QRegion(rowRect.toAlignedRect()) -
                                      QRegion(sel.toAlignedRect()));
                drawText(pal.color(QPalette::Text));
                painter.restore();
                painter.save();
                painter.setClipRect(sel);
                drawText(pal.color(QPalette::HighlightedText));
                painter.restore();
            } else {
                drawText(pal.color(QPalette::Text));
            }
            (void)endX;
            shownFrom = from;
            shownTo = to;
        }
        if (m_showSpaces)
            textpane::drawSpaceMarks(painter, m_buf, shownFrom, shownTo,
                                     QRectF(0, y, width, m_rowHeight),
                                     pal.color(QPalette::PlaceholderText),
                                     [&](uint64_t pos) { return left + xOnRow(row, {pos}); });

        // The caret stands on the row that starts with it, or at the end of the last row.
        if (caret() >= rowStart && (caret() < rowEnd || (caret() == rowEnd && rowEnd == lineEnd))) {
            caretX = left + xOnRow(row, {caret()});
            caretY = y;
        }
        y += m_rowHeight;
        if (++sub >= rowsInLine) {
            // Only the first line can start part of the way down; each later one begins with its
            // first row.
            sub = 0;
            ++line;
        }
    }
    // caretY is still -1 if the caret's row is out of view, and then neither composed text nor
    // caret is drawn.
    if (caretY >= 0) {
        if (!m_preedit.isEmpty()) {
            // Text being composed, at the caret, underlined.
            painter.setFont(m_adv->font());
            const double w = m_adv->metrics().horizontalAdvance(m_preedit);
            // The row's own text does not move aside for the composed text, so what lies under it
            // is painted over first.
            painter.fillRect(QRectF(caretX, caretY, w, m_rowHeight), pal.color(QPalette::Base));
            painter.setPen(pal.color(QPalette::Text));
            painter.drawText(QPointF(caretX, caretY + ascent), m_preedit);
            painter.drawLine(QPointF(caretX, caretY + m_rowHeight - 1),
                             QPointF(caretX + w, caretY + m_rowHeight - 1));
            // The caret goes after the composed text, not before it.
            caretX += w;
        }
        if (focused && m_caretShown)
            painter.fillRect(QRectF(caretX, caretY, 1, m_rowHeight), pal.color(QPalette::Text));
    }
}
