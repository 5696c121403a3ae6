// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/filter_choices.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "core/filter_core.h"
#include "core/key_store.h"
#include "core/line_key.h"
#include "core/prefix_sort.h"
#include "core/system_memory.h"
#include "core/utf8_form.h"

namespace core {
namespace {

// Groups by key: an open-addressed table of group numbers with the upper half of the key's
// hash beside them, so most probes need no key compare. Keys, first copies and counts lie in
// arrays of their own, filled in order.
class Groups {
public:
    // firstIsKey: a group's first line is its key, and is not kept twice.
    Groups(size_t expected, bool keepLast, bool firstIsKey = false)
        : m_keepLast(keepLast), m_firstIsKey(firstIsKey) {
        resize(std::max<size_t>(64, std::bit_ceil(expected + expected / 2 + 1)));
        m_keys.reserve(expected);
        m_firsts.reserve(expected);
        preferHugePages(m_keys.data(), expected * sizeof(Key));
        preferHugePages(m_firsts.data(), expected * sizeof(std::string_view));
        if (keepLast) {
            m_lasts.reserve(expected);
            m_lastAt.reserve(expected);
            preferHugePages(m_lasts.data(), expected * sizeof(std::string_view));
            preferHugePages(m_lastAt.data(), expected * sizeof(uint32_t));
        }
    }

    void prefetchSlot(uint64_t hash) const { __builtin_prefetch(&slots()[slotOf(hash)]); }
    // Once the slot is at hand: the key it names.
    void prefetchKey(uint64_t hash) const {
        const uint64_t v = slots()[slotOf(hash)];
        if (v && (v & kTagMask) == (hash & kTagMask)) __builtin_prefetch(&m_keys[uint32_t(v) - 1]);
    }
    // Once the key is at hand too: its bytes.
    void prefetchKeyBytes(uint64_t hash) const {
        const uint64_t v = slots()[slotOf(hash)];
        if (v && (v & kTagMask) == (hash & kTagMask))
            __builtin_prefetch(m_keys[uint32_t(v) - 1].data);
    }

    // Counts the line under its key; a new key must stay readable while the groups are used.
    // Returns true when the key is new.
    bool add(std::string_view key, uint64_t hash, std::string_view line, uint32_t at,
             size_t& group) {
        size_t slot = slotOf(hash);
        const uint64_t tag = hash & kTagMask;
        while (const uint64_t v = slots()[slot]) {
            if ((v & kTagMask) == tag) {
                const uint32_t i = uint32_t(v) - 1;
                Key& k = m_keys[i];
                if (k.size == key.size() && sameBytes(k.data, key.data(), key.size())) {
                    group = i;
                    ++k.count;
                    if (m_keepLast) {
                        m_lasts[i] = line;
                        m_lastAt[i] = at;
                    }
                    return false;
                }
            }
            slot = (slot + 1) & (m_capacity - 1);
        }
        if (m_keys.size() >= UINT32_MAX - 1) throw std::length_error("Too many lines");
        m_keys.push_back({key.data(), uint32_t(key.size()), 1});
        if (!m_firstIsKey) m_firsts.push_back(line);
        if (m_keepLast) {
            m_lasts.push_back(line);
            m_lastAt.push_back(at);
        }
        group = m_keys.size() - 1;
        slots()[slot] = tag | m_keys.size();
        if (m_keys.size() * 3 > m_capacity * 2) resize(m_capacity * 2);
        return true;
    }
    // Keys added from here on that live in the caller's scratch space are moved.
    void rehomeLast(std::string_view key) { m_keys.back().data = key.data(); }
    // The same for the line of the group added last.
    void rehomeLine(std::string_view line) {
        if (m_firstIsKey)
            m_keys.back().data = line.data();
        else
            m_firsts.back() = line;
        if (m_keepLast) m_lasts.back() = line;
    }
    void setLast(size_t i, std::string_view line) { m_lasts[i] = line; }
    // Once no more lines come: the lookup, then everything.
    void releaseSlots() {
        m_slots.release();
        m_capacity = 0;
    }
    void release() {
        releaseSlots();
        std::vector<Key>().swap(m_keys);
        std::vector<std::string_view>().swap(m_firsts);
        std::vector<std::string_view>().swap(m_lasts);
        std::vector<uint32_t>().swap(m_lastAt);
    }

