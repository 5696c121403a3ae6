// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "core/byte_scan.h"
#include "core/code_page.h"
#include "core/system_memory.h"

// The widget-free heart of the filtering command: splitting a text into lines, finding the
// distinct lines with their counts, and the report texts.
namespace core {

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

// Characters in a line: bytes of the code page, or well-formed UTF-8 sequences, each byte that
// belongs to none counting as one. With utf16Forms (a list from UTF-16), the units utf8::unitAt
// tells: the forms such a pane keeps for a lone surrogate and an odd final byte count as one.
size_t characterCount(std::string_view line, Encoding encoding, bool utf16Forms = false);

namespace detail {

inline uint64_t load64(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Hash of a line taken over blocks of 16 bytes, the last one padded with zeros, in two
// independent lanes; the length goes in at the end, so a line can be hashed while its end is
// still being looked for.
struct LineHash {
    static constexpr uint64_t k1 = 0x9E3779B97F4A7C15ull, k2 = 0xC2B2AE3D27D4EB4Full;
    uint64_t a = k1, b = k2;

    void block(uint64_t low, uint64_t high) {
        a = std::rotl(a ^ (low * k2), 31) * k1;
        b = std::rotl(b ^ (high * k1), 27) * k2;
    }
    void tail(const char* p, size_t n) {
        if (!n) return;
        char padded[16] = {};
        std::memcpy(padded, p, n);
        block(load64(padded), load64(padded + 8));
    }
    uint64_t finish(size_t size) const {
        uint64_t h = a ^ std::rotl(b, 23) ^ (uint64_t(size) * 0xD6E8FEB86659FD93ull);
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ull;
        h ^= h >> 33;
        return h;
    }
};

}  // namespace detail

inline uint64_t hashBytes(std::string_view bytes) {
    detail::LineHash h;
    const char* p = bytes.data();
    size_t n = bytes.size();
    for (; n >= 16; p += 16, n -= 16) h.block(detail::load64(p), detail::load64(p + 8));
    h.tail(p, n);
    return h.finish(bytes.size());
}

// The end of the line that starts at p (its CR or LF, or end), with the line's hashBytes
// taken on the way: one pass over the bytes instead of two.
template <class B = Block>
const char* scanLine(const char* p, const char* end, uint64_t& hash) {
    detail::LineHash h;
    const char* const start = p;
    while (end - p >= 16) {
        const B v = B::load(p);
        if (const unsigned found = v.equal('\r') | v.equal('\n')) {
            const int at = std::countr_zero(found);
            // The bytes from the break on count as the padding zeros.
            if (at) {
                const B kept = v.first(at);
                h.block(kept.low64(), kept.high64());
            }
            hash = h.finish(size_t(p + at - start));
            return p + at;
        }
        h.block(v.low64(), v.high64());
        p += 16;
    }
    const char* q = p;
    while (q < end && *q != '\r' && *q != '\n') ++q;
    h.tail(p, size_t(q - p));
    hash = h.finish(size_t(q - start));
    return q;
}

// Byte equality of two runs of n bytes, without a library call for short lines.
inline bool sameBytes(const char* a, const char* b, size_t n) {
    if (n >= 8) {
        for (; n > 8; a += 8, b += 8, n -= 8)
            if (detail::load64(a) != detail::load64(b)) return false;
        // The last word overlaps what was compared already.
        return detail::load64(a + n - 8) == detail::load64(b + n - 8);
    }
    if (n >= 4) {
        uint32_t x1, y1, x2, y2;
        std::memcpy(&x1, a, 4);
        std::memcpy(&y1, b, 4);
        std::memcpy(&x2, a + n - 4, 4);
        std::memcpy(&y2, b + n - 4, 4);
        return x1 == y1 && x2 == y2;
    }
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Distinct lines in order of first appearance, each with its number of occurrences; lines
// are equal when their bytes are. Lines are held as pointers into the caller's text, which
// must stay unchanged while the lines are used.
class DistinctLines {
public:
    // expectedLines, the number of lines that will be added when known, sizes the table
    // from the share of distinct lines among the first ones.
    // utf16Forms: the list came from UTF-16, whose panes keep forms of their own (see
    // characterCount).
    explicit DistinctLines(Encoding encoding, size_t expectedLines = 0, bool utf16Forms = false);

    // From here on a line's view is of its latest copy: equal bytes, the place where it was
    // last met.
    void keepLatestCopies() { m_latest = true; }

    // Counts one more line; returns true when it was not seen before.
    bool add(std::string_view line) { return addHashed(line, hashBytes(line)); }

    // Adds every line of the text as forEachLine gives them, in order, and calls done() after
    // each one. The lines ahead are hashed and their places in the table fetched early, so
    // the wait for memory overlaps the work on the current line. `threads` 0 takes two for a
    // big text on a machine with two cores and more: each adds the lines of one half of the
    // text to a table of its own, and the second half's lines are then looked up in the first
    // table, on both threads (done() is called on this thread, once for each line).
    template <class Done>
    void addAll(std::string_view text, Done done, unsigned threads = 0);
    // The threads a text of this size is worth: two from a few megabytes on, where the machine
    // has them.
    static unsigned threadsFor(size_t textBytes) {
        return textBytes >= kTwoThreadBytes && std::thread::hardware_concurrency() >= 2 ? 2 : 1;
    }

    // Frees the lookup table when no more lines will come: lines and counts stay readable.
    void finishAdding();
    // Gives back the memory of the lines [from, to), which are not read again: callers copying
    // the lines out, on one thread or several, keep the table and the copies from adding up.
    void releaseBetween(size_t from, size_t to);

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
    static constexpr size_t kCachedSlots = size_t(1) << 16;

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

    // Texts from this size on are worth a second thread.
    static constexpr size_t kTwoThreadBytes = size_t(4) << 20;
    static constexpr size_t kStopCheckLines = 4096;

    // addAll on one thread, until `stop` (when given) is set.
    template <class Done>
    void addLines(std::string_view text, Done& done, const std::atomic<bool>* stop);
    // Takes the lines of two halves of the text in order of first appearance, `low` the first
    // half: its lines, with the counts of their copies in `high`, then `high`'s other lines.
    void joinHalves(DistinctLines& low, DistinctLines& high);
    // The slot that holds this line, or the empty one where it would go.
    uint64_t* findSlot(std::string_view line, uint64_t hash) const;

    bool addHashed(std::string_view line, uint64_t hash);
    void beforeLines();
    void sizeFromSample();
    void resize(size_t capacity);
    void growEntries();

    Encoding m_encoding;
    bool m_utf16Forms;
    bool m_latest = false;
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
void DistinctLines::addAll(std::string_view text, Done done, unsigned threads) {
    if (threads == 0) threads = threadsFor(text.size());
    // The second half's copies of a line only add to its count: its latest copy would be lost.
    if (threads < 2 || text.empty() || m_size != 0 || m_latest)
        return addLines(text, done, nullptr);
    // The halves are cut after an LF, so no line and no CR LF is split. The first one is the
    // smaller: this thread also marks every line and joins the halves.
    const char* const mid = text.data() + text.size() / 16 * 7;
    const void* lf = std::memchr(mid, '\n', size_t(text.data() + text.size() - mid));
    if (!lf) return addLines(text, done, nullptr);
    const size_t cut = size_t(static_cast<const char*>(lf) + 1 - text.data());

    DistinctLines low(m_encoding, m_expectedLines / 2, m_utf16Forms);
    DistinctLines high(m_encoding, m_expectedLines / 2, m_utf16Forms);
    // The lines the other thread added, times two, plus one once it has ended.
    std::atomic<size_t> highLines{0};
    std::atomic<bool> stop{false};
    std::exception_ptr failed;
    std::thread other;
    try {
        other = std::thread([&] {
            size_t n = 0;
            try {
                auto count = [&] {
                    if (++n % kStopCheckLines == 0) {
                        highLines.store(2 * n, std::memory_order_release);
                        highLines.notify_one();
                    }
                };
                high.addLines(text.substr(cut), count, &stop);
            } catch (...) {
                failed = std::current_exception();
            }
            highLines.store(2 * n + 1, std::memory_order_release);
            highLines.notify_one();
        });
    } catch (const std::system_error&) {
        // No thread to be had: the work goes on here alone.
        return addLines(text, done, nullptr);
    }
    try {
        // The second half's lines are marked here as they are added there, so the progress
        // row grows with both.
        size_t marked = 0, sinceCatchUp = 0;
        const auto catchUp = [&](size_t word) {
            for (; marked < word / 2; ++marked) done();
        };
        auto mine = [&] {
            done();
            if (++sinceCatchUp == kStopCheckLines) {
                sinceCatchUp = 0;
                catchUp(highLines.load(std::memory_order_acquire));
            }
        };
        low.addLines(text.substr(0, cut), mine, nullptr);
        for (;;) {
            const size_t word = highLines.load(std::memory_order_acquire);
            catchUp(word);
            if (word % 2) break;
            highLines.wait(word, std::memory_order_acquire);
        }
    } catch (...) {
        stop = true;
        other.join();
        throw;
    }
    other.join();
    if (failed) std::rethrow_exception(failed);
    joinHalves(low, high);
}

template <class Done>
void DistinctLines::addLines(std::string_view text, Done& done, const std::atomic<bool>* stop) {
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
    size_t sinceCheck = 0;
    auto next = [&](Pending& line) {
        while (p != end) {
            uint64_t hash;
            const char* q = scanLine(p, end, hash);
            line = {p, size_t(q - p), hash};
            if (q == end)
                p = end;
            else
                p = (*q == '\r' && q + 1 < end && q[1] == '\n') ? q + 2 : q + 1;
            if (stop && ++sinceCheck == kStopCheckLines) {
                sinceCheck = 0;
                if (stop->load(std::memory_order_relaxed)) return false;
            }
            prefetchSlot(hash);
            return true;
        }
        return false;
    };

    beforeLines();
    size_t pending = 0;
    while (pending < kAhead && next(ring[pending])) ++pending;
    size_t at = 0;
    while (pending) {
        // A table that fits the caches needs no help.
        if (m_capacity > kCachedSlots) {
            prefetchEntry(ring[(at + kAhead / 2) % kAhead].hash);
            prefetchLine(ring[(at + kAhead / 4) % kAhead].hash);
        }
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
// The report's lines before the repeated ones: the three counts, an empty line and the
// heading of the repeats, without their line breaks.
std::array<std::string, 5> reportHead(const ReportPhrases& p, int32_t lineCount, int32_t longest,
                                      int32_t distinctCount);
// Appends "line (count повт.)" and a CR LF to `out`.
void appendRepeatLine(std::string& out, const ReportPhrases& p, std::string_view line,
                      uint32_t count);

}  // namespace core
