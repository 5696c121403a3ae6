// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/code_page.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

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

namespace utf8 {
namespace {

// Length of the well-formed UTF-8 sequence at p (its first byte 0x80 or above), or 0: no
// overlong forms, no surrogates, nothing above U+10FFFF, no sequence cut short.
size_t sequenceLength(const unsigned char* p, const unsigned char* end) {
    const unsigned char c = *p;
    unsigned char low = 0x80, high = 0xBF;
    size_t n;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (size_t(end - p) < n || p[1] < low || p[1] > high) return 0;
    for (size_t i = 2; i < n; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    return n;
}

}  // namespace

Encoding detectEncoding(std::string_view bytes) {
    if (bytes.starts_with(kByteOrderMark)) return Encoding::Utf8;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    bool multiByte = false;
    while (p < end) {
        // Sixteen bytes at a time while they are ASCII and two-byte characters (Cyrillic,
        // accented Latin), so a UTF-8 list is told from a Windows-1251 one faster than the
        // Windows-1251 one is converted.
        if (end - p >= 16) {
            const Utf8Block block = classifyUtf8(reinterpret_cast<const char*>(p));
            if (block == Utf8Block::NotUtf8) return Encoding::SingleByte;
            if (block != Utf8Block::Unknown) {
                multiByte = multiByte || block != Utf8Block::Ascii;
                p += block == Utf8Block::TwoByteLeadLast ? 15 : 16;
                continue;
            }
        }
        // Longer sequences and stray bytes: one sequence at a time, for sixteen bytes or so.
        for (const auto* stop = std::min(end, p + 16); p < stop;) {
            if (*p == 0) return multiByte ? Encoding::Utf8 : Encoding::SingleByte;
            if (*p < 0x80) {
                ++p;
                continue;
            }
            const size_t n = sequenceLength(p, end);
            if (n == 0) return Encoding::SingleByte;
            multiByte = true;
            p += n;
        }
    }
    return multiByte ? Encoding::Utf8 : Encoding::SingleByte;
}

}  // namespace utf8

}  // namespace core