    size_t size() const { return m_keys.size(); }
    uint32_t count(size_t i) const { return m_keys[i].count; }
    std::string_view first(size_t i) const {
        return m_firstIsKey ? std::string_view(m_keys[i].data, m_keys[i].size) : m_firsts[i];
    }
    std::string_view last(size_t i) const { return m_lasts[i]; }
    uint32_t lastAt(size_t i) const { return m_lastAt[i]; }

private:
    static constexpr uint64_t kTagMask = 0xFFFFFFFF00000000ull;
    struct Key {
        const char* data;
        uint32_t size;
        uint32_t count;
    };

    size_t slotOf(uint64_t hash) const { return size_t(hash) & (m_capacity - 1); }
    uint64_t* slots() const { return static_cast<uint64_t*>(m_slots.data()); }
    // Fresh pages read as zero: no pass to clear them.
    void resize(size_t capacity) {
        PageBlock fresh;
        fresh.grow(capacity * sizeof(uint64_t));
        m_slots.swap(fresh);
        fresh.release();
        m_capacity = capacity;
        for (size_t i = 0; i < m_keys.size(); ++i) {
            const uint64_t hash = hashBytes({m_keys[i].data, m_keys[i].size});
            size_t slot = slotOf(hash);
            while (slots()[slot]) slot = (slot + 1) & (capacity - 1);
            slots()[slot] = (hash & kTagMask) | (i + 1);
        }
    }

