// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class TMemo;
class TStatusBar;
class TStatusPanel;

namespace analysis {

// The progress panel's mark, one per processed line.
constexpr char kProgressMark = '\x7F';

// Fills the result pane with every distinct source line once, in order of first appearance,
// and the report pane with the counts and every repeated line; the `progress` panel of the bar
// grows by one mark per source line and per distinct line and is emptied at the end.
void filterDuplicates(TMemo& source, TMemo& result, TMemo& report, TStatusPanel& progress,
                      TStatusBar& bar);

}  // namespace analysis
