// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "core/text_document.h"
#include "core/text_positions.h"

namespace textpane {

class LineGeometry;

// A display row: its line, and the bytes [start, end) of that line it shows.
struct Row {
    core::LineIndex line;
    core::BytePos start, end;
};

// The display rows of a document: a row a line, or with wrap the rows each line breaks into at
// spaces within a width. Rows are counted in steps after a change (one a line meanwhile); the
// rows of a line asked for are laid out at once. Follows the document's notices.
class WrapLayout : public core::EditListener {
public:
    WrapLayout(core::TextDocument& doc, const LineGeometry& geometry);
    ~WrapLayout() override;
    WrapLayout(const WrapLayout&) = delete;
    WrapLayout& operator=(const WrapLayout&) = delete;

    // Rows break within `width` pixels, or a row is a line.
    void setWrap(bool wrap, int width);
    bool wraps() const { return m_wrap; }
    // A new width, or new advances: every line is laid out anew.
    void setWidth(int width);
    void remeasure();
    // Called when rows are left to count; countStep counts them.
    void setCountWanted(std::function<void()> wanted) { m_countWanted = std::move(wanted); }
    // Counts rows for about `budgetNs` nanoseconds; false once all are counted.
    bool countStep(int64_t budgetNs);
    bool counted() const { return !m_wrap || m_countFrom >= m_rowsOf.size(); }

    uint64_t rowCount() const;
    Row rowAt(core::RowIndex row) const;
    core::RowIndex firstRowOfLine(core::LineIndex line) const;
    core::RowIndex rowOfPos(core::BytePos pos) const;
    // A line's rows as laid out now, and the row of its that holds a place.
    uint64_t rowsIn(core::LineIndex line) const { return rowsOfLine(line.v).size(); }
    Row rowIn(core::LineIndex line, uint64_t sub) const;
    uint64_t subRowOf(core::BytePos pos) const;
    // Takes a line's rows as laid out into the count; true when that changed the count.
    bool noteRows(core::LineIndex line);

    void edited(const core::TextDocument& doc, const core::EditNotice& notice) override;

private:
    template <class NewRow>
    void walkWrap(uint64_t start, uint64_t end, const char* bytes, NewRow row) const;
    std::vector<uint64_t> wrapRows(uint64_t line) const;
    const std::vector<uint64_t>& rowsOfLine(uint64_t line) const;
    void resetRows();
    void invalidateRows(uint64_t firstLine, uint64_t removedLines, uint64_t addedLines);
    void rebuildBlocks(uint64_t fromLine = 0);
    void wantCount();

    core::TextDocument& m_doc;
    const core::TextBuffer& m_buf;
    const LineGeometry& m_geometry;
    bool m_wrap = false;
    int m_width = 0;
    // Rows of each line (0 while not counted), sums per block of lines.
    std::vector<uint32_t> m_rowsOf;
    std::vector<uint64_t> m_blockRows;
    uint64_t m_countFrom = 0;
    mutable std::deque<std::pair<uint64_t, std::vector<uint64_t>>> m_rowCache;
    std::function<void()> m_countWanted;
};

}  // namespace textpane
