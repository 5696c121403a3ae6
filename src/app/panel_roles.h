// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The main window's status panels, in their order on the bar: the window adds them in this
// order, and every command reaches a panel by its role.
enum PanelRole : int {
    LineCountLabelPanel,  // "Строк:"
    LineCountPanel,       // line count of the pane clicked or opened last
    PaneTagPanel,         // which pane that count is of: kSourcePaneTag or kResultPaneTag
    CommaLabelPanel,      // "Запятых:", right-aligned
    CommaCountPanel,      // largest comma count in one source line
    ProgressPanel,        // a mark per processed line while filtering
};

// The pane tags (UTF-8; the panels hold them as code-page bytes).
inline constexpr const char* kSourcePaneTag = "(оригинал)";
inline constexpr const char* kResultPaneTag = "(результат)";
