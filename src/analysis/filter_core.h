// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "code_page.h"

// The widget-free heart of the filtering command: splitting a text into lines, finding the
// distinct lines with their counts, and the report texts.
namespace analysis {

using ::Encoding;

// The first CR or LF in [p, end), or end.
inline const char* findBreak(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const auto found =
            unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
        if (found) return p + std::countr_zero(found);
        p += 16;
    }
#endif
    while (p < end && *p != '\r' && *p != '\n') ++p;
    return p;
}

// Lines as a pane sees them: CR LF, a lone CR and a lone LF each end a line, and the empty
// piece after a final break is not a line. Calls take(line) for each, in order.
template <class Take>
void forEachLine(std::string_view text, Take take) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char* q = findBreak(p, end);
        take(std::string_view(p, size_t(q - p)));
        if (q == end) break;
        p = (*q == '\r' && q + 1 < end && q[1] == '\n') ? q + 2 : q + 1;
    }
}

std::vector<std::string_view> splitLines(std::string_view text);

// Characters in a line: bytes of the code page, or code points of UTF-8.
size_t characterCount(std::string_view line, Encoding encoding);

uint64_t hashBytes(std::string_view bytes);

// Zero-filled memory straight from the system, for the big tables: pages are given back whole
// when freed, and growing moves pages instead of copying bytes.
class PageBlock {
public:
    PageBlock() = default;
    ~PageBlock();
    PageBlock(const PageBlock&) = delete;
    PageBlock& operator=(const PageBlock&) = delete;

    void* data() const { return m_data; }
    void swap(PageBlock& other) noexcept;
    // Makes room for at least `bytes`, keeping the content; the rest reads as zero. Throws
    // std::bad_alloc.
    void grow(size_t bytes);
    void release();

private:
    void* m_data = nullptr;
    size_t m_bytes = 0;
};

// Distinct lines in order of first appearance, each with its number of occurrences; lines
// are equal when their bytes are. Lines are held as pointers into the caller's text, which
// must stay unchanged while the lines are used.
class DistinctLines {
public:
    // expectedLines, the number of lines that will be added when known, sizes the table
    // from the share of distinct lines among the first ones.
    explicit DistinctLines(Encoding encoding, size_t expectedLines = 0);

    // Counts one more line; returns true when it was not seen before.
    bool add(std::string_view line) { return addHashed(line, hashBytes(line)); }

    // Adds every line of the text as forEachLine gives them, in order, and calls done() after
    // each one. The lines ahead are hashed and their places in the table fetched early, so
    // the wait for memory overlaps the work on the current line.
    template <class Done>
    void addAll(std::string_view text, Done done);

    // Frees the lookup table when no more lines will come: lines and counts stay readable.
    void finishAdding();

    size_t size() const { return m_size; }
    std::string_view line(size_t index) const {
        const Entry& e = entryTable()[index];
        return {e.data, e.size};
    }
    uint32_t count(size_t index) const { return entryTable()[index].count; }
    // Length of the longest line added, in characters.
    int32_t longest() const { return m_longest; }

private:
    struct Entry {
        const char* data;
        uint32_t size;
        uint32_t count;
    };
    static_assert(sizeof(Entry) == 16);

    // Lines looked at before the table is sized for the whole text.
    static constexpr size_t kSampleLines = size_t(1) << 15;

    Entry* entryTable() const { return static_cast<Entry*>(m_entries.data()); }
    uint64_t* slotTable() const { return static_cast<uint64_t*>(m_slots.data()); }
    // The slot of a hash, from its lower half; the upper half is kept in the slot as a tag.
    size_t slotOf(uint64_t hash) const {
        return size_t((uint64_t(uint32_t(hash)) * m_capacity) >> 32);
    }
    void prefetchSlot(uint64_t hash) const { __builtin_prefetch(slotTable() + slotOf(hash)); }
    // Once the slot is at hand: fetches the entry it names.
    void prefetchEntry(uint64_t hash) const {
        if (const uint64_t s = slotTable()[slotOf(hash)])
            __builtin_prefetch(entryTable() + uint32_t(s) - 1);
    }
    // Once the entry is at hand too: fetches the line it holds when the tags agree.
    void prefetchLine(uint64_t hash) const {
        const uint64_t s = slotTable()[slotOf(hash)];
        if (s && (s >> 32) == (hash >> 32)) __builtin_prefetch(entryTable()[uint32_t(s) - 1].data);
    }

    bool addHashed(std::string_view line, uint64_t hash);
    void beforeLines();
    void sizeFromSample();
    void resize(size_t capacity);
    void growEntries();

    Encoding m_encoding;
    size_t m_expectedLines;
    size_t m_added = 0;
    size_t m_size = 0;
    size_t m_capacity = 0;
    size_t m_growAt = 0;
    size_t m_entryRoom = 0;
    size_t m_sizeAtHalfSample = 0;
    PageBlock m_slots;
    PageBlock m_entries;
    int32_t m_longest = 0;
};

template <class Done>
void DistinctLines::addAll(std::string_view text, Done done) {
    // Lines hashed ahead of the one being added: enough to cover a memory wait.
    constexpr size_t kAhead = 16;
    struct Pending {
        const char* data;
        size_t size;
        uint64_t hash;
    };
    Pending ring[kAhead] = {};
    const char* p = text.data();
    const char* const end = p + text.size();
    auto next = [&](Pending& line) {
        if (p == end) return false;
        const char* q = findBreak(p, end);
        line = {p, size_t(q - p), hashBytes({p, size_t(q - p)})};
        prefetchSlot(line.hash);
        if (q == end)
            p = end;
        else
            p = (*q == '\r' && q + 1 < end && q[1] == '\n') ? q + 2 : q + 1;
        return true;
    };

    beforeLines();
    size_t pending = 0;
    while (pending < kAhead && next(ring[pending])) ++pending;
    size_t at = 0;
    while (pending) {
        prefetchEntry(ring[(at + kAhead / 2) % kAhead].hash);
        prefetchLine(ring[(at + kAhead / 4) % kAhead].hash);
        const Pending line = ring[at];
        if (!next(ring[at])) --pending;
        at = (at + 1) % kAhead;
        addHashed({line.data, line.size}, line.hash);
        done();
    }
}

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
