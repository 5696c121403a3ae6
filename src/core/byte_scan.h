// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// The sixteen-byte scans over text: line breaks, UTF-8 characters, the UTF-8 test. Every scan
// is written once over a block of sixteen bytes that has two forms, plain C++ and SSE2; the
// tests run both forms on the same bytes. Masks have bit i for byte i.
namespace core {

// Bits set in a 16-bit mask, in a few operations: without a popcount instruction in the
// baseline, std::popcount is a library call.
inline unsigned bitCount16(unsigned x) {
    x -= (x >> 1) & 0x5555u;
    x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
    x = (x + (x >> 4)) & 0x0F0Fu;
    return (x + (x >> 8)) & 0x1Fu;
}

class ScalarBlock {
public:
    static constexpr bool kVector = false;
    static ScalarBlock load(const char* p) {
        ScalarBlock x;
        std::memcpy(x.m_bytes, p, 16);
        return x;
    }
    unsigned equal(char c) const {
        return where([c](signed char b) { return b == static_cast<signed char>(c); });
    }
    // Bytes below or above c, taken as signed: 0x80-0xFF lie below 0x00-0x7F.
    unsigned below(signed char c) const {
        return where([c](signed char b) { return b < c; });
    }
    unsigned above(signed char c) const {
        return where([c](signed char b) { return b > c; });
    }
    // Bytes of 0x80 and above.
    unsigned high() const { return below(0); }
    // The first n bytes, the rest zero.
    ScalarBlock first(int n) const {
        ScalarBlock x{};
        std::memcpy(x.m_bytes, m_bytes, size_t(n));
        return x;
    }
    uint64_t low64() const { return word(0); }
    uint64_t high64() const { return word(8); }

private:
    template <class Test>
    unsigned where(Test test) const {
        unsigned mask = 0;
        for (int i = 0; i < 16; ++i)
            if (test(m_bytes[i])) mask |= 1u << i;
        return mask;
    }
    uint64_t word(int at) const {
        uint64_t v;
        std::memcpy(&v, m_bytes + at, 8);
        return v;
    }

    signed char m_bytes[16] = {};
};

#if defined(__SSE2__)
class VectorBlock {
public:
    static constexpr bool kVector = true;
    static VectorBlock load(const char* p) {
        return VectorBlock(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    unsigned equal(char c) const { return mask(_mm_cmpeq_epi8(m_v, _mm_set1_epi8(c))); }
    unsigned below(signed char c) const { return mask(_mm_cmplt_epi8(m_v, _mm_set1_epi8(c))); }
    unsigned above(signed char c) const { return mask(_mm_cmpgt_epi8(m_v, _mm_set1_epi8(c))); }
    unsigned high() const { return mask(m_v); }
    VectorBlock first(int n) const {
        const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        return VectorBlock(_mm_and_si128(m_v, _mm_cmpgt_epi8(_mm_set1_epi8(char(n)), index)));
    }
    uint64_t low64() const { return uint64_t(_mm_cvtsi128_si64(m_v)); }
    uint64_t high64() const { return uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(m_v, m_v))); }

private:
    explicit VectorBlock(__m128i v) : m_v(v) {}
    static unsigned mask(__m128i v) { return unsigned(_mm_movemask_epi8(v)); }