    bool m_keepLast;
    bool m_firstIsKey;
    PageBlock m_slots;
    size_t m_capacity = 0;
    std::vector<Key> m_keys;
    std::vector<std::string_view> m_firsts, m_lasts;
    std::vector<uint32_t> m_lastAt;
};

bool blankOnly(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// Byte order of the lines: by their first eight bytes as one number, the rest only on a tie;
// equal lines keep the order they were in.
void sortByBytes(std::vector<LineGroup>& groups, const std::vector<std::string>* converted) {
    const auto textOf = [&](uint32_t i) {
        return converted ? std::string_view((*converted)[i]) : groups[i].kept;
    };
    PrefixItems items(groups.size());
    for (uint32_t i = 0; i < items.size(); ++i) items[i] = {prefixOf(textOf(i)), i};
    sortByPrefix(items, [&](const PrefixItem& a, const PrefixItem& b) {
        const int c = textOf(a.index).compare(textOf(b.index));
        return c != 0 ? c < 0 : a.index < b.index;
    });
    putInOrder(groups, items);
}

// Each Windows-1251 byte's place in the order of the characters it stands for: lines of ranks
// compare as the lines' code points do, and so as their UTF-8 does.
const std::array<uint8_t, 256>& codePointRanks() {
    static const std::array<uint8_t, 256> ranks = [] {
        std::array<uint8_t, 256> bytes{};
        for (size_t b = 0; b < 256; ++b) bytes[b] = uint8_t(b);
        std::sort(bytes.begin(), bytes.end(),
                  [](uint8_t a, uint8_t b) { return cp1251::toUnicode(a) < cp1251::toUnicode(b); });
        std::array<uint8_t, 256> r{};
        for (size_t i = 0; i < 256; ++i) r[bytes[i]] = uint8_t(i);
        return r;
    }();
    return ranks;
}

// The order of a collation by code points, on the lines as the pane holds them: Windows-1251
// bytes through their ranks, UTF-8 as it is. No line is converted, and no key is made.
void sortByCodePoints(std::vector<LineGroup>& groups, bool singleByte) {
    const std::array<uint8_t, 256>& rank = codePointRanks();
    const auto compare = [&](std::string_view a, std::string_view b) {
        if (!singleByte) return a.compare(b);
        const size_t n = std::min(a.size(), b.size());
        const auto at = std::mismatch(a.begin(), a.begin() + ptrdiff_t(n), b.begin());
        if (at.first != a.begin() + ptrdiff_t(n))
            return rank[uint8_t(*at.first)] < rank[uint8_t(*at.second)] ? -1 : 1;
        return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
    };
    PrefixItems items(groups.size());
    for (uint32_t i = 0; i < items.size(); ++i) {
        const std::string_view key = upToNul(groups[i].kept);
        uint64_t prefix = 0;
        // A key holds no NUL and no byte ranks 0 but NUL: zeros past its end sort it first.
        for (size_t b = 0; b < 8; ++b)
            prefix = prefix << 8 |
                     (b < key.size() ? singleByte ? rank[uint8_t(key[b])] : uint8_t(key[b]) : 0);
        items[i] = {prefix, i};
    }
    sortByPrefix(items, [&](const PrefixItem& a, const PrefixItem& b) {
        const std::string_view x = groups[a.index].kept, y = groups[b.index].kept;
        if (const int c = compare(upToNul(x), upToNul(y))) return c < 0;
        if (const int c = compare(x, y)) return c < 0;
        return a.index < b.index;
    });
    putInOrder(groups, items);
}

// Whether Qt reads every line back as the same UTF-8: well-formed, no byte-order mark ahead.
bool readBackAsIs(const std::vector<LineGroup>& groups) {
    return std::all_of(groups.begin(), groups.end(), [](const LineGroup& g) {
        return !g.kept.starts_with(utf8::kByteOrderMark) && utf8::wellFormed(g.kept);
    });
}

// Lines equal byte for byte: the plain filter's table.
void plainGroups(std::string_view text, Encoding encoding, const FilterChoices& choices,
                 size_t expectedLines, bool utf16Forms, Progress& progress, ChosenLines& chosen) {
    DistinctLines distinct(encoding, expectedLines, utf16Forms);
    const bool keepLast = choices.keep == FilterChoices::Keep::Last;
    if (keepLast) distinct.keepLatestCopies();
    int32_t lineCount = 0;
    distinct.addAll(text, [&] {
        ++lineCount;
        progress.mark();
    });
    distinct.finishAdding();
    chosen.lineCount = lineCount;
    chosen.longest = distinct.longest();
    // Last copies stand where they were last met: in the order of their places in the text.
    PrefixItems byPlace(keepLast ? distinct.size() : 0);
    if (keepLast) {
        for (uint32_t i = 0; i < byPlace.size(); ++i)
            byPlace[i] = {uint64_t(distinct.line(i).data() - text.data()), i};
        sortByPrefix(byPlace,
                     [](const PrefixItem& a, const PrefixItem& b) { return a.index < b.index; });
    }
    chosen.groups.reserve(distinct.size());
    preferHugePages(chosen.groups.data(), chosen.groups.capacity() * sizeof(LineGroup));
    for (size_t n = 0; n < distinct.size(); ++n) {
        const size_t i = keepLast ? byPlace[n].index : n;
        const std::string_view line = distinct.line(i);
        // Empty lines left out are not counted either.
        if (choices.dropEmpty && line.empty()) {
            chosen.lineCount -= int32_t(distinct.count(i));
            continue;
        }
        chosen.groups.push_back({line, distinct.count(i)});
    }
}

// The groups, found in order of their kept copies, put in the chosen order.
void putInChosenOrder(ChosenLines& chosen, Encoding encoding, bool singleByteList,
                      const FilterChoices& choices, Collation* collation) {
    if (choices.order == FilterChoices::Order::Bytes) {
        // By the list's own bytes.
        if (encoding == Encoding::Utf8 && singleByteList) {
            std::vector<std::string> converted;
            converted.reserve(chosen.groups.size());
            for (const LineGroup& g : chosen.groups) converted.push_back(cp1251::fromUtf8(g.kept));
            sortByBytes(chosen.groups, &converted);
        } else {
            sortByBytes(chosen.groups, nullptr);
        }
    } else if (choices.order == FilterChoices::Order::Collation && collation->codePointOrder() &&
               (encoding == Encoding::SingleByte || readBackAsIs(chosen.groups))) {
        sortByCodePoints(chosen.groups, encoding == Encoding::SingleByte);
    } else if (choices.order == FilterChoices::Order::Collation) {
        PageBlock converted;
        std::vector<std::string_view> lines;
        lines.reserve(chosen.groups.size());
        preferHugePages(lines.data(), lines.capacity() * sizeof(std::string_view));
        if (encoding == Encoding::SingleByte) {
            // One text for all, written in place: a string per line, or an append per
            // character, costs more than the conversion.
            size_t bytes = 0;
            for (const LineGroup& g : chosen.groups) bytes += g.kept.size();
            converted.grow(bytes * 3 + 1);
            char* o = static_cast<char*>(converted.data());
            for (const LineGroup& g : chosen.groups) {
                char* const start = o;
                for (const char c : g.kept) {
                    if (uint8_t(c) < 0x80) {
                        *o++ = c;
                    } else {
                        const std::string_view u = cp1251::utf8Of(uint8_t(c));
                        for (const char b : u) *o++ = b;
                    }
                }
                lines.emplace_back(start, size_t(o - start));
            }
        } else {
            for (const LineGroup& g : chosen.groups) lines.push_back(g.kept);
        }
        std::vector<uint32_t> order;
        collation->sort(lines, order);
        PrefixItems items(order.size());
        for (size_t i = 0; i < order.size(); ++i) items[i].index = order[i];
        putInOrder(chosen.groups, items);
    }
}

}  // namespace

// The lines' groups as the lines come, by key (the line itself when no choice keys it).
struct LineChooser::State {
    State(Encoding held, const FilterChoices& asked, Progress& marks, size_t expectedLines,
          bool copyLines, bool fromUtf16)
        : encoding(held),
          choices(asked),
          progress(marks),
          copies(copyLines),
          utf16Forms(fromUtf16),
          keepLast(asked.keep == FilterChoices::Keep::Last),
          table(expectedLines + 16, keepLast, copyLines && !asked.keyed()) {
        if (asked.keyed()) lineKey.emplace(asked, held);
    }

