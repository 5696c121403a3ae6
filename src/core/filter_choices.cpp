// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/filter_choices.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/filter_core.h"
#include "core/line_key.h"

namespace core {
namespace {

// Keys that differ from their line live here, in blocks that never move.
class KeyStore {
public:
    std::string_view keep(std::string_view key) {
        if (m_room < key.size()) {
            const size_t size = std::max(kBlock, key.size());
            m_blocks.push_back(std::make_unique<char[]>(size));
            m_next = m_blocks.back().get();
            m_room = size;
        }
        std::copy(key.begin(), key.end(), m_next);
        const std::string_view kept(m_next, key.size());
        m_next += key.size();
        m_room -= key.size();
        return kept;
    }

private:
    static constexpr size_t kBlock = size_t(1) << 20;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    char* m_next = nullptr;
    size_t m_room = 0;
};

struct Group {
    std::string_view key;
    std::string_view first, last;
    uint32_t count;
    uint32_t lastAt;  // the number of the line that was met last
};

// Groups by key: an open-addressed table of group numbers with the upper half of the key's
// hash beside them, so most probes need no key compare.
class Groups {
public:
    explicit Groups(size_t expected) { resize(std::max<size_t>(64, std::bit_ceil(expected * 2))); }

    // The group of the key, or nullptr when it is new: then the caller adds it.
    Group* find(std::string_view key, uint64_t hash, size_t& slot) {
        slot = hash & (m_slots.size() - 1);
        const uint64_t tag = hash & kTagMask;
        while (const uint64_t v = m_slots[slot]) {
            if ((v & kTagMask) == tag) {
                Group& g = m_groups[uint32_t(v) - 1];
                if (g.key.size() == key.size() && sameBytes(g.key.data(), key.data(), key.size()))
                    return &g;
            }
            slot = (slot + 1) & (m_slots.size() - 1);
        }
        return nullptr;
    }
    void add(const Group& group, uint64_t hash, size_t slot) {
        if (m_groups.size() >= UINT32_MAX - 1) throw std::length_error("Too many lines");
        m_groups.push_back(group);
        m_slots[slot] = (hash & kTagMask) | m_groups.size();
        m_hashes.push_back(hash);
        if (m_groups.size() * 2 > m_slots.size()) resize(m_slots.size() * 2);
    }
    std::vector<Group>& groups() { return m_groups; }

private:
    static constexpr uint64_t kTagMask = 0xFFFFFFFF00000000ull;

    void resize(size_t capacity) {
        m_slots.assign(capacity, 0);
        for (size_t i = 0; i < m_groups.size(); ++i) {
            size_t slot = m_hashes[i] & (capacity - 1);
            while (m_slots[slot]) slot = (slot + 1) & (capacity - 1);
            m_slots[slot] = (m_hashes[i] & kTagMask) | (i + 1);
        }
    }

    std::vector<uint64_t> m_slots;
    std::vector<Group> m_groups;
    std::vector<uint64_t> m_hashes;
};

bool blankOnly(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; });
}

}  // namespace

ChosenLines chooseLines(std::string_view text, Encoding encoding, bool singleByteList,
                        const FilterChoices& choices, Progress& progress, Collation* collation) {
    if (choices.order == FilterChoices::Order::Collation && !collation)
        throw std::logic_error("chooseLines: no collation");
    ChosenLines chosen;
    std::optional<LineKey> lineKey;
    if (choices.keyed()) lineKey.emplace(choices, encoding);
    KeyStore store;
    Groups table(size_t(std::count(text.begin(), text.end(), '\n')) / 2 + 16);
    uint32_t at = 0;
    forEachLine(text, [&](std::string_view line) {
        progress.mark();
        if (choices.dropEmpty &&
            (line.empty() || ((choices.trim || choices.squeezeSpaces) && blankOnly(line))))
            return;
        if (line.size() > UINT32_MAX) throw std::length_error("Line too long");
        if (chosen.lineCount == INT32_MAX) throw std::length_error("Too many lines");
        ++chosen.lineCount;
        if (line.size() > size_t(chosen.longest))
            chosen.longest = std::max(chosen.longest, int32_t(characterCount(line, encoding)));
        const std::string_view key = lineKey ? lineKey->of(line) : line;
        const uint64_t hash = hashBytes(key);
        size_t slot;
        if (Group* g = table.find(key, hash, slot)) {
            ++g->count;
            g->last = line;
            g->lastAt = at;
        } else {
            // A key that is the line itself, or a piece of it, stays where it is.
            const bool inLine =
                key.data() >= line.data() && key.data() + key.size() <= line.data() + line.size();
            table.add({inLine ? key : store.keep(key), line, line, 1, at}, hash, slot);
        }
        ++at;
    });

    std::vector<Group>& groups = table.groups();
    const bool last = choices.keep == FilterChoices::Keep::Last;
    if (last) {
        // Each group stands where its last copy stood; those places are all different.
        std::vector<uint32_t> byPlace(at, UINT32_MAX);
        for (uint32_t i = 0; i < groups.size(); ++i) byPlace[groups[i].lastAt] = i;
        std::vector<Group> ordered;
        ordered.reserve(groups.size());
        for (const uint32_t i : byPlace)
            if (i != UINT32_MAX) ordered.push_back(groups[i]);
        groups.swap(ordered);
    }
    chosen.groups.reserve(groups.size());
    for (const Group& g : groups) chosen.groups.push_back({last ? g.last : g.first, g.count});

    if (choices.order == FilterChoices::Order::Bytes) {
        // By the list's own bytes; equal lines stay in the order they were met.
        if (encoding == Encoding::Utf8 && singleByteList) {
            std::vector<std::pair<std::string, uint32_t>> keyed;
            keyed.reserve(chosen.groups.size());
            for (uint32_t i = 0; i < chosen.groups.size(); ++i)
                keyed.emplace_back(cp1251::fromUtf8(chosen.groups[i].kept), i);
            std::stable_sort(keyed.begin(), keyed.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            std::vector<LineGroup> sorted;
            sorted.reserve(keyed.size());
            for (const auto& k : keyed) sorted.push_back(chosen.groups[k.second]);
            chosen.groups.swap(sorted);
        } else {
            std::stable_sort(
                chosen.groups.begin(), chosen.groups.end(),
                [](const LineGroup& a, const LineGroup& b) { return a.kept < b.kept; });
        }
    } else if (choices.order == FilterChoices::Order::Collation) {
        std::vector<std::string> converted;
        std::vector<std::string_view> lines;
        lines.reserve(chosen.groups.size());
        if (encoding == Encoding::SingleByte) {
            converted.reserve(chosen.groups.size());
            for (const LineGroup& g : chosen.groups) converted.push_back(cp1251::toUtf8(g.kept));
            lines.assign(converted.begin(), converted.end());
        } else {
            for (const LineGroup& g : chosen.groups) lines.push_back(g.kept);
        }
        std::vector<uint32_t> order;
        collation->sort(lines, order);
        std::vector<LineGroup> sorted;
        sorted.reserve(order.size());
        for (const uint32_t i : order) sorted.push_back(chosen.groups[i]);
        chosen.groups.swap(sorted);
    }
    return chosen;
}

}  // namespace core
