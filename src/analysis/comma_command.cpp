// SPDX-License-Identifier: GPL-3.0-or-later
#include "comma_command.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "code_page.h"
#include "exceptions.h"
#include "filter_core.h"
#include "memo.h"
#include "status_bar.h"
#include "panel_roles.h"

namespace analysis {
namespace {

int32_t panelNumber(const std::string& text) {
    int32_t value = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+') ++begin;
    const auto [rest, ec] = std::from_chars(begin, end, value);
    if (text.empty() || ec != std::errc() || rest != end)
        throw EConvertError("'" + cp1251::toUtf8(text) + "' is not a valid integer value");
    return value;
}

}  // namespace

void countCommas(TMemo& source, TStatusBar& bar) {
    // A comma is one byte in UTF-8 too, and never part of another character.
    TStatusPanel& panel = bar.panel(CommaCountPanel);
    forEachLine(source.utf8View(), [&](std::string_view line) {
        const auto commas = int32_t(std::count(line.begin(), line.end(), ','));
        // The panel's text is the running maximum, read afresh for every line.
        if (panelNumber(panel.Text()) < commas) panel.SetText(std::to_string(commas));
        bar.repaintNow();
    });
}

}  // namespace analysis
