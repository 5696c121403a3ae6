// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/wrap_layout.h"

#include <QElapsedTimer>

#include <algorithm>

#include "core/char_walk.h"
#include "toolkit/glyph_advances.h"
#include "toolkit/line_geometry.h"
#include "toolkit/text_pane_parts.h"

namespace textpane {

using core::Ch;

namespace {

// Rows of lines laid out, kept for the lines looked at most recently.
constexpr size_t kRowCacheLines = 512;

}  // namespace

WrapLayout::WrapLayout(core::TextDocument& doc, const LineGeometry& geometry)
    : m_doc(doc), m_buf(doc.buffer()), m_geometry(geometry) {
    // A zero in m_rowsOf marks a line whose rows are not counted yet; every sum takes such a line
    // as one row.
    m_rowsOf.assign(1, 0);
    m_doc.addListener(this);
}

WrapLayout::~WrapLayout() {
    // The document is held by reference and used here, so it must outlive this layout.
    m_doc.removeListener(this);
}

// An edit's lines are counted again; a new text or a new reading counts all anew. A conversion
// keeps the characters, and so the rows.
void WrapLayout::edited(const core::TextDocument&, const core::EditNotice& n) {
    switch (n.kind) {
        case core::EditNotice::Kind::Edit:
            invalidateRows(n.firstLine.v, n.removedLines, n.insertedLines);
            break;
        case core::EditNotice::Kind::Recoded:
            // The cached rows are byte places, which a conversion can move, while the count of
            // rows per line still holds.
            m_rowCache.clear();
            break;
        case core::EditNotice::Kind::NewText:
        case core::EditNotice::Kind::Reread:
            resetRows();
            break;
    }
}

void WrapLayout::setWrap(bool wrap, int width) {
    if (wrap == m_wrap && width == m_width) return;
    m_wrap = wrap;
    m_width = width;
    resetRows();
}

void WrapLayout::setWidth(int width) {
    if (width == m_width) return;
    // Without wrap the width is only stored: no row depends on it, and turning the wrap on later
    // starts the count anew.
    m_width = width;
    if (m_wrap) resetRows();
}

void WrapLayout::remeasure() {
    m_rowCache.clear();
    if (m_wrap) resetRows();
}

void WrapLayout::wantCount() {
    if (m_countWanted) m_countWanted();
}

// Lays the text [start, end) of a line out as the wrap does: row(at) for the start of every
// row after the first. `bytes`, when given, is that text at hand; else it is copied out in
// pieces. Bytes of one character each take their advance from the table; the rest are decoded.
template <class NewRow>
void WrapLayout::walkWrap(uint64_t start, uint64_t end, const char* bytes, NewRow row) const {
    // However small the pane's width, a row has room for about two average characters.
    const double width = std::max(m_geometry.advances().average() * 2, double(m_width));
    const core::Encoding encoding = m_doc.encoding();
    // These live outside `read` because a line may come in several pieces, and a row can run on
    // from one piece into the next. `brk` is the place just after the row's last space and `xBrk`
    // the width up to there.
    uint64_t rowStart = start, brk = 0;
    double x = 0, xBrk = 0;
    const auto read = [&](const unsigned char* p, const unsigned char* stop,
                          const unsigned char* bytesEnd, uint64_t at) {
        const unsigned char* const first = p;
        while (p < stop) {
            const uint64_t pos = at + uint64_t(p - first);
            const float simple = m_geometry.byteAdvance(*p);
            Ch ch{*p, 1};
            double a = simple;
            // A negative table entry means that the byte alone does not settle the advance, so the
            // character is decoded and measured at its place x in the row.
            if (simple < 0) {
                ch = core::decode(p, bytesEnd, encoding);
                a = m_geometry.advance(ch.u, x);
            }
            const bool space = isSpace(ch.u);
            // A row takes at least one character however wide it is, so the walk always moves on.
            // A space never starts a row by overflowing; it hangs past the edge instead.
            if (x + a > width && pos > rowStart && !space) {
                // After the last space that fits; inside a word wider than the row, here.
                const bool atSpace = brk > rowStart;
                const uint64_t rowAt = atSpace ? brk : pos;
                // What follows the last space moves down with its width: with width 100, x 95,
                // xBrk 60 and a character of 10, the new row starts at `brk` with x 35, and 45
                // once the character is added.
                x = atSpace ? x - xBrk : 0;
                row(rowAt);
                rowStart = rowAt;
                brk = 0;
                // The advance was measured at the old x, so it is measured again at the place the
                // character now has.
                if (simple < 0) a = m_geometry.advance(ch.u, x);
            }
            x += a;
            if (space) {
                brk = pos + ch.len;
                xBrk = x;
            }
            p += ch.len;
        }
        return p;
    };
    if (bytes) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes);
        read(p, p + (end - start), p + (end - start), start);
    } else {
        core::forEachPiece(m_buf, start, end, read);
    }
}

