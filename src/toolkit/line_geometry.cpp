// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/line_geometry.h"

#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/byte_scan.h"
#include "core/char_walk.h"
#include "toolkit/code_point.h"
#include "toolkit/glyph_advances.h"
#include "toolkit/text_pane_parts.h"

namespace textpane {

using core::Ch;
using core::Encoding;
namespace cp1251 = core::cp1251;

namespace {

// Rows longer than this are not laid out as a whole: their slices on screen are drawn as now.
constexpr uint64_t kShapedRowBytes = 16 * 1024;
// The list drops the row added longest ago, whether or not it was used since.
constexpr size_t kShapedRowsKept = 256;

}  // namespace

// A negative advance means that the byte has to be decoded, so until a font is set the table
// offers no widths.
LineGeometry::LineGeometry(core::TextDocument& doc) : m_doc(doc), m_buf(doc.buffer()) {
    std::fill(std::begin(m_byteAdv), std::end(m_byteAdv), -1.0f);
    m_doc.addListener(this);
}

LineGeometry::~LineGeometry() {
    m_doc.removeListener(this);
}

// Everything measured in pixels goes with the old font. The widest line stays, as it is counted in
// characters.
void LineGeometry::setAdvances(std::shared_ptr<Advances> advances) {
    m_adv = std::move(advances);
    rebuildByteTable();
    m_longLines.clear();
    m_shapedRows.clear();
}

void LineGeometry::rebuildByteTable() {
    if (!m_adv) return;
    for (int b = 0; b < 256; ++b) {
        // In UTF-8 a byte from 0x80 up is only part of a character: U+FFFD merely fills the
        // lookup, and the entry becomes -1 below.
        const char32_t u = encoding() == Encoding::SingleByte ? cp1251::toUnicode(uchar(b))
                           : b < 0x80                         ? char32_t(b)
                                                              : char32_t(0xFFFD);
        const Glyph& g = m_adv->of(u);
        // A tab's width depends on where it starts, so it cannot have a fixed entry; line breaks
        // are left to the decoder as well.
        const bool simple = (encoding() == Encoding::SingleByte || b < 0x80) && g.kind != Tab &&
                            b != '\r' && b != '\n';
        m_byteAdv[b] = simple ? g.adv : -1.0f;
    }
}

// --- Notices ---

// Long lines' marks before an edit stand, those after it move by its width when it stays
// inside one line. The widest line is kept from the lines an edit touches; looked for again in
// the whole text only when the widest got shorter. A conversion that keeps the characters
// keeps every line's count.
void LineGeometry::beforeEdit(const core::TextDocument& doc, const core::EditNotice& n) {
    // Following the widest line by the edited lines alone needs a known widest to start from. With
    // 1000 or more lines removed, keepWidest marks it stale instead.
    m_trackWidest = m_keepWidest && !m_widestStale && n.removedLines < 1000;
    m_inLine = n.kind == core::EditNotice::Kind::Edit && n.removedLines == 0 &&
               n.insertedLines == 0 && n.removed <= kEventTextBytes &&
               n.inserted <= kEventTextBytes && !m_longLines.empty();
    if (!m_inLine) return;
    // The removed text can be read only now, before the edit; its width and count wait in members
    // for edited().
    const std::string removed = doc.buffer().text(n.pos.v, n.pos.v + n.removed);
    m_removedWidth = widthOf(removed, 0);
    m_removedChars = charsOf(removed);
}

void LineGeometry::edited(const core::TextDocument& doc, const core::EditNotice& n) {
    // Shaped rows are found by their byte offsets, which an edit can move or give to other text.
    m_shapedRows.clear();
    if (n.kind != core::EditNotice::Kind::Edit) {
        // A new text may come in another encoding, as a conversion that lost characters does.
        rebuildByteTable();
        m_longLines.clear();
        // Marks are byte offsets and go in either case, but a recoding keeps the character counts,
        // so the widest line stands.
        if (n.kind != core::EditNotice::Kind::Recoded) m_widestStale = true;
        return;
    }
    if (!m_longLines.empty()) {
        const std::string added = n.inserted <= kEventTextBytes
                                      ? doc.buffer().text(n.pos.v, n.pos.v + n.inserted)
                                      : std::string("\r\n");
        const bool inLine = m_inLine && added.find('\r') == std::string::npos;
        // Both widths are measured from x = 0, which is right only without tabs; adjustLongLines
        // checks for those before it uses the difference.
        const double widthDelta = inLine ? widthOf(added, 0) - m_removedWidth : 0;
        const int64_t charDelta = inLine ? int64_t(charsOf(added)) - int64_t(m_removedChars) : 0;
        adjustLongLines(n.pos.v, n.removed, added, inLine, widthDelta, charDelta);
    }
    keepWidest(n);
}

void LineGeometry::keepWidest(const core::EditNotice& n) {
    if (!m_trackWidest) {
        m_widestStale = true;
        return;
    }
    const uint64_t firstLine = n.firstLine.v, lastLine = firstLine + n.removedLines;
    // The buffer already holds the new text, so the lines counted are the ones that replaced
    // firstLine to lastLine.
    const Widest after = widestOf(firstLine, firstLine + n.insertedLines);
    if (m_widestLine < firstLine || m_widestLine > lastLine) {
        // The widest line stands; the edit's lines may pass it.
        if (m_widestLine > lastLine) m_widestLine = m_widestLine + n.insertedLines - n.removedLines;
        // With a widest of 10, an edited line that grows to 12 takes over, and the old 10 becomes
        // the limit for the others.
        if (after.chars > m_widestChars) {
            m_widestOthers = std::max(m_widestChars, after.others);
            m_widestChars = after.chars;
            m_widestLine = after.line;
        } else {
            // This limit only rises here, even when the line behind it gets shorter. It is an
            // upper bound, and one set too high costs at most a needless scan.
            m_widestOthers = std::max(m_widestOthers, after.chars);
        }
        return;
    }
    // The widest line was edited: the lines outside the edit have at most the others' count,
    // so as long as the edit's widest has as many, it is the widest. Only when it falls below
    // does the next look read the whole text.
    if (after.chars >= m_widestOthers) {
        m_widestChars = after.chars;
        m_widestLine = after.line;
        m_widestOthers = std::max(m_widestOthers, after.others);
    } else {
        m_widestStale = true;
    }
}

// --- Advances along a line ---

double LineGeometry::advance(char32_t u, double x) const {
    const Glyph& g = m_adv->of(u);
    if (g.kind == Tab) {
        const double t = m_adv->tabWidth();
        // With stops every 64, a tab at x = 100 reaches 128 and is 28 wide; one at 64 exactly goes
        // on to 128. The small addend counts an x just short of a stop through rounding as on it,
        // so the tab does not shrink to almost nothing.
        return (std::floor(x / t + 1e-9) + 1) * t - x;
    }
    return g.adv;
}

double LineGeometry::xFrom(core::BytePos fromPos, core::BytePos toPos, double x) const {
    // Bytes of one character each take their advance from a table; the rest are decoded.
    core::forEachPiece(
        m_buf, fromPos.v, toPos.v,
        [&](const unsigned char* p, const unsigned char* stop, const unsigned char* end, uint64_t) {
            double sum = 0;
            while (p < stop) {
                const float a = m_byteAdv[*p];
                if (a >= 0) {
                    sum += a;
                    ++p;
                    continue;
                }
                // The pending sum goes into x before decoding, because a tab needs the true x to
                // find its stop.
                x += sum;
                sum = 0;
                // Decoding may read up to end, past stop, so a character that straddles stop is
                // taken whole and the position returned can lie beyond it.
                const Ch ch = core::decode(p, end, encoding());
                x += advance(ch.u, x);
                p += ch.len;
            }
            x += sum;
            return p;
        });
    return x;
}

// Does the same as xFrom for bytes already copied out of the buffer, decoding each character
// without the table. The result includes the starting x.
double LineGeometry::widthOf(std::string_view bytes, double x) const {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        const Ch ch = core::decode(p, end, encoding());
        x += advance(ch.u, x);
        p += ch.len;
    }
    return x;
}

