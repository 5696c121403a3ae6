// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "core/text_document.h"
#include "core/text_positions.h"

namespace textpane {

class Advances;
struct ShapedRow;

// Where a document's characters stand along their lines in one font: the x of a place, the
// place at an x, the widest line, and the rows that need shaping laid out whole by Qt. Its
// caches (marks along long lines, the widest line, shaped rows) follow the document's notices.
class LineGeometry : public core::EditListener {
public:
    explicit LineGeometry(core::TextDocument& doc);
    ~LineGeometry() override;
    LineGeometry(const LineGeometry&) = delete;
    LineGeometry& operator=(const LineGeometry&) = delete;

    // The font's advances; what was measured in another font goes.
    void setAdvances(std::shared_ptr<Advances> advances);
    Advances& advances() const { return *m_adv; }

    // The advance of a character at x (a tab's reaches the next stop).
    double advance(char32_t u, double x) const;
    // The advance of a byte that is one plain character alone, else negative.
    float byteAdvance(unsigned char b) const { return m_byteAdv[b]; }
    // The x reached from x at `from` to `to`, on one line.
    double xFrom(core::BytePos from, core::BytePos to, double x) const;
    // The x of a place on its line, from the line's start.
    double xAt(core::LineIndex line, core::BytePos pos) const;
    // The place in [from, to) nearest to `target`, walking from x at `from` (or the character
    // under it, with `under`); `found`, when given, is its x.
    core::BytePos posAtX(core::BytePos from, core::BytePos to, double x, double target, bool under,
                         double* found) const;
    core::BytePos posInLine(core::LineIndex line, double target, bool under, double* found) const;
    uint64_t lineChars(core::LineIndex line) const;

    // The widest line by characters, kept through edits while `keep` (a pane without wrap);
    // else looked for again when asked after a change.
    void setWidestKept(bool keep) { m_keepWidest = keep; }
    core::LineIndex widestLine();
    uint64_t widestChars();
    // A line's width: measured on its start, the rest by the same average.
    double lineWidthEstimate(core::LineIndex line) const;

    // A row that needs shaping, laid out whole by Qt, or null for a row of plain text (or
    // one too long to lay out at each look).
    const ShapedRow* shapedRow(core::BytePos start, core::BytePos end) const;

    void beforeEdit(const core::TextDocument& doc, const core::EditNotice& notice) override;
    void edited(const core::TextDocument& doc, const core::EditNotice& notice) override;

private:
    // Geometry kept for a long line: x at marks some kilobytes apart, made as far as needed.
    struct LongLine {
        uint64_t start = 0, end = 0;
        bool tabs = false;
        std::vector<std::pair<uint64_t, double>> marks;  // position, x
        bool complete = false;
        int64_t chars = -1;  // characters, once counted
        uint64_t used = 0;
    };
    // The widest of some lines, and the most characters of the others among them.
    struct Widest {
        uint64_t chars = 0, line = 0, others = 0;
        bool any = false;
        // Taken once a line of the whole text: it stays inline.
        void take(uint64_t lineChars, uint64_t lineIndex) {
            if (!any || lineChars > chars) {
                if (any) others = std::max(others, chars);
                chars = lineChars;
                line = lineIndex;
                any = true;
            } else {
                others = std::max(others, lineChars);
            }
        }
    };

    void rebuildByteTable();
    double widthOf(std::string_view bytes, double x) const;
    uint64_t charsOf(std::string_view bytes) const;
    LongLine* longLine(uint64_t line) const;
    void extendMarks(LongLine& l, uint64_t pos, double x) const;
    void adjustLongLines(uint64_t pos, uint64_t removed, std::string_view added, bool widthKnown,
                         double widthDelta, int64_t charDelta);
    Widest widestOf(uint64_t first, uint64_t last) const;
    void findWidest();
    void keepWidest(const core::EditNotice& n);
    core::Encoding encoding() const { return m_doc.encoding(); }

    core::TextDocument& m_doc;
    const core::TextBuffer& m_buf;
    std::shared_ptr<Advances> m_adv;
    float m_byteAdv[256];

    mutable std::vector<std::unique_ptr<LongLine>> m_longLines;
    mutable uint64_t m_longUse = 0;
    mutable std::deque<std::shared_ptr<ShapedRow>> m_shapedRows;

    // Widest line, by characters, and at most how many any other line has.
    uint64_t m_widestChars = 0, m_widestOthers = 0, m_widestLine = 0;
    bool m_widestStale = true, m_keepWidest = true;

    // What an edit inside one line took away, measured before it.
    bool m_inLine = false, m_trackWidest = false;
    double m_removedWidth = 0;
    uint64_t m_removedChars = 0;
};

}  // namespace textpane