std::vector<uint64_t> WrapLayout::wrapRows(uint64_t line) const {
    // The line's start is put in first, so even an empty line has one row; rowIn and subRowOf rely
    // on that.
    std::vector<uint64_t> rows{m_buf.lineStart(line)};
    walkWrap(rows[0], m_buf.lineEnd(line), nullptr, [&](uint64_t at) { rows.push_back(at); });
    return rows;
}

// The reference holds only until the cache next changes: a later call for another line may add to
// it or empty it, and so may an edit.
const std::vector<uint64_t>& WrapLayout::rowsOfLine(uint64_t line) const {
    for (const auto& [l, rows] : m_rowCache)
        if (l == line) return rows;
    if (m_rowCache.size() >= kRowCacheLines) m_rowCache.clear();
    if (!m_wrap)
        m_rowCache.emplace_back(line, std::vector<uint64_t>{m_buf.lineStart(line)});
    else
        m_rowCache.emplace_back(line, wrapRows(line));
    return m_rowCache.back().second;
}

uint64_t WrapLayout::rowCount() const {
    if (!m_wrap) return m_buf.lineCount();
    // Lines not counted yet stand as one row each, so the total changes while countStep works
    // through them.
    uint64_t total = 0;
    for (uint64_t b : m_blockRows) total += b;
    return total;
}

Row WrapLayout::rowIn(core::LineIndex line, uint64_t sub) const {
    const auto& rows = rowsOfLine(line.v);
    // A row past the line's last one gives the last one.
    sub = std::min<uint64_t>(sub, rows.size() - 1);
    const uint64_t end = sub + 1 < rows.size() ? rows[sub + 1] : m_buf.lineEnd(line.v);
    return {line, {rows[sub]}, {end}};
}

Row WrapLayout::rowAt(core::RowIndex rowIndex) const {
    const uint64_t row = rowIndex.v;
    uint64_t line = 0, sub = 0;
    const uint64_t lines = m_buf.lineCount();
    if (!m_wrap) {
        line = std::min(row, lines - 1);
    } else {
        uint64_t acc = 0, b = 0;
        while (b + 1 < m_blockRows.size() && acc + m_blockRows[b] <= row) acc += m_blockRows[b++];
        line = b * kBlockLines;
        const uint64_t blockEnd = std::min(lines, line + kBlockLines);
        for (; line + 1 < blockEnd; ++line) {
            const uint64_t n = std::max<uint32_t>(1, m_rowsOf[line]);
            if (acc + n > row) break;
            acc += n;
        }
        sub = row > acc ? row - acc : 0;
    }
    return rowIn({line}, sub);
}

core::RowIndex WrapLayout::firstRowOfLine(core::LineIndex lineIndex) const {
    const uint64_t line = lineIndex.v;
    if (!m_wrap) return {line};
    // This must sum the same values as rowAt, a zero as one row included, or the two would
    // disagree on where a line starts.
    uint64_t acc = 0;
    const uint64_t block = line / kBlockLines;
    for (uint64_t b = 0; b < block && b < m_blockRows.size(); ++b) acc += m_blockRows[b];
    for (uint64_t l = block * kBlockLines; l < line; ++l) acc += std::max<uint32_t>(1, m_rowsOf[l]);
    return {acc};
}

uint64_t WrapLayout::subRowOf(core::BytePos pos) const {
    const auto& rows = rowsOfLine(m_buf.lineOf(pos.v));
    // A place where two rows meet belongs to the later one: with rows at 100 and 140, 139 gives 0
    // and 140 gives 1.
    return uint64_t(std::upper_bound(rows.begin(), rows.end(), pos.v) - rows.begin()) - 1;
}

core::RowIndex WrapLayout::rowOfPos(core::BytePos pos) const {
    return {firstRowOfLine(m_doc.lineOf(pos)).v + subRowOf(pos)};
}

void WrapLayout::rebuildBlocks(uint64_t fromLine) {
    const uint64_t lines = m_rowsOf.size();
    const uint64_t firstBlock = fromLine / kBlockLines;
    // Rounded up, so that a last block only partly filled has its sum too: 4097 lines make 2
    // blocks.
    m_blockRows.resize((lines + kBlockLines - 1) / kBlockLines);
    for (uint64_t b = firstBlock; b < m_blockRows.size(); ++b) m_blockRows[b] = 0;
    // Summing begins at the start of the block that holds `fromLine`, since that whole sum was
    // cleared; earlier blocks keep theirs.
    for (uint64_t l = firstBlock * kBlockLines; l < lines; ++l)
        m_blockRows[l / kBlockLines] += std::max<uint32_t>(1, m_rowsOf[l]);
}