uint64_t LineGeometry::charsOf(std::string_view bytes) const {
    if (encoding() == Encoding::SingleByte) return bytes.size();
    uint64_t n = 0;
    // Counting the bytes that start a character needs no decoding: 0xC3 0xA9 counts as one.
    for (char c : bytes) n += !core::continuation(static_cast<unsigned char>(c));
    return n;
}

// With under set, finds the character that covers target, otherwise the nearest gap between
// characters. For characters 10 wide and target 17, under gives the second one at x = 10; without
// it the result is the position after it, at x = 20. A target past the text gives the end or the
// line break, and found gets the x of the result.
core::BytePos LineGeometry::posAtX(core::BytePos from, core::BytePos to, double x, double target,
                                   bool under, double* found) const {
    uint64_t result = to.v;
    double at = x;
    core::forEachChar(m_buf, encoding(), from.v, to.v, [&](uint64_t pos, const Ch& ch) {
        if (ch.u == '\r' || ch.u == '\n') {
            result = pos;
            return false;
        }
        const double a = advance(ch.u, x);
        if (under ? x + a > target : x + a / 2 > target) {
            result = pos;
            at = x;
            return false;
        }
        x += a;
        at = x;
        return true;
    });
    if (found) *found = at;
    return {result};
}

// Gives the cached record of a long line, making one if needed, and null for a line shorter than
// kLongLine. The pointer is for immediate use: a later call may drop the record to make room, and
// an edit may too.
LineGeometry::LongLine* LineGeometry::longLine(uint64_t line) const {
    const uint64_t start = m_buf.lineStart(line), end = m_buf.lineEnd(line);
    if (end - start < kLongLine) return nullptr;
    for (auto& l : m_longLines) {
        if (l->start == start && l->end == end) {
            l->used = ++m_longUse;
            return l.get();
        }
    }
    if (m_longLines.size() >= kLongLinesKept) {
        auto oldest =
            std::min_element(m_longLines.begin(), m_longLines.end(),
                             [](const auto& a, const auto& z) { return a->used < z->used; });
        m_longLines.erase(oldest);
    }
    auto l = std::make_unique<LongLine>();
    l->start = start;
    l->end = end;
    // The first mark, at the line's start with x = 0, means that extendMarks and the searches
    // always have one to begin from.
    l->marks.emplace_back(start, 0.0);
    l->used = ++m_longUse;
    m_longLines.push_back(std::move(l));
    return m_longLines.back().get();
}

