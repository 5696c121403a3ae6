// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/find_text.h"

#include <algorithm>
#include <cstring>

#include "core/byte_scan.h"
#include "core/line_key.h"
#include "core/unicode_tables.h"

namespace core {
namespace {

// Finds a pattern in a byte text, forwards, backwards or in bounded counting steps. The
// constructor turns the pattern into the text's own spelling, as bytes or as folded code points,
// and lists the byte forms its first character may take. next() and previous() pick candidate
// starts by those forms and let matchAt() decide; only an exact forward search goes straight to
// memmem. findForward(), findBackward() and MatchCount build on these searches and keep no copy of
// the text, so the caller passes it in again.
constexpr char32_t kStrayBase = 0x200000;
// Up to this many forms of a first character are looked for with the C library.
constexpr size_t kFewAnchors = 3;

// The buffer gets its final size first, the text is copied to its front, and spreadBreaks() then
// widens the breaks in place: "a\nb" grows by 1 byte to "a\r\nb".
std::string withCrLf(std::string_view text) {
    const uint64_t growth = countBreaks(text).growth();
    std::string out(text.size() + growth, '\0');
    std::memcpy(out.data(), text.data(), text.size());
    spreadBreaks(out.data(), text.size(), growth);
    return out;
}

const unsigned char* bytesOf(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

TextFinder::TextFinder(std::string_view pattern, Encoding held, bool matchCase)
    : m_matchCase(matchCase) {
    // Each byte goes to Unicode, is folded and comes back. Where the code page has no place for
    // the folded letter, the byte stands for itself.
    for (int b = 0; b < 256; ++b) {
        const int folded = cp1251::fromUnicode(foldCase(cp1251::toUnicode(uint8_t(b))));
        m_fold[b] = uint8_t(folded < 0 ? b : folded);
    }
    const std::string utf8 = withCrLf(pattern);
    const unsigned char* p = bytesOf(utf8);
    const unsigned char* const end = p + utf8.size();
    if (held == Encoding::SingleByte) {
        for (; p < end && !m_never;) {
            const utf8::Unit unit = utf8::scalarAt(p, end);
            p += unit.length;
            int byte = unit.codePoint == utf8::kStray ? -1 : cp1251::fromUnicode(unit.codePoint);
            // A letter the code page lacks may still fold to one it has.
            if (byte < 0 && !matchCase && unit.codePoint != utf8::kStray)
                byte = cp1251::fromUnicode(foldCase(unit.codePoint));
            if (byte < 0)
                m_never = true;
            else
                m_bytes += char(matchCase ? uint8_t(byte) : m_fold[byte]);
        }
    } else if (matchCase) {
        m_bytes = utf8;
    } else {
        while (p < end) {
            const utf8::Unit unit = utf8::scalarAt(p, end);
            // Code points end at 0x10FFFF, so a stray byte 0xE9, held as 0x2000E9, can equal only
            // the same stray byte and no character. *p has to be read before p moves on.
            m_folded += unit.codePoint == utf8::kStray ? kStrayBase + *p : foldCase(unit.codePoint);
            p += unit.length;
        }
    }
    if (m_bytes.empty() && m_folded.empty()) m_never = true;
    // No anchors are made in this case, so next() and previous() test m_never before they use
    // them.
    if (m_never) return;

    // Every form the first character may take in the text: its bytes.
    if (!m_folded.empty()) {
        const char32_t first = m_folded[0];
        if (first >= kStrayBase) {
            m_anchors.emplace_back(1, char(first - kStrayBase));
        } else {
            char buffer[4];
            // Forms may differ in length. A pattern that starts with "K" folds to k (1 byte), and
            // simple folding also brings K (1 byte) and the Kelvin sign U+212A (3 bytes) there:
            // three forms.
            m_anchors.emplace_back(buffer, utf8::put(buffer, first));
            for (size_t i = 0; i < unicode::tables::kFoldCount; ++i)
                if (unicode::tables::kFolds[i].value == first)
                    m_anchors.emplace_back(buffer,
                                           utf8::put(buffer, unicode::tables::kFolds[i].codePoint));
        }
    } else if (m_matchCase) {
        m_anchors.emplace_back(1, m_bytes[0]);
    } else {
        for (int b = 0; b < 256; ++b)
            if (m_fold[b] == uint8_t(m_bytes[0])) m_anchors.emplace_back(1, char(b));
    }
    for (const std::string& anchor : m_anchors) m_lead[uint8_t(anchor[0])] = true;
}

// p must not lie past the text's end, as text.size() - p is unsigned. The end is returned because
// the pattern's length does not tell it: under folding, a typed "k" may match the 3 bytes of the
// Kelvin sign.
std::optional<uint64_t> TextFinder::matchAt(std::string_view text, uint64_t p) const {
    const unsigned char* const s = bytesOf(text);
    if (!m_folded.empty()) {
        const unsigned char* q = s + p;
        const unsigned char* const end = s + text.size();
        for (const char32_t want : m_folded) {
            if (q >= end) return std::nullopt;
            const utf8::Unit unit = utf8::scalarAt(q, end);
            const char32_t got =
                unit.codePoint == utf8::kStray ? kStrayBase + *q : foldCase(unit.codePoint);
            if (got != want) return std::nullopt;
            q += unit.length;
        }
        return uint64_t(q - s);
    }
    if (text.size() - p < m_bytes.size()) return std::nullopt;
    if (m_matchCase) {
        if (std::memcmp(s + p, m_bytes.data(), m_bytes.size()) != 0) return std::nullopt;
    } else {
        for (size_t i = 0; i < m_bytes.size(); ++i)
            if (m_fold[s[p + i]] != uint8_t(m_bytes[i])) return std::nullopt;
    }
    return p + m_bytes.size();
}

bool TextFinder::allowed(std::string_view text, Match m) const {
    // A place is inside a break when CR stands before it and LF at it: in "a\r\nb" that is 2, but
    // not 1 or 3.
    const auto inBreak = [&](uint64_t at) {
        return at > 0 && at < text.size() && text[at - 1] == '\r' && text[at] == '\n';
    };
    return !inBreak(m.start) && !inBreak(m.end);
}

std::optional<TextFinder::Match> TextFinder::next(std::string_view text, uint64_t from,
                                                  uint64_t to) const {
    if (m_never) return std::nullopt;
    to = std::min<uint64_t>(to, text.size());
    const unsigned char* const s = bytesOf(text);
    // Fast road: the pattern's bytes themselves, found by the C library.
    if (m_matchCase) {
        const uint64_t length = m_bytes.size();
        while (from < to) {
            // `to` limits where a match starts, not where it ends, so the searched bytes run
            // length - 1 further: with to = 10 and length 3, stop is 12 and the last start tried
            // is 9.
            const uint64_t stop = std::min<uint64_t>(text.size(), to + length - 1);
            if (stop - from < length) return std::nullopt;
            const void* hit = memmem(s + from, stop - from, m_bytes.data(), length);
            if (!hit) return std::nullopt;
            const auto at = uint64_t(static_cast<const unsigned char*>(hit) - s);
            const Match m{at, at + length};
            if (allowed(text, m)) return m;
            from = at + 1;
        }
        return std::nullopt;
    }
    // A few forms of the first character: the C library finds the last byte of each (a
    // continuation byte is rarer than a lead one), in windows that grow, each form's nearest
    // kept until it is passed; starts are taken in order.
    if (m_anchors.size() <= kFewAnchors) {
        // Windows hold 64, 128, 256 starts and so on up to 1 MiB. A near match is then found
        // without first scanning the whole text for a form that is rare or absent.
        uint64_t window = 64;
        for (uint64_t at = from; at < to;) {
            const uint64_t end = std::min(to, at + window);
            window = std::min<uint64_t>(window * 2, 1 << 20);
            // The first start from `start` on, before `end`, where form i's last byte stands.
            const auto scan = [&](size_t i, uint64_t start) {
                const std::string& form = m_anchors[i];
                // Last bytes are sought, so both bounds shift by the form's length less one: a 3
                // byte form starting at 10 is looked for at 12.
                const uint64_t lo = start + form.size() - 1;
                const uint64_t hi = std::min<uint64_t>(text.size(), end + form.size() - 1);
                if (lo >= hi) return end;
                const void* hit = std::memchr(s + lo, form.back(), hi - lo);
                return hit ? uint64_t(static_cast<const unsigned char*>(hit) - s) -
                                 (form.size() - 1)
                           : end;
            };
            uint64_t next[kFewAnchors];
            for (size_t i = 0; i < m_anchors.size(); ++i) next[i] = scan(i, at);
            for (;;) {
                size_t best = 0;
                for (size_t i = 1; i < m_anchors.size(); ++i)
                    if (next[i] < next[best]) best = i;
                const uint64_t start = next[best];
                if (start >= end) break;
                const std::string& form = m_anchors[best];
                // Only the last byte is known to agree so far. The comparison stays inside the
                // text because scan() found that last byte there.
                if (std::memcmp(s + start, form.data(), form.size()) == 0)
                    if (const auto matchEnd = matchAt(text, start)) {
                        const Match m{start, *matchEnd};
                        if (allowed(text, m)) return m;
                    }
                // Only the form just tried moves on. The others keep their places, so no form is
                // scanned over the same bytes again.
                next[best] = scan(best, start + 1);
            }
            at = end;
        }
        return std::nullopt;
    }
    for (uint64_t at = from; at < to; ++at) {
        if (!m_lead[s[at]]) continue;
        if (const auto end = matchAt(text, at)) {
            const Match m{at, *end};
            if (allowed(text, m)) return m;
        }
    }
    return std::nullopt;
}

std::optional<TextFinder::Match> TextFinder::previous(std::string_view text,
                                                      uint64_t before) const {
    if (m_never) return std::nullopt;
    before = std::min<uint64_t>(before, text.size());
    const unsigned char* const s = bytesOf(text);
    const auto tryAt = [&](uint64_t start) -> std::optional<Match> {
        // A folded match's length is known only after matching, so one that runs past `before` is
        // dropped here and the search goes on to lower starts.
        if (const auto end = matchAt(text, start); end && *end <= before) {
            const Match m{start, *end};
            if (allowed(text, m)) return m;
        }
        return std::nullopt;
    };
    // As next(), going down: the last start below `at`, after `lo`, of each form.
    if (m_anchors.size() <= kFewAnchors) {
        uint64_t window = 64;
        for (uint64_t hi = before; hi > 0;) {
            const uint64_t lo = hi > window ? hi - window : 0;
            window = std::min<uint64_t>(window * 2, 1 << 20);
            // 0 is a valid start, so "none" needs a value no start can have. As the largest number
            // it would win a plain comparison, hence the extra tests where best is chosen.
            constexpr uint64_t kNone = UINT64_MAX;
            const auto scan = [&](size_t i, uint64_t below) {
                const std::string& form = m_anchors[i];
                const uint64_t from = lo + form.size() - 1;
                const uint64_t upTo = std::min<uint64_t>(text.size(), below + form.size() - 1);
                if (from >= upTo) return kNone;
                const void* hit = memrchr(s + from, form.back(), upTo - from);
                return hit ? uint64_t(static_cast<const unsigned char*>(hit) - s) -
                                 (form.size() - 1)
                           : kNone;
            };
            uint64_t last[kFewAnchors];
            for (size_t i = 0; i < m_anchors.size(); ++i) last[i] = scan(i, hi);
            for (;;) {
                size_t best = 0;
                for (size_t i = 1; i < m_anchors.size(); ++i)
                    if (last[best] == kNone || (last[i] != kNone && last[i] > last[best])) best = i;
                const uint64_t start = last[best];
                if (start == kNone) break;
                const std::string& form = m_anchors[best];
                if (std::memcmp(s + start, form.data(), form.size()) == 0)
                    if (const auto m = tryAt(start)) return m;
                // `below` is exclusive, so passing start itself moves this form strictly down and
                // the loop comes to an end.
                last[best] = scan(best, start);
            }
            hi = lo;
        }
        return std::nullopt;
    }
    for (uint64_t at = before; at > 0;)
        if (m_lead[s[--at]])
            if (const auto m = tryAt(at)) return m;
    return std::nullopt;
}

std::optional<FoundMatch> findForward(const TextFinder& finder, std::string_view text,
                                      uint64_t from) {
    if (const auto m = finder.next(text, from)) return FoundMatch{*m, false};
    // The first pass took the starts from `from` on and this one takes those below it: with from =
    // 10 in 50 bytes, 10 to 49, then 0 to 9.
    if (const auto m = finder.next(text, 0, from)) return FoundMatch{*m, true};
    return std::nullopt;
}

std::optional<FoundMatch> findBackward(const TextFinder& finder, std::string_view text,
                                       uint64_t before) {
    if (const auto m = finder.previous(text, before)) return FoundMatch{*m, false};
    // Matches that end by `before` are already ruled out, so what this finds ends after it, and
    // may lie across it.
    if (const auto m = finder.previous(text, text.size())) return FoundMatch{*m, true};
    return std::nullopt;
}

bool MatchCount::step(const TextFinder& finder, std::string_view text, uint64_t bytes) {
    // At least one byte is taken, so a call with 0 still moves on.
    const uint64_t stop = std::min<uint64_t>(text.size(), m_pos + std::max<uint64_t>(bytes, 1));
    while (m_pos < stop) {
        // Only the start has to lie below stop. A match may run past it; m_pos then takes its end,
        // and the next step goes on from there without counting it twice.
        const auto m = finder.next(text, m_pos, stop);
        if (!m) {
            m_pos = stop;
            break;
        }
        ++m_total;
        // The number follows the total up to the last match that starts at or before m_current:
        // starts 2, 9 and 15 with 9 shown give 2 of 3.
        if (m->start <= m_current) m_index = m_total;
        m_pos = m->end;
    }
    return m_pos >= text.size();
}

}  // namespace core
