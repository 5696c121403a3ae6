// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace core {

// A character's Grapheme_Cluster_Break class; scripts/gen-grapheme-tables writes them in this
// order.
enum class GraphemeBreak : uint8_t {
    Other,
    CR,
    LF,
    Control,
    Extend,
    ZWJ,
    RegionalIndicator,
    Prepend,
    SpacingMark,
    L,
    V,
    T,
    LV,
    LVT
};

// What a character is in a conjunct of the scripts that hold theirs together (Devanagari,
// Bengali, Gujarati, Oriya, Telugu, Malayalam): a consonant, a virama, or another mark (a
// combining mark or a ZWJ) that may stand beside the virama.
enum class ConjunctPart : uint8_t { None, Consonant, Virama, Mark };

struct GraphemeProperty {
    GraphemeBreak cls;
    bool pictographic;  // Extended_Pictographic
    ConjunctPart conjunct;
};
GraphemeProperty graphemeProperty(char32_t u);

// The extended grapheme cluster boundaries of `text`, as indexes into it, 0 and its size among
// them; `text` is taken to begin at a boundary. A conjunct (consonant, virama, consonant) stays
// whole, as ICU 72 keeps it: it is drawn as one glyph.
std::vector<size_t> graphemeBoundaries(std::u32string_view text);

}  // namespace core