// Marks made until one lies at or past `pos` or at or past `x`, or the line is done.
void LineGeometry::extendMarks(LongLine& l, uint64_t pos, double x) const {
    while (!l.complete && l.marks.back().first < pos && l.marks.back().second < x) {
        const auto [from, fromX] = l.marks.back();
        uint64_t to = std::min(l.end, from + kMarkBytes);
        // A mark must lie between characters, since xFrom starts decoding there; the loop steps
        // over the rest of a split one.
        while (to < l.end && encoding() == Encoding::Utf8 &&
               core::continuation(static_cast<unsigned char>(m_buf.at(to))))
            ++to;
        if (!l.tabs) {
            char bytes[kMarkBytes + 4];
            m_buf.copy(from, to, bytes);
            l.tabs = std::memchr(bytes, '\t', to - from) != nullptr;
        }
        // Each mark builds on the x of the one before, so tabs across the cut still find their
        // stops.
        l.marks.emplace_back(to, xFrom({from}, {to}, fromX));
        if (to >= l.end) l.complete = true;
    }
}

double LineGeometry::xAt(core::LineIndex line, core::BytePos pos) const {
    if (LongLine* l = longLine(line.v)) {
        // An infinite x leaves the position as the only limit, so marks are made no further than
        // pos needs.
        extendMarks(*l, pos.v, HUGE_VAL);
        // Finds the first mark past pos and steps back to the last one at or before it. The mark
        // at the line's start makes that step possible.
        auto it = std::upper_bound(l->marks.begin(), l->marks.end(), pos.v,
                                   [](uint64_t p, const auto& m) { return p < m.first; });
        --it;
        return xFrom({it->first}, pos, it->second);
    }
    return xFrom(m_doc.lineStart(line), pos, 0);
}

core::BytePos LineGeometry::posInLine(core::LineIndex line, double target, bool under,
                                      double* found) const {
    if (LongLine* l = longLine(line.v)) {
        // Here x is the limit instead; the extra pixel carries the marks past target.
        extendMarks(*l, UINT64_MAX, target + 1);
        auto it = std::upper_bound(l->marks.begin(), l->marks.end(), target,
                                   [](double t, const auto& m) { return t < m.second; });
        // A target left of the line finds no mark before it, and the search then starts from the
        // first.
        if (it != l->marks.begin()) --it;
        return posAtX({it->first}, {l->end}, it->second, target, under, found);
    }
    return posAtX(m_doc.lineStart(line), m_doc.lineEnd(line), 0, target, under, found);
}

