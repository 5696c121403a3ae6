// SPDX-License-Identifier: GPL-3.0-or-later
#include "filter_core.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#include "code_page.h"

namespace analysis {

// The vector holds views, not copies, so the bytes behind the text must outlive the result.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    forEachLine(text, [&lines](std::string_view line) { lines.push_back(line); });
    return lines;
}

size_t characterCount(std::string_view line, Encoding encoding) {
    if (encoding == Encoding::SingleByte) return line.size();
    size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx, so only the first byte of each character is
    // counted: D1 88 D1 82 gives 2.
    for (unsigned char c : line) n += (c & 0xC0) != 0x80;
    return n;
}

uint64_t hashBytes(std::string_view bytes) {
    constexpr uint64_t k1 = 0x9E3779B97F4A7C15ull, k2 = 0xC2B2AE3D27D4EB4Full;
    const char* p = bytes.data();
    size_t n = bytes.size();
    // The length seeds the hash because the tail below is padded with zeros; otherwise "a" and "a"
    // followed by a zero byte would feed in the same value.
    uint64_t h = k1 ^ (uint64_t(n) * k2);
    while (n >= 8) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        h = std::rotl(h ^ (v * k2), 31) * k1;
        p += 8;
        n -= 8;
    }
    if (n) {
        uint64_t v = 0;
        std::memcpy(&v, p, n);
        h = std::rotl(h ^ (v * k2), 31) * k1;
    }
    // The final mixing spreads every bit both ways, as the low bits choose the slot and the high
    // 32 become its tag.
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return h;
}

DistinctLines::DistinctLines(Encoding encoding, size_t expectedLines) : m_encoding(encoding) {
    // The capacity stays a power of two so that the mask can replace a modulo: 1000 expected lines
    // give 2048 slots. A low estimate only costs calls to grow.
    size_t capacity = 16;
    while (capacity < expectedLines * 2) capacity *= 2;
    m_slots.assign(capacity, 0);
    m_mask = capacity - 1;
    m_entries.reserve(expectedLines);
}

// Compares no lines, so it is only for an entry that has no slot yet.
void DistinctLines::insertSlot(uint64_t hash, uint32_t index) {
    size_t slot = hash & m_mask;
    while (m_slots[slot]) slot = (slot + 1) & m_mask;
    // The upper half keeps the hash's upper half, the lower half the index plus one, which leaves
    // 0 to mean an empty slot.
    m_slots[slot] = (hash & 0xFFFFFFFF00000000ull) | (uint64_t(index) + 1);
}

void DistinctLines::grow() {
    std::vector<uint64_t> old;
    old.swap(m_slots);
    m_slots.assign(old.size() * 2, 0);
    m_mask = m_slots.size() - 1;
    // Each line is hashed again because a slot keeps only the upper half of its hash, while the
    // position comes from the low bits.
    for (uint32_t i = 0; i < m_entries.size(); ++i) insertSlot(hashBytes(m_entries[i].line), i);
}

bool DistinctLines::add(std::string_view line) {
    // A line has no more characters than bytes: most lines need no counting.
    if (line.size() > size_t(m_longest))
        m_longest = std::max(m_longest, int32_t(characterCount(line, m_encoding)));
    const uint64_t hash = hashBytes(line);
    const uint64_t tag = hash & 0xFFFFFFFF00000000ull;
    size_t slot = hash & m_mask;
    // The probe ends because at least half the slots are empty whenever add begins.
    while (const uint64_t s = m_slots[slot]) {
        // The tag spares most reads of unequal lines; equal tags can still collide, so the bytes
        // decide.
        if ((s & 0xFFFFFFFF00000000ull) == tag) {
            Entry& e = m_entries[uint32_t(s) - 1];
            if (e.line == line) {
                ++e.count;
                return false;
            }
        }
        slot = (slot + 1) & m_mask;
    }
    const auto index = uint32_t(m_entries.size());
    m_entries.push_back({line, 1});
    m_slots[slot] = tag | (uint64_t(index) + 1);
    // With 16 slots the ninth distinct line doubles the table. The entry must already be stored,
    // since grow rebuilds the slots from the entries.
    if (m_entries.size() * 2 > m_slots.size()) grow();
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
    // The longest 64-bit value takes 20 characters with its sign, so the conversion cannot run out
    // of room.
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

// Appends without clearing what out holds. filterDuplicates computes the report's size from this
// exact layout, line, open, digits, close and two bytes, so both must change together.
void appendRepeatLine(std::string& out, const ReportPhrases& p, std::string_view line,
                      uint32_t count) {
    out.append(line).append(p.open);
    appendNumber(out, count);
    out.append(p.close).append("\r\n");
}

}  // namespace analysis
