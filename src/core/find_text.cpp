// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/find_text.h"

#include <algorithm>
#include <cstring>

#include "core/line_key.h"
#include "core/unicode_tables.h"

namespace core {
namespace {

constexpr char32_t kStrayBase = 0x200000;

std::string withCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (text[i] == '\n') {
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

const unsigned char* bytesOf(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

TextFinder::TextFinder(std::string_view pattern, Encoding held, bool matchCase)
    : m_matchCase(matchCase) {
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
            m_folded += unit.codePoint == utf8::kStray ? kStrayBase + *p : foldCase(unit.codePoint);
            p += unit.length;
        }
    }
    if (m_bytes.empty() && m_folded.empty()) m_never = true;
    if (m_never) return;

    if (!m_folded.empty()) {
        const char32_t first = m_folded[0];
        if (first >= kStrayBase) {
            m_lead[first - kStrayBase] = true;
        } else {
            char buffer[4];
            utf8::put(buffer, first);
            m_lead[uint8_t(buffer[0])] = true;
            for (size_t i = 0; i < unicode::tables::kFoldCount; ++i)
                if (unicode::tables::kFolds[i].value == first) {
                    utf8::put(buffer, unicode::tables::kFolds[i].codePoint);
                    m_lead[uint8_t(buffer[0])] = true;
                }
        }
    } else if (m_matchCase) {
        m_lead[uint8_t(m_bytes[0])] = true;
    } else {
        for (int b = 0; b < 256; ++b)
            if (m_fold[b] == uint8_t(m_bytes[0])) m_lead[b] = true;
    }
    for (int b = 0; b < 256; ++b)
        if (m_lead[b]) m_leadBytes += char(b);
}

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
    // A few bytes can open a match: the C library finds the nearest, in a window that grows
    // while nothing is found, so a byte the text lacks is not looked for to the end each time.
    constexpr size_t kFewLeads = 3;
    if (m_leadBytes.size() <= kFewLeads) {
        uint64_t window = 64;
        for (uint64_t at = from; at < to;) {
            const uint64_t end = std::min(to, at + window);
            uint64_t nearest = end;
            for (const char lead : m_leadBytes)
                if (const void* hit = std::memchr(s + at, lead, nearest - at))
                    nearest = uint64_t(static_cast<const unsigned char*>(hit) - s);
            if (nearest == end) {
                at = end;
                window = std::min<uint64_t>(window * 2, 1 << 20);
                continue;
            }
            if (const auto matchEnd = matchAt(text, nearest)) {
                const Match m{nearest, *matchEnd};
                if (allowed(text, m)) return m;
            }
            at = nearest + 1;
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
    const bool single = m_leadBytes.size() == 1;
    for (uint64_t at = before; at > 0;) {
        if (single) {
            const void* hit = memrchr(s, m_leadBytes[0], at);
            if (!hit) return std::nullopt;
            at = uint64_t(static_cast<const unsigned char*>(hit) - s);
        } else if (!m_lead[s[--at]]) {
            continue;
        }
        if (const auto end = matchAt(text, at); end && *end <= before) {
            const Match m{at, *end};
            if (allowed(text, m)) return m;
        }
    }
    return std::nullopt;
}

std::optional<FoundMatch> findForward(const TextFinder& finder, std::string_view text,
                                      uint64_t from) {
    if (const auto m = finder.next(text, from)) return FoundMatch{*m, false};
    if (const auto m = finder.next(text, 0, from)) return FoundMatch{*m, true};
    return std::nullopt;
}

std::optional<FoundMatch> findBackward(const TextFinder& finder, std::string_view text,
                                       uint64_t before) {
    if (const auto m = finder.previous(text, before)) return FoundMatch{*m, false};
    if (const auto m = finder.previous(text, text.size())) return FoundMatch{*m, true};
    return std::nullopt;
}

bool MatchCount::step(const TextFinder& finder, std::string_view text, uint64_t bytes) {
    const uint64_t stop = std::min<uint64_t>(text.size(), m_pos + std::max<uint64_t>(bytes, 1));
    while (m_pos < stop) {
        const auto m = finder.next(text, m_pos, stop);
        if (!m) {
            m_pos = stop;
            break;
        }
        ++m_total;
        if (m->start <= m_current) m_index = m_total;
        m_pos = m->end;
    }
    return m_pos >= text.size();
}

}  // namespace core
