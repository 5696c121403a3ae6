// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace core {

// The bytes a pane holds: Windows-1251, one byte each, or UTF-8.
enum class Encoding { SingleByte, Utf8 };

// How a list's file holds its text, which a save writes again. A Windows-1251 file is held in
// a Windows-1251 pane; UTF-8 and UTF-16 files in a UTF-8 pane.
enum class FileEncoding { SingleByte, Utf8, Utf8WithMark, Utf16Le, Utf16Be };

constexpr bool isUtf16(FileEncoding file) {
    return file == FileEncoding::Utf16Le || file == FileEncoding::Utf16Be;
}

constexpr Encoding paneEncoding(FileEncoding file) {
    return file == FileEncoding::SingleByte ? Encoding::SingleByte : Encoding::Utf8;
}

// UTF-8 with the mark or without, or Windows-1251.
constexpr FileEncoding fileEncodingOf(Encoding encoding, bool byteOrderMark) {
    return encoding == Encoding::SingleByte ? FileEncoding::SingleByte
           : byteOrderMark                  ? FileEncoding::Utf8WithMark
                                            : FileEncoding::Utf8;
}

// The byte-order mark that opens a file of that encoding; empty for none.
std::string_view byteOrderMark(FileEncoding file);

// The encoding a file's first bytes name by their byte-order mark: UTF-8 (EF BB BF), UTF-16
// little-endian (FF FE) or big-endian (FE FF); SingleByte when they name none.
FileEncoding markedEncoding(std::string_view start);

namespace utf8 {

// May open a UTF-8 file; it is no part of the text.
inline constexpr std::string_view kByteOrderMark{"\xEF\xBB\xBF", 3};

// A list is read as UTF-8 when its well-formed multi-byte characters far outnumber the bytes
// that belong to no character: none of those, and at least one character; or at least
// kPerInvalid characters for each such byte and at least kFewest in all. Windows-1251 Cyrillic
// is practically never taken: its lower-case letters (E0-FF) lead sequences that the next
// letter breaks, so nearly every letter is a stray byte.
inline constexpr uint64_t kPerInvalid = 8;
inline constexpr uint64_t kFewest = 16;

struct Tally {
    uint64_t multiByte = 0;  // well-formed characters of two to four bytes
    uint64_t invalid = 0;    // bytes that belong to no well-formed character
    bool isUtf8() const {
        return invalid == 0 ? multiByte > 0
                            : multiByte >= kFewest && multiByte / kPerInvalid >= invalid;
    }
};

// Adds the bytes to the tally. With `last` false, a character cut at the end is left
// uncounted: returns the number of bytes taken, all but those.
size_t tally(std::string_view bytes, Tally& counts, bool last);

// The file encoding the whole file's bytes say: a byte-order mark, else UTF-8 or Windows-1251
// by the tally of all of them (a NUL is a character like any other).
FileEncoding detectFileEncoding(std::string_view bytes);
// The bytes a pane holds for that file.
Encoding detectEncoding(std::string_view bytes);

// What a pane's UTF-8 holds at p (p < end), as one character: a well-formed sequence; the
// three-byte form of a surrogate (ED A0-BF xx), a lone one kept from a UTF-16 file; or the
// form of the code kOddByte + b, the odd final byte b of a UTF-16 file. Any other byte stands
// alone, with the code point kStray.
struct Unit {
    char32_t codePoint;
    size_t length;
};
inline constexpr char32_t kOddByte = 0x110000;
inline constexpr char32_t kStray = 0xFFFFFFFF;
Unit unitAt(const unsigned char* p, const unsigned char* end);

// The length of the well-formed sequence at p (its first byte 0x80 or above), or 0: no overlong
// forms, no surrogates, nothing above U+10FFFF, no sequence cut short. Then its code point.
// Inline, as the panes decode with them character by character.
inline size_t sequenceLength(const unsigned char* p, const unsigned char* end) {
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

inline char32_t codePointOf(const unsigned char* p, size_t n) {
    if (n == 2) return char32_t(p[0] & 0x1F) << 6 | (p[1] & 0x3F);
    if (n == 3) return char32_t(p[0] & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    return char32_t(p[0] & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 |
           (p[3] & 0x3F);
}

// As unitAt, for well-formed sequences alone: every other byte stands alone, as kStray.
inline Unit scalarAt(const unsigned char* p, const unsigned char* end) {
    if (*p < 0x80) return {*p, 1};
    if (const size_t n = sequenceLength(p, end)) return {codePointOf(p, n), n};
    return {kStray, 1};
}

// Appends the UTF-8 form of a code point (surrogates and the odd-byte codes included).
void append(std::string& out, char32_t codePoint);
// Writes it at o; returns the bytes written (1 to 4).
size_t put(char* o, char32_t codePoint);

}  // namespace utf8

// Windows-1251, the single-byte code page of the program's texts. Every byte maps to one
// Unicode character (0x98, unassigned in the code page, maps to U+0098), so text that goes
// through UTF-8 for display comes back byte for byte.
namespace cp1251 {

// Unicode code point of a code-page byte.
char32_t toUnicode(unsigned char byte);

// Code-page byte of a code point, or -1 when the code page has no such character.
int fromUnicode(char32_t codePoint);

std::string toUtf8(std::string_view bytes);

// UTF-8 form of one code-page byte (one to three bytes).
std::string_view utf8Of(unsigned char byte);

// Characters the code page lacks, and malformed UTF-8, become '?'.
std::string fromUtf8(std::string_view utf8);

// True when every character of the UTF-8 text exists in the code page.
bool representable(std::string_view utf8);

}  // namespace cp1251

}  // namespace core