    __m128i m_v;
};
using Block = VectorBlock;
#else
using Block = ScalarBlock;
#endif

// The first CR or LF in [p, end), or end.
template <class B = Block>
const char* findBreak(const char* p, const char* end) {
    while (end - p >= 16) {
        const B v = B::load(p);
        if (const unsigned found = v.equal('\r') | v.equal('\n'))
            return p + std::countr_zero(found);
        p += 16;
    }
    while (p < end && *p != '\r' && *p != '\n') ++p;
    return p;
}

// The last CR or LF in [begin, end), or nullptr.
template <class B = Block>
const char* findBreakBack(const char* begin, const char* end) {
    while (end - begin >= 16) {
        const B v = B::load(end - 16);
        if (const unsigned found = v.equal('\r') | v.equal('\n'))
            return end - 16 + (31 - std::countl_zero(found));
        end -= 16;
    }
    while (end > begin)
        if (*--end == '\r' || *end == '\n') return end;
    return nullptr;
}

inline unsigned bitCount64(uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555u;
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return unsigned((x * 0x0101010101010101u) >> 56);
}

// The line breaks of a text: CRs without an LF after them, LFs without a CR before them, and
// all LFs. Making every break CR LF adds a byte for each lone one, and gives lineFeeds +
// loneCr LFs.
struct BreakCounts {
    uint64_t loneCr = 0, loneLf = 0, lineFeeds = 0;
    uint64_t growth() const { return loneCr + loneLf; }
};

template <class B = Block>
BreakCounts countBreaks(std::string_view text) {
    const char* p = text.data();
    const size_t n = text.size();
    BreakCounts counts;
    const auto one = [&](size_t k) {
        if (p[k] == '\r') counts.loneCr += k + 1 == n || p[k + 1] != '\n';
        if (p[k] != '\n') return;
        ++counts.lineFeeds;
        counts.loneLf += k == 0 || p[k - 1] != '\r';
    };
    size_t i = 0;
    if (n >= 66) {
        one(0);
        // Sixty-four bytes at a time, from the second: each byte's mask bit is held against
        // its neighbours' by a shift, the bytes at either edge looked at alone.
        for (i = 1; i + 65 <= n; i += 64) {
            uint64_t cr = 0, lf = 0;
            for (int b = 0; b < 4; ++b) {
                const B v = B::load(p + i + 16 * b);
                cr |= uint64_t(v.equal('\r')) << (16 * b);
                lf |= uint64_t(v.equal('\n')) << (16 * b);
            }
            if (!lf && !cr) continue;
            counts.lineFeeds += bitCount64(lf);
            const uint64_t lfAfter = (lf >> 1) | (uint64_t(p[i + 64] == '\n') << 63);
            const uint64_t crBefore = (cr << 1) | uint64_t(p[i - 1] == '\r');
            if (cr & ~lfAfter) counts.loneCr += bitCount64(cr & ~lfAfter);
            if (lf & ~crBefore) counts.loneLf += bitCount64(lf & ~crBefore);
        }
    }
    for (; i < n; ++i) one(i);
    return counts;
}

// Makes every line break (CR LF, CR alone, LF alone) of the n bytes at p CR LF in place; the
// room after them holds the `growth` more that takes (countBreaks). Worked from the end, so
// each byte moves once. `lineStart` is told where each line after a break it wrote starts,
// last first; returns the length of the front it left as it was (no lone break in it), whose
// breaks it did not tell.
template <class LineStart = void (*)(size_t)>
size_t spreadBreaks(
    char* p, size_t n, uint64_t growth, LineStart lineStart = [](size_t) {}) {
    size_t end = n;  // the bytes [0, end) are still where they were read
    while (growth > 0) {
        const size_t out = end + size_t(growth);
        const char* found = findBreakBack(p, p + end);
        if (!found) return end;  // no break left to widen: a growth that was wrong
        const size_t k = size_t(found - p), tail = end - k - 1;
        // Told before the writes below, which may cover the break itself.
        const bool pair = p[k] == '\n' && k > 0 && p[k - 1] == '\r';
        std::memmove(p + out - tail, p + k + 1, tail);
        p[out - tail - 2] = '\r';
        p[out - tail - 1] = '\n';
        lineStart(out - tail);
        end = pair ? k - 1 : k;
        if (!pair) --growth;
    }
    return end;
}

// Characters of UTF-8 text: every byte but a continuation byte (0x80-0xBF) starts one.
template <class B = Block>
size_t utf8Characters(std::string_view text) {
    const char* p = text.data();
    size_t left = text.size(), n = 0;
#if defined(__SSE2__)
    if constexpr (B::kVector) {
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
    }
#endif
    // Blocks with a narrow sum, which the compiler vectorises where it can.
    const auto* s = reinterpret_cast<const signed char*>(p);
    while (left > 0) {
        const size_t block = std::min<size_t>(left, 1 << 16);
        uint32_t sum = 0;
        for (size_t i = 0; i < block; ++i) sum += s[i] >= -64;
        n += sum;
        s += block;
        left -= block;
    }
    return n;
}

// Calls take(at, continuing) for every LF in the text, in order, with its place and the number
// of bytes continuing a UTF-8 character in the line it ends; returns that number for the text
// after the last LF.
template <class B = Block, class Take>
size_t forEachLineFeed(std::string_view text, Take take) {
    const char* p = text.data();
    size_t i = 0, continuing = 0;
    for (; i + 16 <= text.size(); i += 16) {
        const B v = B::load(p + i);
        unsigned breaks = v.equal('\n');
        // Continuation bytes, 0x80 to 0xBF, are the signed bytes below 0xC0.
        unsigned rest = v.below(static_cast<signed char>(0xC0));
        for (; breaks; breaks &= breaks - 1) {
            const int at = std::countr_zero(breaks);
            const unsigned through = (2u << at) - 1;
            take(i + size_t(at), continuing + size_t(bitCount16(rest & through)));
            rest &= ~through;
            continuing = 0;
        }
        continuing += size_t(bitCount16(rest));
    }
    for (; i < text.size(); ++i) {
        if (p[i] == '\n') {
            take(i, continuing);
            continuing = 0;
        } else {
            continuing += (static_cast<unsigned char>(p[i]) & 0xC0) == 0x80;
        }
    }
    return continuing;
}

// Calls take(commas) for every line of the text, in order, with the commas in it. Lines end at
// a CR, an LF, or a CR LF pair; an empty piece after the last break is no line.
template <class B = Block, class Take>
void forEachLineCommas(std::string_view text, Take take) {
    const char* p = text.data();
    const size_t n = text.size();
    uint64_t commas = 0;
    bool afterCr = false;  // an LF now is the second half of a CR LF
    size_t i = 0;
    // Sixty-four bytes at a time: a block of a list holds a line end or two, and a loop on
    // sixteen bytes mispredicted on every other one.
    for (; i + 64 <= n; i += 64) {
        uint64_t comma = 0, cr = 0, lf = 0;
        for (int b = 0; b < 4; ++b) {
            const B v = B::load(p + i + 16 * b);
            comma |= uint64_t(v.equal(',')) << (16 * b);
            cr |= uint64_t(v.equal('\r')) << (16 * b);
            lf |= uint64_t(v.equal('\n')) << (16 * b);
        }
        uint64_t ends = (cr | lf) & ~(lf & ((cr << 1) | uint64_t(afterCr)));
        afterCr = cr >> 63;
        if (comma == 0) {
            // Most lists: no comma to count, only lines to tell.
            for (; ends; ends &= ends - 1) {
                take(commas);
                commas = 0;
            }
            continue;
        }
        for (; ends; ends &= ends - 1) {
            const uint64_t before = (ends & (0 - ends)) - 1;
            take(commas + bitCount64(comma & before));
            comma &= ~before;
            commas = 0;
        }
        commas += bitCount64(comma);
    }
    for (; i < n; ++i) {
        const char c = p[i];
        if (c == '\n' && afterCr) {
            afterCr = false;
            continue;
        }
        afterCr = c == '\r';
        if (c == '\r' || c == '\n') {
            take(commas);
            commas = 0;
        } else {
            commas += c == ',';
        }
    }
    if (n > 0 && p[n - 1] != '\r' && p[n - 1] != '\n') take(commas);
}

// What sixteen bytes tell at once of whether a text is UTF-8.
enum class Utf8Block {
    Ascii,            // ASCII without a NUL
    TwoByte,          // ASCII and two-byte characters (Cyrillic, accented Latin), each whole
    TwoByteLeadLast,  // the same, but the last byte leads a character the next bytes go on
    NotUtf8,          // a lead of two bytes or a continuation out of place
    Unknown,          // a NUL, longer characters or other bytes: look byte by byte
};

template <class B = Block>
Utf8Block classifyUtf8(const char* p) {
    const B x = B::load(p);
    // A NUL, where the text ends, is left to the byte-wise steps.
    if (x.equal(0)) return Utf8Block::Unknown;
    const unsigned high = x.high();
    if (high == 0) return Utf8Block::Ascii;
    // As signed bytes: continuations 80..BF are below -64, two-byte leads C2..DF lie between
    // -63 and -32.
    const unsigned continuation = x.below(-64);
    const unsigned lead = x.above(-63) & x.below(-32);
    if ((continuation | lead) != high) return Utf8Block::Unknown;
    // Every continuation right after a lead and every lead before one; a lead in the last
    // place is taken up again with the next sixteen.
    if (((lead << 1) & 0xFFFF) != continuation) return Utf8Block::NotUtf8;
    return (lead & 0x8000) ? Utf8Block::TwoByteLeadLast : Utf8Block::TwoByte;
}

}  // namespace core