uint64_t LineGeometry::lineChars(core::LineIndex line) const {
    const uint64_t start = m_buf.lineStart(line.v), end = m_buf.lineEnd(line.v);
    if (encoding() == Encoding::SingleByte) return end - start;
    // A long line keeps its count in its record, where -1 means not counted yet.
    LongLine* l = end - start >= kLongLine ? longLine(line.v) : nullptr;
    if (l && l->chars >= 0) return uint64_t(l->chars);
    uint64_t n = 0;
    constexpr uint64_t kPiece = 64 * 1024;
    std::string piece;
    for (uint64_t at = start; at < end; at += kPiece) {
        // A piece may end inside a character: charsOf counts only starting bytes, so nothing is
        // lost or counted twice.
        const uint64_t to = std::min(end, at + kPiece);
        piece.resize(to - at);
        m_buf.copy(at, to, piece.data());
        n += charsOf(piece);
    }
    if (l) l->chars = int64_t(n);
    return n;
}

void LineGeometry::adjustLongLines(uint64_t pos, uint64_t removed, std::string_view added,
                                   bool widthKnown, double widthDelta, int64_t charDelta) {
    const int64_t delta = int64_t(added.size()) - int64_t(removed);
    const bool breaks = added.find_first_of("\r\n") != std::string_view::npos;
    for (size_t i = 0; i < m_longLines.size();) {
        LongLine& l = *m_longLines[i];
        // The comparison is strict because a removal that ends right at the line's start may join
        // it to the line before; such a record is dropped below.
        if (pos + removed < l.start) {
            // Before the line: it only moves.
            l.start += uint64_t(delta);
            // A negative delta wraps as unsigned, and the addition wraps back: 500 with a delta of
            // -3 gives 497.
            l.end += uint64_t(delta);
            for (auto& m : l.marks) m.first += uint64_t(delta);
        } else if (pos > l.end) {
            // After it: nothing changes.
        } else if (!breaks && pos >= l.start && pos + removed <= l.end) {
            // Inside: marks before the edit stand; those after move by its width.
            l.end += uint64_t(delta);
            if (l.chars >= 0) l.chars = widthKnown ? l.chars + charDelta : -1;
            // A tab anywhere measured or added makes later widths depend on the stops, so a plain
            // shift would be wrong.
            const bool shift = widthKnown && !l.tabs && added.find('\t') == std::string_view::npos;
            std::vector<std::pair<uint64_t, double>> marks;
            for (const auto& m : l.marks) {
                // With marks at 0, 100 and 200, replacing 2 bytes at 150 by 5 keeps the first two
                // and moves the third to 203. A mark inside the removed bytes is left out.
                if (m.first <= pos)
                    marks.push_back(m);
                else if (m.first >= pos + removed && shift)
                    marks.emplace_back(m.first + uint64_t(delta), m.second + widthDelta);
            }
            // When the later marks are dropped the line is no longer done, and extendMarks goes on
            // from the last one kept.
            l.complete = shift && l.complete;
            l.marks.swap(marks);
        } else {
            // The edit breaks this line or reaches over its ends. The index stays, as the next
            // record has moved into this place.
            m_longLines.erase(m_longLines.begin() + ptrdiff_t(i));
            continue;
        }
        ++i;
    }
}

// --- The widest line ---

LineGeometry::Widest LineGeometry::widestOf(uint64_t first, uint64_t last) const {
    Widest w;
    // The last line is included, so an edit that adds no line still has its one line counted.
    for (uint64_t line = first; line <= last; ++line) w.take(lineChars({line}), line);
    return w;
}

void LineGeometry::findWidest() {
    Widest w;
    uint64_t line = 0, start = 0;
    // The lambda reads line by reference, so line has to be set before each call.
    const auto take = [&](uint64_t chars) { w.take(chars, line); };
    if (encoding() == Encoding::SingleByte) {
        // A character a byte: the lengths in bulk, from the line index.
        const uint64_t lines = m_buf.lineCount();
        constexpr uint64_t kPiece = 1 << 12;
        uint64_t lengths[kPiece];
        for (uint64_t first = 0; first < lines; first += kPiece) {
            const uint64_t n = std::min(kPiece, lines - first);
            m_buf.lineLengths(first, n, lengths);
            for (uint64_t k = 0; k < n; ++k) {
                line = first + k;
                take(lengths[k]);
            }
        }
    } else {
        // One vector pass over the text, read in order: a line's characters are its bytes up to
        // the CR before its LF, less the bytes that continue a UTF-8 character.
        const std::string_view text = m_buf.view();
        const size_t last = core::forEachLineFeed(text, [&](size_t lf, size_t continuing) {
            // The test against start keeps an empty line from looking at a byte before its own.
            const bool cr = lf > start && text[lf - 1] == '\r';
            // For "n", 0xC3 0xA9, CR, LF the LF is at 4: less 1 for the CR and 1 continuing byte,
            // that makes 2 characters.
            take(lf - cr - start - continuing);
            start = lf + 1;
            ++line;
        });
        // The text after the last LF is a line too, even when empty; last holds its continuing
        // bytes.
        take(text.size() - start - last);
    }
    m_widestChars = w.chars;
    m_widestOthers = w.others;
    m_widestLine = w.line;
    m_widestStale = false;
}

