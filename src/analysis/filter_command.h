// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/filter_choices.h"
#include "core/pane_text.h"
#include "core/progress.h"

namespace analysis {

// Fills `result` with every distinct source line once, in order of first appearance, and
// `report` with the counts and every repeated line, both in the source's encoding; `progress`
// gains one mark per source line and per distinct line and is reset at the start and the end.
// The three panes hold their text alike (the same held encoding once they share the list's).
// `threads` 0 takes two for a big list on a machine with two cores and more; tests choose.
void filterDuplicates(const core::PaneText& source, core::PaneText& result, core::PaneText& report,
                      core::Progress& progress, unsigned threads = 0);

// The same under the choices: lines grouped by what counts as the same line, each group named
// by the copy that stays, written as it was. The report counts the lines that took part, their
// longest, the groups, and lists every repeated group in the result's order. Default choices
// run the plain filter above. `collation` orders lines for Order::Collation.
void filterDuplicates(const core::PaneText& source, core::PaneText& result, core::PaneText& report,
                      core::Progress& progress, const core::FilterChoices& choices,
                      core::Collation* collation = nullptr);

}  // namespace analysis
