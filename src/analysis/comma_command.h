// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/pane_text.h"
#include "core/progress.h"

namespace analysis {

// Raises the `commas` cell to the largest number of commas in one source line when that is
// more than the cell shows: a running maximum across runs.
void countCommas(const core::PaneText& source, core::StatusCell& commas);

}  // namespace analysis
