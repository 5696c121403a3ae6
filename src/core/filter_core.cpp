// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/filter_core.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <new>
#include <stdexcept>

#include <sys/mman.h>

#include "core/code_page.h"

namespace core {

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    forEachLine(text, [&lines](std::string_view line) { lines.push_back(line); });
    return lines;
}

size_t characterCount(std::string_view line, Encoding encoding) {
    if (encoding == Encoding::SingleByte) return line.size();
    // Every byte but a continuation byte (10xxxxxx) starts a character.
    const char* p = line.data();
    size_t left = line.size(), n = 0;
#if defined(__SSE2__)
    const __m128i lastContinuation = _mm_set1_epi8(char(0xBF));
    while (left >= 16) {
        // Per-byte counters, summed before any of them can overflow.
        __m128i counts = _mm_setzero_si128();
        for (int i = 0; i < 255 && left >= 16; ++i, p += 16, left -= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            counts = _mm_sub_epi8(counts, _mm_cmpgt_epi8(v, lastContinuation));
        }
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        n += size_t(_mm_cvtsi128_si64(sums)) +
             size_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
#endif
    for (; left; ++p, --left) n += (static_cast<unsigned char>(*p) & 0xC0) != 0x80;
    return n;
}

namespace {

constexpr size_t kPageBytes = 4096;
constexpr size_t kHugePageBytes = size_t(2) << 20;
constexpr uint64_t kTagMask = 0xFFFFFFFF00000000ull;

// Slots for n distinct lines: at most three in five taken, so a search stops within a few.
size_t capacityFor(size_t n) {
    return std::max<size_t>(16, n + n * 2 / 3 + 1);
}

}  // namespace

PageBlock::~PageBlock() {
    release();
}

void PageBlock::swap(PageBlock& other) noexcept {
    std::swap(m_data, other.m_data);
    std::swap(m_bytes, other.m_bytes);
}

void PageBlock::grow(size_t bytes) {
    bytes = (bytes + kPageBytes - 1) / kPageBytes * kPageBytes;
    if (bytes <= m_bytes) return;
    void* p = m_data ? mremap(m_data, m_bytes, bytes, MREMAP_MAYMOVE)
                     : mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    // Huge pages for a big table: a fault and a TLB entry per 2 MiB instead of per 4 KiB.
    if (!m_data && bytes >= kHugePageBytes) madvise(p, bytes, MADV_HUGEPAGE);
    m_data = p;
    m_bytes = bytes;
}

void PageBlock::discardFront(size_t bytes) {
    bytes = std::min(bytes, m_bytes) / kPageBytes * kPageBytes;
    if (bytes) madvise(m_data, bytes, MADV_DONTNEED);
}

void PageBlock::release() {
    if (m_data) munmap(m_data, m_bytes);
    m_data = nullptr;
    m_bytes = 0;
}

DistinctLines::DistinctLines(Encoding encoding, size_t expectedLines)
    : m_encoding(encoding), m_expectedLines(expectedLines) {
    // A big list is sized once its first lines show how many distinct ones to expect.
    const bool sampled = expectedLines > 2 * kSampleLines;
    resize(capacityFor(sampled ? kSampleLines : expectedLines));
    m_entryRoom = std::max<size_t>(expectedLines, 16);
    m_entries.grow(m_entryRoom * sizeof(Entry));
}

void DistinctLines::resize(size_t capacity) {
    PageBlock fresh;
    fresh.grow(capacity * sizeof(uint64_t));
    m_slots.swap(fresh);
    fresh.release();
    m_capacity = capacity;
    m_growAt = capacity * 3 / 4;
    uint64_t* s = slotTable();
    for (size_t i = 0; i < m_size; ++i) {
        const uint64_t hash = hashBytes(line(i));
        size_t slot = slotOf(hash);
        while (s[slot])
            if (++slot == m_capacity) slot = 0;
        s[slot] = (hash & kTagMask) | (uint64_t(i) + 1);
    }
}

void DistinctLines::sizeFromSample() {
    // New lines per line over the second half of the sample, carried on to the last line; a
    // guess too low is mended by growing, one too high costs only untouched room.
    const double rate = double(m_size - m_sizeAtHalfSample) / double(kSampleLines / 2);
    const double expected = double(m_size) + rate * double(m_expectedLines - m_added);
    const size_t wanted = capacityFor(size_t(expected) + 1);
    if (wanted > m_capacity) resize(wanted);
}

void DistinctLines::growEntries() {
    m_entries.grow(2 * m_entryRoom * sizeof(Entry));
    m_entryRoom *= 2;
}

void DistinctLines::beforeLines() {
    if (!m_capacity) resize(capacityFor(m_size + 16));
}

void DistinctLines::finishAdding() {
    m_slots.release();
    m_capacity = 0;
}

void DistinctLines::releaseBefore(size_t index) {
    m_entries.discardFront(std::min(index, m_size) * sizeof(Entry));
}

bool DistinctLines::addHashed(std::string_view line, uint64_t hash) {
    // Positions and lengths in a pane are below 2 GiB; a longer line cannot come from one.
    if (line.size() > UINT32_MAX) throw std::length_error("Line too long");
    if (m_added == kSampleLines / 2)
        m_sizeAtHalfSample = m_size;
    else if (m_added == kSampleLines && m_expectedLines > 2 * kSampleLines)
        sizeFromSample();
    ++m_added;
    beforeLines();
    const uint64_t tag = hash & kTagMask;
    uint64_t* s = slotTable();
    size_t slot = slotOf(hash);
    while (const uint64_t v = s[slot]) {
        if ((v & kTagMask) == tag) {
            Entry& e = entryTable()[uint32_t(v) - 1];
            if (e.size == line.size() && sameBytes(e.data, line.data(), line.size())) {
                ++e.count;
                return false;
            }
        }
        if (++slot == m_capacity) slot = 0;
    }
    // Repeats are as long as their first copy, so only new lines can be the longest; and a
    // line has no more characters than bytes.
    if (line.size() > size_t(m_longest))
        m_longest = std::max(m_longest, int32_t(characterCount(line, m_encoding)));
    if (m_size == m_entryRoom) growEntries();
    entryTable()[m_size] = {line.data(), uint32_t(line.size()), 1};
    s[slot] = tag | (uint64_t(m_size) + 1);
    if (++m_size >= m_growAt) resize(m_capacity * 2);
    return true;
}

const ReportPhrases& ReportPhrases::utf8() {
    static const ReportPhrases p{"Общее количество записей: ",
                                 " шт.",
                                 "Максимальная строка: ",
                                 " символов",
                                 "Уникальных записей: ",
                                 "Повторы:",
                                 " (",
                                 " повт.)"};
    return p;
}

const ReportPhrases& ReportPhrases::singleByte() {
    static const ReportPhrases p = [] {
        const ReportPhrases& u = utf8();
        return ReportPhrases{cp1251::fromUtf8(u.total),    cp1251::fromUtf8(u.pieces),
                             cp1251::fromUtf8(u.longest),  cp1251::fromUtf8(u.chars),
                             cp1251::fromUtf8(u.distinct), cp1251::fromUtf8(u.repeats),
                             cp1251::fromUtf8(u.open),     cp1251::fromUtf8(u.close)};
    }();
    return p;
}

namespace {

void appendNumber(std::string& out, int64_t value) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}

std::string numberLine(const std::string& before, int64_t value, const std::string& after) {
    std::string out = before;
    appendNumber(out, value);
    return out + after;
}

}  // namespace

std::string totalLine(const ReportPhrases& p, int32_t lineCount) {
    return numberLine(p.total, lineCount, p.pieces);
}

std::string longestLine(const ReportPhrases& p, int32_t longest) {
    return numberLine(p.longest, longest, p.chars);
}

std::string distinctLine(const ReportPhrases& p, int32_t distinctCount) {
    return numberLine(p.distinct, distinctCount, p.pieces);
}

void appendRepeatLine(std::string& out, const ReportPhrases& p, std::string_view line,
                      uint32_t count) {
    out.append(line).append(p.open);
    appendNumber(out, count);
    out.append(p.close).append("\r\n");
}

}  // namespace core
