// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace core {

// Keys made from lines live here, in blocks that never move, so views of them stay valid.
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

}  // namespace core
