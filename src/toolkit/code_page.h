// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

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

// Number of characters of a UTF-8 text that holds code-page characters only.
size_t utf8Length(std::string_view utf8);

}  // namespace cp1251
