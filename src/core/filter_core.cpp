// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/filter_core.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "core/code_page.h"

namespace core {

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    forEachLine(text, [&lines](std::string_view line) { lines.push_back(line); });
    return lines;
}

size_t characterCount(std::string_view line, Encoding encoding, bool utf16Forms) {
    if (encoding == Encoding::SingleByte) return line.size();
    // A well-formed sequence is one character, and so is each byte that belongs to none.
    const auto* p = reinterpret_cast<const unsigned char*>(line.data());
    const auto* const end = p + line.size();
    size_t n = 0;
    while (p < end) {
        if (end - p >= 16 && Block::load(reinterpret_cast<const char*>(p)).high() == 0) {
            p += 16;
            n += 16;
            continue;
        }
        p += utf16Forms ? utf8::unitAt(p, end).length : utf8::scalarAt(p, end).length;
        ++n;
    }
    return n;
}

namespace {

constexpr uint64_t kTagMask = 0xFFFFFFFF00000000ull;

// Slots for n distinct lines: at most three in five taken, so a search stops within a few.
size_t capacityFor(size_t n) {
    return std::max<size_t>(16, n + n * 2 / 3 + 1);
}

}  // namespace

DistinctLines::DistinctLines(Encoding encoding, size_t expectedLines, bool utf16Forms)
    : m_encoding(encoding), m_utf16Forms(utf16Forms), m_expectedLines(expectedLines) {
    // A big list is sized once its first lines show how many distinct ones to expect.
    const bool sampled = expectedLines > 2 * kSampleLines;
    resize(capacityFor(sampled ? kSampleLines : expectedLines));
    // Room for every line would be only address space, but its first touch took a huge page:
    // 6 MB for a list of ten distinct lines.
    m_entryRoom = std::max<size_t>(sampled ? kSampleLines : expectedLines, 16);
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
    if (const size_t lines = size_t(expected) + 1; lines > m_entryRoom) {
        m_entries.grow(lines * sizeof(Entry));
        m_entryRoom = lines;
    }
}

void DistinctLines::growEntries() {
    m_entries.grow(2 * m_entryRoom * sizeof(Entry));
    m_entryRoom *= 2;
}

void DistinctLines::beforeLines() {
    if (!m_capacity) resize(capacityFor(m_size + 16));
}

void DistinctLines::joinHalves(DistinctLines& low, DistinctLines& high) {
    high.finishAdding();
    Entry* const highLines = high.entryTable();
    // The second half's lines that the first one holds add their counts there and are left
    // out (count 0). Its lines are distinct, so no two threads count the same entry.
    const auto lookUp = [&](size_t from, size_t to) {
        constexpr size_t kAhead = 8;
        uint64_t hashes[kAhead];
        const auto hashOf = [&](size_t i) {
            const uint64_t h = hashBytes({highLines[i].data, highLines[i].size});
            low.prefetchSlot(h);
            return h;
        };
        for (size_t i = from; i < std::min(to, from + kAhead); ++i) hashes[i % kAhead] = hashOf(i);
        for (size_t i = from; i < to; ++i) {
            const uint64_t hash = hashes[i % kAhead];
            if (i + kAhead < to) hashes[i % kAhead] = hashOf(i + kAhead);
            Entry& h = highLines[i];
            if (const uint64_t slot = *low.findSlot({h.data, h.size}, hash)) {
                low.entryTable()[uint32_t(slot) - 1].count += h.count;
                h.count = 0;
            }
        }
    };
    const size_t half = high.m_size / 2;
    std::thread other;
    try {
        other = std::thread([&] { lookUp(half, high.m_size); });
    } catch (const std::system_error&) {
        lookUp(half, high.m_size);
    }
    lookUp(0, half);
    if (other.joinable()) other.join();
    low.finishAdding();

    // The first half's entries become these; the second half's others follow, given back
    // behind the copy.
    m_entries.swap(low.m_entries);
    std::swap(m_entryRoom, low.m_entryRoom);
    m_size = low.m_size;
    size_t kept = 0;
    for (size_t i = 0; i < high.m_size; ++i) kept += highLines[i].count != 0;
    if (m_size + kept > m_entryRoom) {
        m_entries.grow((m_size + kept) * sizeof(Entry));
        m_entryRoom = m_size + kept;
    }
    constexpr size_t kReleaseEvery = size_t(1) << 16;
    Entry* out = entryTable() + m_size;
    for (size_t i = 0; i < high.m_size; ++i) {
        if (highLines[i].count) *out++ = highLines[i];
        if ((i + 1) % kReleaseEvery == 0) high.releaseBetween(i + 1 - kReleaseEvery, i + 1);
    }
    m_size += kept;
    m_added = low.m_added + high.m_added;
    m_longest = std::max(low.m_longest, high.m_longest);
    // Lines added after these find them through a table made for them.
    m_slots.release();
    m_capacity = 0;
}

void DistinctLines::finishAdding() {
    m_slots.release();
    m_capacity = 0;
}

uint64_t* DistinctLines::findSlot(std::string_view line, uint64_t hash) const {
    const uint64_t tag = hash & kTagMask;
    uint64_t* s = slotTable();
    size_t slot = slotOf(hash);
    while (const uint64_t v = s[slot]) {
        if ((v & kTagMask) == tag) {
            const Entry& e = entryTable()[uint32_t(v) - 1];
            if (e.size == line.size() && sameBytes(e.data, line.data(), line.size()))
                return s + slot;
        }
        if (++slot == m_capacity) slot = 0;
    }
    return s + slot;
}

void DistinctLines::releaseBetween(size_t from, size_t to) {
    to = std::min(to, m_size);
    if (from < to) m_entries.discard(from * sizeof(Entry), to * sizeof(Entry));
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
    uint64_t* slot = findSlot(line, hash);
    if (*slot) {
        Entry& e = entryTable()[uint32_t(*slot) - 1];
        ++e.count;
        if (m_latest) e.data = line.data();
        return false;
    }
    // Repeats are as long as their first copy, so only new lines can be the longest; and a
    // line has no more characters than bytes.
    if (line.size() > size_t(m_longest))
        m_longest = std::max(m_longest, int32_t(characterCount(line, m_encoding, m_utf16Forms)));
    if (m_size == m_entryRoom) growEntries();
    entryTable()[m_size] = {line.data(), uint32_t(line.size()), 1};
    *slot = (hash & kTagMask) | (uint64_t(m_size) + 1);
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

std::array<std::string, 5> reportHead(const ReportPhrases& p, int32_t lineCount, int32_t longest,
                                      int32_t distinctCount) {
    return {totalLine(p, lineCount), longestLine(p, longest), distinctLine(p, distinctCount),
            std::string(), p.repeats};
}

void appendRepeatLine(std::string& out, const ReportPhrases& p, std::string_view line,
                      uint32_t count) {
    out.append(line).append(p.open);
    appendNumber(out, count);
    out.append(p.close).append("\r\n");
}

}  // namespace core
