// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/pane_text.h"
#include "core/progress.h"

namespace analysis {

// Fills `result` with every distinct source line once, in order of first appearance, and
// `report` with the counts and every repeated line, both in the source's encoding; `progress`
// gains one mark per source line and per distinct line and is reset at the start and the end.
// The three panes hold their text alike (the same held encoding once they share the list's).
void filterDuplicates(const core::PaneText& source, core::PaneText& result, core::PaneText& report,
                      core::Progress& progress);

}  // namespace analysis