core::LineIndex LineGeometry::widestLine() {
    // The search waits until someone asks, so several edits that make the widest stale cost one
    // scan together.
    if (m_widestStale) findWidest();
    return {m_widestLine};
}

uint64_t LineGeometry::widestChars() {
    if (m_widestStale) findWidest();
    return m_widestChars;
}

double LineGeometry::lineWidthEstimate(core::LineIndex line) const {
    const uint64_t start = m_buf.lineStart(line.v), end = m_buf.lineEnd(line.v);
    // Up to this length the width is exact. Beyond it the first part is measured and scaled by the
    // character counts: 1000 characters of 8000 pixels in a line of 5000 give 40000.
    if (end - start <= kLongLine) return xFrom({start}, {end}, 0);
    const uint64_t chars = lineChars(line);
    uint64_t to = start + kLongLine;
    while (to < end && encoding() == Encoding::Utf8 &&
           core::continuation(static_cast<unsigned char>(m_buf.at(to))))
        ++to;
    std::string piece(to - start, '\0');
    m_buf.copy(start, to, piece.data());
    const double px = widthOf(piece, 0);
    // The lower limit of 1 keeps a piece without any starting byte from dividing by zero.
    return px * double(chars) / double(std::max<uint64_t>(1, charsOf(piece)));
}

// --- Shaped rows ---

const ShapedRow* LineGeometry::shapedRow(core::BytePos startPos, core::BytePos endPos) const {
    const uint64_t start = startPos.v, end = endPos.v;
    if (encoding() == Encoding::SingleByte || end - start > kShapedRowBytes || end <= start)
        return nullptr;
    // Rows that need no shaping are remembered as well, with shaped false and no layout, so they
    // are not scanned again.
    for (const auto& r : m_shapedRows)
        if (r->start == start && r->end == end) return r->shaped ? r.get() : nullptr;
    auto row = std::make_shared<ShapedRow>();
    row->start = start;
    row->end = end;
    core::forEachChar(m_buf, encoding(), start, end, [&](uint64_t, const Ch& ch) {
        // The scan stops at the first character that needs shaping; ASCII is passed over without a
        // lookup.
        row->shaped = ch.u >= 0x80 && m_adv->of(ch.u).kind == Shaped;
        return !row->shaped;
    });
    if (row->shaped) {
        QString s;
        core::forEachChar(m_buf, encoding(), start, end, [&](uint64_t pos, const Ch& ch) {
            // The layout counts in UTF-16 units, so posOf has one entry for each unit: both halves
            // of a pair lead to the same byte position. The entry added after the loop serves the
            // position behind the last unit.
            const qsizetype units = QChar::requiresSurrogates(ch.u) ? 2 : 1;
            for (qsizetype i = 0; i < units; ++i) row->posOf.push_back(pos);
            appendCodePoint(s, ch.u);
            return true;
        });
        row->posOf.push_back(end);
        row->layout = std::make_unique<QTextLayout>(s, m_adv->font());
        QTextOption option;
        // Tab stops as the plain rows measure them; rows run from the left as the pane's do.
        option.setTabStopDistance(m_adv->tabWidth());
        option.setWrapMode(QTextOption::NoWrap);
        option.setTextDirection(Qt::LeftToRight);
        row->layout->setTextOption(option);
        row->layout->setCacheEnabled(true);
        row->layout->beginLayout();
        QTextLine line = row->layout->createLine();
        if (line.isValid()) line.setPosition(QPointF(0, 0));
        row->layout->endLayout();
    }
    m_shapedRows.push_front(row);
    if (m_shapedRows.size() > kShapedRowsKept) m_shapedRows.pop_back();
    // The list keeps ownership. The pointer holds until an edit, a change of font or enough newer
    // rows remove the row.
    return row->shaped ? row.get() : nullptr;
}

}  // namespace textpane
