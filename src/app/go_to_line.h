// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <functional>
#include <optional>

class TMemo;
class QWidget;

// Ctrl+G: asks for a line number and puts the caret at the start of that line in the pane
// that has the focus (the source pane when none has), scrolled into view. A number past the
// last line goes to the last one.
class GoToLine : public QObject {
public:
    GoToLine(QWidget* window, TMemo* source, TMemo* result, TMemo* report);
    void run();

    // Test hook: answers the next question instead of the dialog, with the line count it
    // offers; nullopt cancels.
    using Answer = std::function<std::optional<int>(int lineCount)>;
    static void setNextAnswer(Answer answer);

private:
    QWidget* m_window;
    TMemo* m_panes[3];
};

// The byte position where line `line` (from 0) of a pane's text starts: after its line-th
// CR LF; the text's end when it has fewer lines.
uint64_t lineStart(std::string_view text, uint64_t line);
