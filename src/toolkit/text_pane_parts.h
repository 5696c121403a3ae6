// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the pane's own files share: limits, and a row laid out by Qt.

#include <QTextLayout>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace textpane {

// Long lines get geometry marks; shorter ones are walked from their start.
inline constexpr uint64_t kLongLine = 4096;
inline constexpr uint64_t kMarkBytes = 4096;
inline constexpr size_t kLongLinesKept = 64;
// Wrap rows are summed per block of lines, for the scroll bar's place of a line.
inline constexpr uint64_t kBlockLines = 4096;
// A step of row counting holds the event loop no longer than this.
inline constexpr qint64 kCountStepNs = 8'000'000;
// Accessibility events carry at most this much of a changed text.
inline constexpr uint64_t kEventTextBytes = 64 * 1024;

inline bool isSpace(char32_t u) {
    return u == ' ' || u == '\t';
}

// One row laid out by Qt: what is drawn, where the caret stands and what a click hits all come
// from this layout, in visual order.
struct ShapedRow {
    uint64_t start = 0, end = 0;
    bool shaped = false;
    std::unique_ptr<QTextLayout> layout;
    // The byte place of each UTF-16 unit, and the row's end after the last.
    std::vector<uint64_t> posOf;

    int unitOf(uint64_t pos) const {
        return int(std::lower_bound(posOf.begin(), posOf.end(), pos) - posOf.begin());
    }
    uint64_t posOfUnit(int unit) const {
        return posOf[size_t(std::clamp<int>(unit, 0, int(posOf.size()) - 1))];
    }
};

}  // namespace textpane
