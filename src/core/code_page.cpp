// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/code_page.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "core/byte_scan.h"

namespace core {

namespace cp1251 {
namespace {

constexpr std::array<char16_t, 64> kHigh80 = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

constexpr char32_t kMaxMapped = 0x2122;

struct Tables {
    // UTF-8 form of every byte: length in [0], bytes after it.
    std::array<std::array<char, 4>, 256> utf8{};
    std::array<int16_t, kMaxMapped + 1> reverse{};

    Tables() {
        reverse.fill(-1);
        for (int b = 0; b < 256; ++b) {
            char32_t cp = codePoint(b);
            reverse[cp] = int16_t(b);
            auto& u = utf8[b];
            if (cp < 0x80) {
                u = {1, char(cp), 0, 0};
            } else if (cp < 0x800) {
                u = {2, char(0xC0 | (cp >> 6)), char(0x80 | (cp & 0x3F)), 0};
            } else {
                u = {3, char(0xE0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3F)),
                     char(0x80 | (cp & 0x3F))};
            }
        }
    }

    static char32_t codePoint(int b) {
        if (b < 0x80) return char32_t(b);
        if (b >= 0xC0) return char32_t(0x0410 + (b - 0xC0));
        return kHigh80[b - 0x80];
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

// Decodes one UTF-8 sequence at p (p < end); returns the code point or U+FFFD and advances p.
char32_t decode(const unsigned char*& p, const unsigned char* end) {
    unsigned char c = *p++;
    if (c < 0x80) return c;
    int extra;
    char32_t cp;
    if ((c & 0xE0) == 0xC0) {
        extra = 1;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        cp = c & 0x07;
    } else {
        return 0xFFFD;
    }
    for (int i = 0; i < extra; ++i) {
        if (p == end || (*p & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (*p++ & 0x3F);
    }
    return cp;
}

}  // namespace

char32_t toUnicode(unsigned char byte) {
    return Tables::codePoint(byte);
}

int fromUnicode(char32_t codePoint) {
    return codePoint <= kMaxMapped ? tables().reverse[codePoint] : -1;
}

std::string_view utf8Of(unsigned char byte) {
    const auto& u = tables().utf8[byte];
    return {u.data() + 1, size_t(u[0])};
}

std::string toUtf8(std::string_view bytes) {
    const auto& t = tables();
    std::string out;
    out.resize(bytes.size() * 3);
    char* o = out.data();
    for (unsigned char b : bytes) {
        if (b < 0x80) {
            *o++ = char(b);
        } else {
            const auto& u = t.utf8[b];
            for (int i = 1; i <= u[0]; ++i) *o++ = u[i];
        }
    }
    out.resize(size_t(o - out.data()));
    return out;
}

std::string fromUtf8(std::string_view utf8) {
    const auto& t = tables();
    std::string out;
    out.resize(utf8.size());
    char* o = out.data();
    auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    auto* end = p + utf8.size();
    while (p < end) {
        if (*p < 0x80) {
            *o++ = char(*p++);
            continue;
        }
        char32_t cp = decode(p, end);
        int b = cp <= kMaxMapped ? t.reverse[cp] : -1;
        *o++ = b < 0 ? '?' : char(b);
    }
    out.resize(size_t(o - out.data()));
    return out;
}

bool representable(std::string_view utf8) {
    auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    auto* end = p + utf8.size();
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        if (fromUnicode(decode(p, end)) < 0) return false;
    }
    return true;
}

}  // namespace cp1251

std::string_view byteOrderMark(FileEncoding file) {
    switch (file) {
        case FileEncoding::Utf8WithMark:
            return utf8::kByteOrderMark;
        case FileEncoding::Utf16Le:
            return {"\xFF\xFE", 2};
        case FileEncoding::Utf16Be:
            return {"\xFE\xFF", 2};
        default:
            return {};
    }
}

FileEncoding markedEncoding(std::string_view start) {
    for (FileEncoding e :
         {FileEncoding::Utf8WithMark, FileEncoding::Utf16Le, FileEncoding::Utf16Be})
        if (start.starts_with(byteOrderMark(e))) return e;
    return FileEncoding::SingleByte;
}

namespace utf8 {
namespace {

// True when the bytes from p to the end are the start of a well-formed sequence that the end
// cut short.
bool cutShort(const unsigned char* p, const unsigned char* end) {
    const unsigned char c = *p;
    const size_t n = c >= 0xC2 && c <= 0xDF   ? 2
                     : c >= 0xE0 && c <= 0xEF ? 3
                     : c >= 0xF0 && c <= 0xF4 ? 4
                                              : 0;
    const auto have = size_t(end - p);
    if (n == 0 || have >= n) return false;
    if (have >= 2) {
        const unsigned char low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
        if (p[1] < low || p[1] > high) return false;
    }
    return have < 3 || (p[2] & 0xC0) == 0x80;
}

#if defined(__SSE2__)
bool hasWideVectors() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    return has;
}

// The sixteen-byte fast ways of tally below, thirty-two bytes at a time, for as long as they
// are ASCII or two-byte characters each whole: where it stops, the sixteen-byte steps go on.
__attribute__((target("avx2,popcnt"))) const unsigned char* wholeTwoByteRuns(
    const unsigned char* p, const unsigned char* end, uint64_t& multiByte) {
    const __m256i belowLead = _mm256_set1_epi8(-63), aboveLead = _mm256_set1_epi8(-32),
                  lastContinuation = _mm256_set1_epi8(-64);
    while (end - p >= 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const auto high = uint32_t(_mm256_movemask_epi8(x));
        if (high == 0) {
            p += 32;
            continue;
        }
        // As signed bytes: continuations 80..BF are below -64, two-byte leads C2..DF lie
        // between -63 and -32.
        const auto continuation =
            uint32_t(_mm256_movemask_epi8(_mm256_cmpgt_epi8(lastContinuation, x)));
        const auto lead = uint32_t(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpgt_epi8(x, belowLead), _mm256_cmpgt_epi8(aboveLead, x))));
        if ((continuation | lead) != high || (lead << 1) != continuation) break;
        // A lead in the last place is taken up again with the next bytes.
        multiByte += unsigned(__builtin_popcount(lead & 0x7FFFFFFFu));
        p += lead >> 31 ? 31 : 32;
    }
    return p;
}
#endif

}  // namespace

size_t tally(std::string_view bytes, Tally& counts, bool last) {
    const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* p = begin;
    const auto* const end = p + bytes.size();
#if defined(__SSE2__)
    const bool wide = hasWideVectors();
#endif
    while (p < end) {
#if defined(__SSE2__)
        if (wide) {
            p = wholeTwoByteRuns(p, end, counts.multiByte);
            if (p == end) break;
        }
#endif
        // Sixteen bytes at a time while they are ASCII, two-byte characters (Cyrillic,
        // accented Latin) or high bytes with no continuation byte among them (Windows-1251
        // letters), so telling the encoding costs less than converting the text.
        if (end - p >= 16) {
            const Block x = Block::load(reinterpret_cast<const char*>(p));
            const unsigned high = x.high();
            if (high == 0) {
                p += 16;
                continue;
            }
            // As signed bytes: continuations 80..BF are below -64, two-byte leads C2..DF lie
            // between -63 and -32.
            const unsigned continuation = x.below(-64);
            const unsigned lead = x.above(-63) & x.below(-32);
            // A lead in the last place is taken up again with the next sixteen.
            const bool leadLast = p[15] >= 0xC2 && p[15] <= 0xF4;
            if ((continuation | lead) == high && ((lead << 1) & 0xFFFF) == continuation) {
                counts.multiByte += bitCount16(lead & 0x7FFF);
                p += leadLast ? 15 : 16;
                continue;
            }
            if (continuation == 0) {
                // No high byte has a continuation after it: every one is stray.
                counts.invalid += bitCount16(leadLast ? high & 0x7FFF : high);
                p += leadLast ? 15 : 16;
                continue;
            }
        }
        // Longer sequences and stray bytes: one sequence at a time, for sixteen bytes or so.
        for (const auto* stop = std::min(end, p + 16); p < stop;) {
            if (*p < 0x80) {
                ++p;
                continue;
            }
            if (const size_t n = sequenceLength(p, end)) {
                ++counts.multiByte;
                p += n;
                continue;
            }
            if (!last && cutShort(p, end)) return size_t(p - begin);
            ++counts.invalid;
            ++p;
        }
    }
    return bytes.size();
}

FileEncoding detectFileEncoding(std::string_view bytes) {
    if (const FileEncoding marked = markedEncoding(bytes); marked != FileEncoding::SingleByte)
        return marked;
    Tally counts;
    tally(bytes, counts, true);
    return counts.isUtf8() ? FileEncoding::Utf8 : FileEncoding::SingleByte;
}

Encoding detectEncoding(std::string_view bytes) {
    return paneEncoding(detectFileEncoding(bytes));
}

Unit unitAt(const unsigned char* p, const unsigned char* end) {
    if (const Unit unit = scalarAt(p, end); unit.codePoint != kStray) return unit;
    const unsigned char c = *p;
    const auto have = size_t(end - p);
    const auto continues = [&](size_t i) { return have > i && (p[i] & 0xC0) == 0x80; };
    if (c == 0xED && continues(1) && p[1] >= 0xA0 && continues(2)) return {codePointOf(p, 3), 3};
    if (c == 0xF4 && have >= 4 && p[1] == 0x90 && p[2] >= 0x80 && p[2] <= 0x83 && continues(3))
        return {codePointOf(p, 4), 4};
    return {kStray, 1};
}

size_t put(char* o, char32_t u) {
    if (u < 0x80) {
        o[0] = char(u);
        return 1;
    }
    if (u < 0x800) {
        o[0] = char(0xC0 | (u >> 6));
        o[1] = char(0x80 | (u & 0x3F));
        return 2;
    }
    if (u < 0x10000) {
        o[0] = char(0xE0 | (u >> 12));
        o[1] = char(0x80 | ((u >> 6) & 0x3F));
        o[2] = char(0x80 | (u & 0x3F));
        return 3;
    }
    o[0] = char(0xF0 | (u >> 18));
    o[1] = char(0x80 | ((u >> 12) & 0x3F));
    o[2] = char(0x80 | ((u >> 6) & 0x3F));
    o[3] = char(0x80 | (u & 0x3F));
    return 4;
}

void append(std::string& out, char32_t codePoint) {
    char bytes[4];
    out.append(bytes, put(bytes, codePoint));
}

}  // namespace utf8

}  // namespace core
