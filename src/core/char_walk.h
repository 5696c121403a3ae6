// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/byte_scan.h"
#include "core/code_page.h"
#include "core/text_buffer.h"

namespace core {

// One character of a text's bytes: its code point and length. An invalid UTF-8 byte is a
// character of its own, read as U+FFFD and kept as it is.
struct Ch {
    char32_t u;
    uint32_t len;
};

inline bool continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

inline Ch decodeUtf8(const unsigned char* p, const unsigned char* end) {
    if (*p < 0x80) return {*p, 1};
    const utf8::Unit unit = utf8::scalarAt(p, end);
    if (unit.codePoint == utf8::kStray) return {0xFFFD, 1};
    return {unit.codePoint, uint32_t(unit.length)};
}

inline Ch decode(const unsigned char* p, const unsigned char* end, Encoding encoding) {
    if (encoding == Encoding::SingleByte) return {cp1251::toUnicode(*p), 1};
    return decodeUtf8(p, end);
}

// Hands the text [from, to) over in pieces copied out, so a line of megabytes is never copied
// whole: read(p, stop, end, at) reads the characters that begin in [p, stop), at position at
// onwards (one cut at stop is whole before end), and returns where it got to; short of stop
// ends the walk.
template <class Read>
void forEachPiece(const TextBuffer& buf, uint64_t from, uint64_t to, Read read) {
    constexpr uint64_t kPiece = 16 * 1024;
    unsigned char piece[kPiece + 4];
    for (uint64_t at = from; at < to;) {
        const uint64_t n = std::min(kPiece, to - at);
        const uint64_t avail = std::min(n + 3, to - at);
        buf.copy(at, at + avail, reinterpret_cast<char*>(piece));
        const unsigned char* const got = read(piece, piece + n, piece + avail, at);
        if (got < piece + n) return;
        at += uint64_t(got - piece);
    }
}

// Reads the text [from, to) character by character. `f(pos, ch)` returns false to stop.
template <class F>
void forEachChar(const TextBuffer& buf, Encoding encoding, uint64_t from, uint64_t to, F f) {
    forEachPiece(buf, from, to,
                 [&](const unsigned char* p, const unsigned char* stop, const unsigned char* end,
                     uint64_t at) {
                     const unsigned char* const first = p;
                     while (p < stop) {
                         const Ch ch = decode(p, end, encoding);
                         if (!f(at + uint64_t(p - first), ch)) return first;
                         p += ch.len;
                     }
                     return p;
                 });
}

}  // namespace core