    // A new group's line, and its key where that is a piece of the line, in storage of its
    // own: the text they came from goes once it is added.
    void copyNew(std::string_view line, std::string_view key, bool keyIsScratch) {
        const std::string_view copy = lines.keep(line);
        table.rehomeLine(copy);
        if (!keyIsScratch && key.data() >= line.data() && key.data() <= line.data() + line.size())
            table.rehomeLast(copy.substr(size_t(key.data() - line.data()), key.size()));
    }
    // A later copy that stays: its bytes differ from the first copy's only under a key.
    void copyLast(size_t group, std::string_view line) {
        const std::string_view first = table.first(group);
        if (!lineKey || first == line) {
            table.setLast(group, first);
            return;
        }
        std::string& own = ownLasts[uint32_t(group)];
        own.assign(line);
        table.setLast(group, own);
    }

    Encoding encoding;
    FilterChoices choices;
    Progress& progress;
    bool copies;
    bool utf16Forms;
    bool keepLast;
    std::optional<LineKey> lineKey;
    KeyStore store;
    KeyStore lines;
    std::unordered_map<uint32_t, std::string> ownLasts;
    Groups table;
    uint64_t seen = 0;
    uint32_t place = 0;
    ChosenLines chosen;
};

LineChooser::LineChooser(Encoding encoding, const FilterChoices& choices, Progress& progress,
                         size_t expectedLines, bool copies, bool utf16Forms)
    : m(std::make_unique<State>(encoding, choices, progress, expectedLines, copies, utf16Forms)) {}

LineChooser::~LineChooser() = default;

uint64_t LineChooser::linesSeen() const {
    return m->seen;
}

void LineChooser::add(std::string_view text) {
    State& s = *m;
    const FilterChoices& choices = s.choices;
    ChosenLines& chosen = s.chosen;
    // Lines keyed and hashed ahead of the one being counted, so the wait for the table's
    // memory overlaps the work on the lines before.
    constexpr size_t kAhead = 16;
    struct Pending {
        std::string_view line, key;
        uint64_t hash;
        std::string scratch;  // the key, when it is not a piece of the line
    };
    Pending ring[kAhead];
    const auto countLongest = [&](std::string_view line) {
        chosen.longest =
            std::max(chosen.longest, int32_t(characterCount(line, s.encoding, s.utf16Forms)));
    };
    const char* p = text.data();
    const char* const end = p + text.size();
    const auto next = [&](Pending& pending) {
        while (p != end) {
            const char* q = findBreak(p, end);
            const std::string_view line(p, size_t(q - p));
            p = q == end ? end : (*q == '\r' && q + 1 < end && q[1] == '\n') ? q + 2 : q + 1;
            ++s.seen;
            s.progress.mark();
            if (choices.dropEmpty &&
                (line.empty() || ((choices.trim || choices.squeezeSpaces) && blankOnly(line))))
                continue;
            if (line.size() > UINT32_MAX) throw std::length_error("Line too long");
            if (chosen.lineCount == INT32_MAX) throw std::length_error("Too many lines");
            ++chosen.lineCount;
            // Lines the same byte for byte are as long: without a key only new ones are counted.
            if (s.lineKey && line.size() > size_t(chosen.longest)) countLongest(line);
            const std::string_view key = s.lineKey ? s.lineKey->of(line, pending.scratch) : line;
            pending.line = line;
            pending.key = key;
            pending.hash = hashBytes(key);
            s.table.prefetchSlot(pending.hash);
            return true;
        }
        return false;
    };

    size_t pending = 0;
    while (pending < kAhead && next(ring[pending])) ++pending;
    size_t at = 0;
    while (pending) {
        s.table.prefetchKey(ring[(at + kAhead / 2) % kAhead].hash);
        s.table.prefetchKeyBytes(ring[(at + kAhead / 4) % kAhead].hash);
        Pending& line = ring[at];
        size_t group = 0;
        const bool isNew = s.table.add(line.key, line.hash, line.line, s.place, group);
        if (isNew && !s.lineKey && line.line.size() > size_t(chosen.longest))
            countLongest(line.line);
        const bool keyIsScratch = line.key.data() == line.scratch.data();
        if (isNew && keyIsScratch) s.table.rehomeLast(s.store.keep(line.key));
        if (s.copies) {
            if (isNew)
                s.copyNew(line.line, line.key, keyIsScratch);
            else if (s.keepLast)
                s.copyLast(group, line.line);
        }
        ++s.place;
        if (!next(line)) --pending;
        at = (at + 1) % kAhead;
    }
}

ChosenLines LineChooser::finish(bool singleByteList, Collation* collation) {
    State& s = *m;
    if (s.choices.order == FilterChoices::Order::Collation && !collation)
        throw std::logic_error("chooseLines: no collation");
    ChosenLines& chosen = s.chosen;
    Groups& table = s.table;
    table.releaseSlots();
    std::vector<uint32_t> order;
    if (s.keepLast && !s.copies) {
        // Each group stands where its last copy stood; those places all differ.
        std::vector<uint32_t> byPlace;
        byPlace.reserve(s.place);
        preferHugePages(byPlace.data(), s.place * sizeof(uint32_t));
        byPlace.assign(s.place, UINT32_MAX);
        order.reserve(table.size());
        preferHugePages(order.data(), table.size() * sizeof(uint32_t));
        for (uint32_t i = 0; i < table.size(); ++i) byPlace[table.lastAt(i)] = i;
        for (const uint32_t i : byPlace)
            if (i != UINT32_MAX) order.push_back(i);
    } else if (s.keepLast) {
        // A table of every line's place would grow with the list, not with its groups.
        PrefixItems byPlace(table.size());
        for (uint32_t i = 0; i < table.size(); ++i) byPlace[i] = {table.lastAt(i), i};
        sortByPrefix(byPlace,
                     [](const PrefixItem& a, const PrefixItem& b) { return a.index < b.index; });
        order.reserve(table.size());
        for (const PrefixItem& item : byPlace) order.push_back(item.index);
    }
    chosen.groups.reserve(table.size());
    preferHugePages(chosen.groups.data(), chosen.groups.capacity() * sizeof(LineGroup));
    for (size_t n = 0; n < table.size(); ++n) {
        const size_t i = s.keepLast ? order[n] : n;
        chosen.groups.push_back({s.keepLast ? table.last(i) : table.first(i), table.count(i)});
    }
    // Only the kept lines are read from here on.
    table.release();
    s.store = KeyStore();
    putInChosenOrder(chosen, s.encoding, singleByteList, s.choices, collation);
    return std::move(chosen);
}

ChosenLines chooseLines(std::string_view text, Encoding encoding, bool singleByteList,
                        const FilterChoices& choices, Progress& progress, Collation* collation,
                        size_t expectedLines, bool utf16Forms) {
    if (choices.order == FilterChoices::Order::Collation && !collation)
        throw std::logic_error("chooseLines: no collation");
    if (choices.keyed()) {
        LineChooser chooser(encoding, choices, progress, expectedLines, false, utf16Forms);
        chooser.add(text);
        return chooser.finish(singleByteList, collation);
    }
    ChosenLines chosen;
    plainGroups(text, encoding, choices, expectedLines, utf16Forms, progress, chosen);
    putInChosenOrder(chosen, encoding, singleByteList, choices, collation);
    return chosen;
}

}  // namespace core
