// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace core {

// How a list's bytes stand for its characters: Windows-1251, one byte each, or UTF-8.
enum class Encoding { SingleByte, Utf8 };

namespace utf8 {

// May open a UTF-8 file; it is no part of the text.
inline constexpr std::string_view kByteOrderMark{"\xEF\xBB\xBF", 3};

// UTF-8 when the bytes begin with the byte-order mark, or when they are valid UTF-8 up to the
// first NUL (where a pane's text ends) and hold at least one multi-byte character; Windows-1251
// otherwise. Windows-1251 Cyrillic is practically never valid UTF-8, and plain ASCII reads the
// same either way.
Encoding detectEncoding(std::string_view bytes);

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
