// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/comma_command.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "core/code_page.h"
#include "core/errors.h"
#include "core/byte_scan.h"
#include "core/filter_core.h"

namespace analysis {
namespace {

int32_t panelNumber(const std::string& text) {
    int32_t value = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+') ++begin;
    const auto [rest, ec] = std::from_chars(begin, end, value);
    if (text.empty() || ec != std::errc() || rest != end)
        throw core::EConvertError("'" + core::cp1251::toUtf8(text) +
                                  "' is not a valid integer value");
    return value;
}

}  // namespace

void countCommas(const core::PaneText& source, core::StatusCell& cell) {
    // The cell's text is the running maximum. Nothing else writes it while the lines are
    // counted, so it is read once, at the first line, and then known.
    std::optional<int32_t> maximum;
    // A comma is one byte in UTF-8 too, and never part of another character.
    core::forEachLineCommas(source.bytes(), [&](uint64_t count) {
        const auto commas = int32_t(std::min<uint64_t>(count, INT32_MAX));
        if (!maximum) maximum = panelNumber(cell.text());
        if (*maximum < commas) {
            maximum = commas;
            cell.setText(std::to_string(commas));
        }
        cell.show();
    });
}

}  // namespace analysis