// Puts the real count of one line in ahead of countStep, which then passes over it. True means
// that the stored count changed, so places worked out from the old sums may be stale.
bool WrapLayout::noteRows(core::LineIndex lineIndex) {
    const uint64_t line = lineIndex.v;
    if (!m_wrap || line >= m_rowsOf.size()) return false;
    const auto n = uint32_t(rowsOfLine(line).size());
    if (m_rowsOf[line] == n) return false;
    m_blockRows[line / kBlockLines] += n;
    // An uncounted line stood in the sum as one row, so that one is taken off: going from 0 to 3
    // rows adds 2.
    m_blockRows[line / kBlockLines] -= std::max<uint32_t>(1, m_rowsOf[line]);
    m_rowsOf[line] = n;
    return true;
}

void WrapLayout::resetRows() {
    m_rowCache.clear();
    if (!m_wrap) {
        // With no entries left, countStep finds nothing to do and returns false.
        m_rowsOf.clear();
        m_blockRows.clear();
        return;
    }
    m_rowsOf.assign(m_buf.lineCount(), 0);
    rebuildBlocks();
    m_countFrom = 0;
    wantCount();
}

void WrapLayout::invalidateRows(uint64_t firstLine, uint64_t removedLines, uint64_t addedLines) {
    m_rowCache.clear();
    if (!m_wrap) return;
    const auto first = m_rowsOf.begin() + ptrdiff_t(firstLine);
    // The line the edit starts in is always replaced along with the removed ones: joining two
    // lines (1 removed, 0 added) erases two entries and puts in one zero.
    m_rowsOf.erase(first, first + ptrdiff_t(removedLines + 1));
    m_rowsOf.insert(m_rowsOf.begin() + ptrdiff_t(firstLine), addedLines + 1, 0);
    rebuildBlocks(firstLine);
    // The count goes back to the edit; lines after it that were already counted keep their numbers
    // and are skipped.
    m_countFrom = std::min(m_countFrom, firstLine);
    wantCount();
}

// Counts rows from where the count stopped, for no longer than the budget at a time. No
// shaping: the rows come from the advances alone.
bool WrapLayout::countStep(int64_t budgetNs) {
    QElapsedTimer clock;
    clock.start();
    const uint64_t lines = m_rowsOf.size();
    // Runs of lines not counted yet are walked where they lie: their starts and lengths taken
    // in bulk, their text in one piece of at most a mebibyte, read in order.
    constexpr uint64_t kRunLines = 1024, kRunBytes = uint64_t(1) << 20;
    uint64_t starts[kRunLines + 1], lengths[kRunLines];
    uint64_t done = 0;
    bool stepOver = false;
    while (m_countFrom < lines && !stepOver) {
        if (m_rowsOf[m_countFrom] != 0) {
            ++m_countFrom;
            continue;
        }
        uint64_t n = 1;
        while (n < kRunLines && m_countFrom + n < lines && m_rowsOf[m_countFrom + n] == 0) ++n;
        m_buf.lineStarts(m_countFrom, n, starts);
        m_buf.lineLengths(m_countFrom, n, lengths);
        // The start of the line after the run closes the array, so starts[n] - starts[0] is the
        // run's size in bytes, also for each smaller n tried below.
        starts[n] = m_buf.lineStart(m_countFrom + n);
        while (n > 1 && starts[n] - starts[0] > kRunBytes) n /= 2;
        // A single line longer than the limit leaves this empty, and walkWrap then reads that line
        // from the buffer in pieces.
        const std::string_view text = starts[n] - starts[0] <= kRunBytes
                                          ? m_buf.range(starts[0], starts[n])
                                          : std::string_view();
        for (uint64_t k = 0; k < n && !stepOver; ++k) {
            const uint64_t line = m_countFrom;
            const char* bytes = text.empty() ? nullptr : text.data() + (starts[k] - starts[0]);
            uint64_t rows = 1;
            walkWrap(starts[k], starts[k] + lengths[k], bytes, [&](uint64_t) { ++rows; });
            const auto count = uint32_t(std::min<uint64_t>(UINT32_MAX, rows));
            m_rowsOf[line] = count;
            // The line already stood in its block's sum as one row, so only the rows beyond the
            // first are added.
            m_blockRows[line / kBlockLines] += count - 1;
            ++m_countFrom;
            // The clock is read once in 64 lines, so a step can run past its budget by the time
            // those take. As m_countFrom moves with each line, a run cut short goes on at the
            // right line in the next step.
            stepOver = (++done & 63) == 0 && clock.nsecsElapsed() > budgetNs;
        }
    }
    // True as long as lines remain, so the caller knows to ask for another step.
    return m_countFrom < lines;
}

}  // namespace textpane
