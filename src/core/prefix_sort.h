// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "core/system_memory.h"

namespace core {

// An item to sort by its leading bytes: the first eight bytes of its key as one big-endian
// number (zeros past the key's end), and where it came from.
struct PrefixItem {
    uint64_t prefix;
    uint32_t index;
};

inline uint64_t prefixOf(std::string_view key) {
    uint64_t prefix = 0;
    for (size_t b = 0; b < 8; ++b) prefix = prefix << 8 | (b < key.size() ? uint8_t(key[b]) : 0);
    return prefix;
}

// Items in memory of their own: a big run lies on huge pages, so its first touch faults
// 2 MiB at a time rather than 4 KiB.
class PrefixItems {
public:
    explicit PrefixItems(size_t size) : m_size(size) {
        m_block.grow(std::max<size_t>(size, 1) * sizeof(PrefixItem));
    }
    size_t size() const { return m_size; }
    PrefixItem* begin() const { return static_cast<PrefixItem*>(m_block.data()); }
    PrefixItem* end() const { return begin() + m_size; }
    PrefixItem& operator[](size_t i) const { return begin()[i]; }
    void swap(PrefixItems& other) noexcept {
        m_block.swap(other.m_block);
        std::swap(m_size, other.m_size);
    }

private:
    PageBlock m_block;
    size_t m_size;
};

// Sorts by prefix, and items of equal prefix by tieLess(a, b), a strict order on whole items.
// Prefixes go by radix, 11 bits a pass (its buckets stay in the cache), a pass skipped where
// all items share its digit: a comparison sort of many lines spends its time on cache misses.
template <class TieLess>
void sortByPrefix(PrefixItems& items, TieLess tieLess) {
    const size_t n = items.size();
    if (n < 4096) {
        std::sort(items.begin(), items.end(), [&](const PrefixItem& a, const PrefixItem& b) {
            return a.prefix != b.prefix ? a.prefix < b.prefix : tieLess(a, b);
        });
        return;
    }
    constexpr size_t kBits = 11, kDigits = (64 + kBits - 1) / kBits, kBuckets = size_t(1) << kBits;
    const auto digit = [](uint64_t prefix, size_t d) {
        return size_t(prefix >> (kBits * d)) & (kBuckets - 1);
    };
    std::vector<std::array<uint32_t, kBuckets>> counts(kDigits);
    for (auto& c : counts) c.fill(0);
    for (const PrefixItem& item : items)
        for (size_t d = 0; d < kDigits; ++d) ++counts[d][digit(item.prefix, d)];
    PrefixItems other(n);
    for (size_t d = 0; d < kDigits; ++d) {
        std::array<uint32_t, kBuckets>& c = counts[d];
        if (c[digit(items[0].prefix, d)] == n) continue;
        uint32_t sum = 0;
        for (uint32_t& k : c) sum += std::exchange(k, sum);
        for (const PrefixItem& item : items) other[c[digit(item.prefix, d)]++] = item;
        items.swap(other);
    }
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        while (j < n && items[j].prefix == items[i].prefix) ++j;
        if (j - i > 1) std::sort(items.begin() + i, items.begin() + j, tieLess);
        i = j;
    }
}

// Puts values in the items' order: values[i] becomes the old values[items[i].index]. A
// gather with the next values fetched early, as a walk along the permutation's cycles waits
// on each miss in turn.
template <class T>
void putInOrder(std::vector<T>& values, const PrefixItems& items) {
    constexpr size_t kAhead = 16;
    std::vector<T> ordered;
    ordered.reserve(items.size());
    preferHugePages(ordered.data(), items.size() * sizeof(T));
    for (size_t i = 0; i < items.size(); ++i) {
        if (i + kAhead < items.size()) __builtin_prefetch(&values[items[i + kAhead].index]);
        ordered.push_back(std::move(values[items[i].index]));
    }
    values.swap(ordered);
}

}  // namespace core
