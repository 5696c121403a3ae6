// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/code_page.h"

namespace core {

// How the saved files are written. The default writes each pane as its list's file was: in its
// encoding, with its mark, with CR LF.
struct SaveChoices {
    enum class Target { AsList, Utf8, Utf8WithMark, Windows1251, Utf16Le, Utf16Be };
    Target encoding = Target::AsList;
    bool lfBreaks = false;

    bool isDefault() const { return *this == SaveChoices(); }
    bool operator==(const SaveChoices&) const = default;
    // The file encoding a pane whose list had `list` is saved in.
    FileEncoding fileEncoding(FileEncoding list) const;
};

// A character the chosen encoding cannot hold: the first one, by line (from 1) and code point
// (or utf8::kStray for a byte that belongs to no character).
struct Unencodable {
    uint64_t line = 0;
    char32_t codePoint = 0;
};

// The bytes of a saved file for a pane's text held in `held` (every break CR LF) whose list's
// file was `list`: the mark (none for an empty text), the characters, the chosen breaks.
// False, with `bad` set and nothing in `out`, when Windows-1251 lacks one of its characters.
bool savedBytes(std::string_view text, Encoding held, FileEncoding list, const SaveChoices& choices,
                std::string& out, Unencodable& bad);

}  // namespace core
