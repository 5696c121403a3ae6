// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class TMemo;
class TStatusBar;
class TStatusPanel;

namespace analysis {

// Raises the `commas` panel of the bar to the largest number of commas in one source line when
// that is more than the panel shows: a running maximum across runs.
void countCommas(TMemo& source, TStatusPanel& commas, TStatusBar& bar);

}  // namespace analysis
