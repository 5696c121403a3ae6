// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "code_page.h"

// The widget-free heart of the filtering command: splitting a text into lines, finding the
// distinct lines with their counts, and the report texts.
namespace analysis {

using ::Encoding;

// Lines as a pane sees them: CR LF, a lone CR and a lone LF each end a line, and the empty
// piece after a final break is not a line. Calls take(line) for each, in order.
template <class Take>
void forEachLine(std::string_view text, Take take) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char* q = p;
        while (q < end && *q != '\r' && *q != '\n') ++q;
        take(std::string_view(p, size_t(q - p)));
        if (q == end) break;
        p = (*q == '\r' && q + 1 < end && q[1] == '\n') ? q + 2 : q + 1;
    }
}

std::vector<std::string_view> splitLines(std::string_view text);

// Characters in a line: bytes of the code page, or code points of UTF-8.
size_t characterCount(std::string_view line, Encoding encoding);

// Distinct lines in order of first appearance, each with its number of occurrences; lines
// are equal when their bytes are. Lines are held as views into the caller's text.
class DistinctLines {
public:
    explicit DistinctLines(Encoding encoding, size_t expectedLines = 0);

    // Counts one more line; returns true when it was not seen before.
    bool add(std::string_view line);

    size_t size() const { return m_entries.size(); }
    std::string_view line(size_t index) const { return m_entries[index].line; }
    uint32_t count(size_t index) const { return m_entries[index].count; }
    // Length of the longest line added, in characters.
    int32_t longest() const { return m_longest; }

private:
    struct Entry {
        std::string_view line;
        uint32_t count;
    };
    void grow();
    void insertSlot(uint64_t hash, uint32_t index);

    Encoding m_encoding;
    std::vector<Entry> m_entries;
    // Each slot holds the upper half of the hash and the entry index plus one (0: empty).
    std::vector<uint64_t> m_slots;
    uint64_t m_mask = 0;
    int32_t m_longest = 0;
};

uint64_t hashBytes(std::string_view bytes);

// The report's fixed phrases, in the encoding of the pane or file they go to.
struct ReportPhrases {
    std::string total;     // "Общее количество записей: "
    std::string pieces;    // " шт."
    std::string longest;   // "Максимальная строка: "
    std::string chars;     // " символов"
    std::string distinct;  // "Уникальных записей: "
    std::string repeats;   // "Повторы:"
    std::string open;      // " ("
    std::string close;     // " повт.)"

    static const ReportPhrases& utf8();
    static const ReportPhrases& singleByte();
};

// Report lines without their line breaks.
std::string totalLine(const ReportPhrases& p, int32_t lineCount);
std::string longestLine(const ReportPhrases& p, int32_t longest);
std::string distinctLine(const ReportPhrases& p, int32_t distinctCount);
// Appends "line (count повт.)" and a CR LF to `out`.
void appendRepeatLine(std::string& out, const ReportPhrases& p, std::string_view line,
                      uint32_t count);

}  // namespace analysis
