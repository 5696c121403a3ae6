// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/line_key.h"

#include <algorithm>
#include <array>

#include "core/unicode_tables.h"

namespace core {
namespace {

namespace t = unicode::tables;

// Most lists fold within the first scripts (Latin, Greek, Cyrillic ...): a direct table.
constexpr char32_t kDirect = 0x800;

// Made at the first call and kept. Each character begins as its own fold; the second loop stops at
// the first entry from kDirect on, so it relies on kFolds being sorted by codePoint.
const std::array<char32_t, kDirect>& directFolds() {
    static const std::array<char32_t, kDirect> table = [] {
        std::array<char32_t, kDirect> folds{};
        for (char32_t c = 0; c < kDirect; ++c) folds[c] = c;
        for (size_t i = 0; i < t::kFoldCount && t::kFolds[i].codePoint < kDirect; ++i)
            folds[t::kFolds[i].codePoint] = t::kFolds[i].value;
        return folds;
    }();
    return table;
}

// The table must be sorted by codePoint. lower_bound gives the first entry not below the wanted
// one, which may be the end or a later character, hence the last test.
template <class Entry>
const Entry* findEntry(const Entry* table, size_t count, char32_t codePoint) {
    const Entry* end = table + count;
    const Entry* at = std::lower_bound(table, end, codePoint,
                                       [](const Entry& e, char32_t c) { return e.codePoint < c; });
    return at != end && at->codePoint == codePoint ? at : nullptr;
}

unsigned combiningClass(char32_t c) {
    // No mark below U+0300.
    if (c < 0x300) return 0;
    const t::CodePair* e = findEntry(t::kCombiningClasses, t::kCombiningClassCount, c);
    return e ? unsigned(e->value) : 0;
}

// Looking at single bytes works for UTF-8 too, as the bytes of its longer characters are all 0x80
// or above.
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

constexpr char32_t kHangulFirst = 0xAC00, kHangulLast = 0xD7A3;

void decompose(char32_t c, std::u32string& out) {
    // Hangul syllables are split by arithmetic, 28 endings to a vowel and 588 syllables to a first
    // consonant. U+D55C gives s = 10588, so 18, 0 and 4: U+1112, U+1161, U+11AB. A remainder of 0
    // means there is no final consonant.
    if (c >= kHangulFirst && c <= kHangulLast) {
        const char32_t s = c - kHangulFirst;
        out += char32_t(0x1100 + s / 588);
        out += char32_t(0x1161 + (s % 588) / 28);
        if (s % 28) out += char32_t(0x11A7 + s % 28);
        return;
    }
    if (c >= 0xC0) {
        if (const t::Decomposition* d = findEntry(t::kDecompositions, t::kDecompositionCount, c)) {
            out.append(t::kDecompositionPool + d->start, d->length);
            return;
        }
    }
    out += c;
}

// A character's parts in a key: its canonical decomposition, case folded with `fold` (folding
// may give a letter with a decomposition of its own).
void expand(char32_t c, bool fold, std::u32string& out) {
    if (!fold) {
        decompose(c, out);
        return;
    }
    std::u32string parts;
    decompose(c, parts);
    // Folding each part keeps the marks apart from their letter: U+00C9 splits into E and U+0301
    // and ends as e and U+0301.
    for (const char32_t part : parts) decompose(foldCase(part), out);
}

// The parts of every character below kDirect, and the combining classes there, made once.
struct Expansions {
    // The parts of c lie from start[c] up to start[c + 1]. The one extra entry gives the last
    // character an end as well.
    std::array<uint32_t, kDirect + 1> start{};
    std::u32string parts;
    std::array<uint8_t, kDirect> combining{};
};

const Expansions& expansions(bool fold) {
    static const auto make = [](bool folded) {
        Expansions e;
        for (char32_t c = 0; c < kDirect; ++c) {
            e.start[c] = uint32_t(e.parts.size());
            expand(c, folded, e.parts);
            e.combining[c] = uint8_t(combiningClass(c));
        }
        e.start[kDirect] = uint32_t(e.parts.size());
        return e;
    };
    static const Expansions plain = make(false), folded = make(true);
    return fold ? folded : plain;
}

}  // namespace

char32_t foldCase(char32_t codePoint) {
    if (codePoint < kDirect) return directFolds()[codePoint];
    const t::CodePair* e = findEntry(t::kFolds, t::kFoldCount, codePoint);
    return e ? e->value : codePoint;
}

LineKey::LineKey(const FilterChoices& choices, Encoding encoding)
    : m_choices(choices), m_encoding(encoding) {
    for (int b = 0; b < 256; ++b) {
        const int folded = cp1251::fromUnicode(foldCase(cp1251::toUnicode(uint8_t(b))));
        m_foldTable[b] = uint8_t(folded < 0 ? b : folded);
    }
}

// Fields count from 1, and one past the last comes back empty. The result views either the line or
// m_field, so a quoted field is good only until the next call that fills m_field.
std::string_view LineKey::field(std::string_view line) {
    const char delimiter = m_choices.delimiter;
    size_t at = 0;
    for (int n = 1;; ++n) {
        // A place equal to the size is still a field, the empty one after a closing delimiter: in
        // "a,b," split at commas, field 3 begins at 4 and is empty, while field 4 would begin at 5
        // and does not exist.
        if (at > line.size()) return {};
        const bool wanted = n == m_choices.field;
        if (at < line.size() && line[at] == '"') {
            // A quoted field: "" stands for one quote; what follows the closing quote up to
            // the delimiter still belongs to the field.
            if (wanted) m_field.clear();
            size_t i = at + 1;
            for (; i < line.size(); ++i) {
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        if (wanted) m_field += '"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                if (wanted) m_field += line[i];
            }
            // The search starts after the closing quote, so delimiters within the quotes do not
            // split: "a,b"c,d gives a,bc and then d. Without a closing quote, i is at the line's
            // end and the field takes all the rest.
            size_t end = line.find(delimiter, i);
            if (end == std::string_view::npos) end = line.size();
            if (wanted) {
                m_field.append(line.substr(i, end - i));
                return m_field;
            }
            at = end + 1;
        } else {
            size_t end = line.find(delimiter, at);
            if (end == std::string_view::npos) end = line.size();
            if (wanted) return line.substr(at, end - at);
            at = end + 1;
        }
    }
}

void LineKey::foldSingleByte(std::string& key) const {
    for (char& c : key) c = char(m_foldTable[uint8_t(c)]);
}

// `in` must not view `out`, which is cleared before reading. Without nfc only case folding is left
// to do, since of() calls this for one or the other. With nfc the key stays decomposed, so U+00E9
// and e followed by U+0301 give the same bytes.
void LineKey::unicodeKey(std::string_view in, std::string& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const auto* const end = p + in.size();
    out.clear();
    if (!m_choices.nfc) {
        char buffer[4];
        while (p < end) {
            if (*p < 0x80) {
                const char c = char(*p++);
                out += c >= 'A' && c <= 'Z' ? char(c + 32) : c;
                continue;
            }
            const utf8::Unit unit = utf8::scalarAt(p, end);
            const char32_t folded =
                unit.codePoint == utf8::kStray ? unit.codePoint : foldCase(unit.codePoint);
            if (folded == unit.codePoint)
                out.append(reinterpret_cast<const char*>(p), unit.length);
            else
                out.append(buffer, utf8::put(buffer, folded));
            p += unit.length;
        }
        return;
    }
    // Decomposed parts go out as they come; only a run of marks waits, to be put in order.
    const Expansions& direct = expansions(m_choices.ignoreCase);
    char buffer[4];
    m_codes.clear();
    // Marks are ordered by combining class, so U+0301 (230) then U+0323 (220) gives the same key
    // as the reverse. The sort must be stable: marks of one class keep their order, which carries
    // meaning.
    const auto flushMarks = [&] {
        if (m_codes.size() > 1)
            std::stable_sort(m_codes.begin(), m_codes.end(), [](char32_t a, char32_t b) {
                return combiningClass(a) < combiningClass(b);
            });
        for (const char32_t c : m_codes) out.append(buffer, utf8::put(buffer, c));
        m_codes.clear();
    };
    // A part of class 0 ends the run of marks before it, so the run has to be written out first.
    const auto emit = [&](char32_t c) {
        if (c < kDirect ? direct.combining[c] : combiningClass(c)) {
            m_codes += c;
            return;
        }
        if (!m_codes.empty()) flushMarks();
        out.append(buffer, utf8::put(buffer, c));
    };
    while (p < end) {
        if (*p < 0x80) {
            if (!m_codes.empty()) flushMarks();
            const char c = char(*p++);
            out += m_choices.ignoreCase && c >= 'A' && c <= 'Z' ? char(c + 32) : c;
            continue;
        }
        const utf8::Unit unit = utf8::scalarAt(p, end);
        if (unit.codePoint == utf8::kStray) {
            // A stray byte ends a run of marks and stays itself.
            if (!m_codes.empty()) flushMarks();
            out += char(*p);
        } else if (unit.codePoint < kDirect) {
            const char32_t c = unit.codePoint;
            for (uint32_t i = direct.start[c]; i < direct.start[c + 1]; ++i) emit(direct.parts[i]);
        } else {
            m_parts.clear();
            expand(unit.codePoint, m_choices.ignoreCase, m_parts);
            for (const char32_t c : m_parts) emit(c);
        }
        p += unit.length;
    }
    // A line may end in marks, and these would otherwise be missing from the key.
    if (!m_codes.empty()) flushMarks();
}

// The steps run in a fixed order: field, trim, squeeze, then folding. The key may view `out` or
// `line`, so the caller must keep both unchanged while using it, and should read the returned view
// rather than `out`.
std::string_view LineKey::of(std::string_view line, std::string& out) {
    std::string_view key = m_choices.field > 0 ? field(line) : line;
    if (m_choices.trim) {
        while (!key.empty() && isBlank(key.front())) key.remove_prefix(1);
        while (!key.empty() && isBlank(key.back())) key.remove_suffix(1);
    }
    // Most lines have no tab and no two spaces in a row: nothing to squeeze.
    if (m_choices.squeezeSpaces &&
        (key.find('\t') != std::string_view::npos || key.find("  ") != std::string_view::npos)) {
        // A run of blanks becomes one space, and a lone tab does too. m_spaced is separate from
        // m_field, which key may still be viewing here.
        m_spaced.clear();
        for (size_t i = 0; i < key.size(); ++i) {
            if (!isBlank(key[i])) {
                m_spaced += key[i];
                continue;
            }
            m_spaced += ' ';
            while (i + 1 < key.size() && isBlank(key[i + 1])) ++i;
        }
        key = m_spaced;
    }
    // nfc has an effect on UTF-8 only; a single byte text needs nothing beyond its fold table.
    const bool unicode = m_encoding == Encoding::Utf8 && (m_choices.nfc || m_choices.ignoreCase);
    if (unicode) {
        unicodeKey(key, out);
        return out;
    }
    if (m_choices.ignoreCase) {
        out.assign(key);
        foldSingleByte(out);
        return out;
    }
    // An unquoted field or a squeezed line lives here only until the next line.
    if (key.data() < line.data() || key.data() + key.size() > line.data() + line.size()) {
        out.assign(key);
        return out;
    }
    return key;
}

}  // namespace core
