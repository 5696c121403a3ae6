// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

#include "core/code_page.h"
#include "core/filter_choices.h"

namespace core {

// Simple case folding of one code point (Latin, Greek, Cyrillic and the rest of Unicode).
char32_t foldCase(char32_t codePoint);

// The bytes a line is compared by under the choices: its field, trimmed, spaces squeezed,
// case folded, composed and decomposed forms made one (canonical decomposition, marks in
// canonical order, which is equal exactly when the composed forms are). UTF-8 keys for UTF-8
// lines; Windows-1251 lines keep one byte per character.
class LineKey {
public:
    LineKey(const FilterChoices& choices, Encoding encoding);
    // The line itself or a piece of it, or else the key written to `out`.
    std::string_view of(std::string_view line, std::string& out);

private:
    std::string_view field(std::string_view line);
    void foldSingleByte(std::string& key) const;
    void unicodeKey(std::string_view in, std::string& out);

    FilterChoices m_choices;
    Encoding m_encoding;
    unsigned char m_foldTable[256];
    std::string m_field, m_spaced;
    std::u32string m_codes, m_parts;
};

}  // namespace core
