// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/code_page.h"

namespace core {

// A piece of text a find looks for in a pane's bytes, held as the pane holds its text
// (Windows-1251 or UTF-8, breaks CR LF), without copying the text. Line breaks of the pattern
// (LF, CR or CR LF) stand for the pane's CR LF, so no match begins or ends inside a break.
// Without matchCase, letters compare by simple case folding.
class TextFinder {
public:
    struct Match {
        uint64_t start, end;
        bool operator==(const Match&) const = default;
    };

    // `pattern` is UTF-8, as the user typed it; `held` is how the text spells characters.
    TextFinder(std::string_view pattern, Encoding held, bool matchCase);

    // Nothing to look for: an empty pattern, or one the text's code page cannot hold.
    bool empty() const { return m_never; }

    // The first match that starts in [from, to); to is clamped to the text.
    std::optional<Match> next(std::string_view text, uint64_t from, uint64_t to = UINT64_MAX) const;
    // The last match that ends at or before `before`.
    std::optional<Match> previous(std::string_view text, uint64_t before) const;

private:
    // Where a match starting at p ends, or nullopt.
    std::optional<uint64_t> matchAt(std::string_view text, uint64_t p) const;
    bool allowed(std::string_view text, Match m) const;

    bool m_matchCase;
    bool m_never = false;
    // The pattern in the text's bytes; folded bytes for Windows-1251 without matchCase.
    std::string m_bytes;
    // UTF-8 without matchCase: the folded code points; a byte of no character stands as
    // kStrayBase + byte.
    std::u32string m_folded;
    // The first character's forms in the text's bytes, and the bytes they open with.
    std::vector<std::string> m_anchors;
    std::array<bool, 256> m_lead{};
    unsigned char m_fold[256];
};

// A find's step: the next (or previous) match from a place, going round the text's end once.
struct FoundMatch {
    TextFinder::Match match;
    bool wrapped;
};
std::optional<FoundMatch> findForward(const TextFinder& finder, std::string_view text,
                                      uint64_t from);
std::optional<FoundMatch> findBackward(const TextFinder& finder, std::string_view text,
                                       uint64_t before);

// Counts a text's matches in steps of a bounded number of bytes, as a find shows "3 из 17"
// without holding the window up: matches follow one another without overlapping, as the
// steps of a find do from the text's start.
class MatchCount {
public:
    // `current` is the start of the match being shown.
    explicit MatchCount(uint64_t current) : m_current(current) {}
    // Counts on through at most `bytes` more of the text; true once the whole text is counted.
    bool step(const TextFinder& finder, std::string_view text, uint64_t bytes);
    uint64_t total() const { return m_total; }
    // The number of the shown match, from 1 (0 when it is not among the counted ones).
    uint64_t index() const { return m_index; }

private:
    uint64_t m_current;
    uint64_t m_pos = 0;
    uint64_t m_total = 0, m_index = 0;
};

}  // namespace core
