// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/code_page.h"

namespace core::utf8 {

// Whether the bytes are well-formed UTF-8 throughout.
inline bool wellFormed(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    while (p != end) {
        // Eight ASCII bytes at a time: most lines are mostly ASCII.
        if (end - p >= 8) {
            uint64_t v;
            std::memcpy(&v, p, 8);
            if ((v & 0x8080808080808080ull) == 0) {
                p += 8;
                continue;
            }
        }
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const size_t n = sequenceLength(p, end);
        if (!n) return false;
        p += n;
    }
    return true;
}

}  // namespace core::utf8
