// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/go_to_line.h"

#include <QAction>
#include <QApplication>
#include <QInputDialog>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "toolkit/memo.h"

namespace {

// Moves the caret of one of three panes to a line picked by number. The window's action triggers
// run(), which chooses the pane, takes the number from nextAnswer or else from a dialog, and has
// lineStart turn it into a byte offset. nextAnswer is one variable for all GoToLine objects.
GoToLine::Answer nextAnswer;

}  // namespace

uint64_t lineStart(std::string_view text, uint64_t line) {
    const char* p = text.data();
    const char* const end = p + text.size();
    for (; line > 0; --line) {
        const auto* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!lf) return text.size();
        p = lf + 1;
    }
    return uint64_t(p - text.data());
}

void GoToLine::setNextAnswer(Answer answer) {
    nextAnswer = std::move(answer);
}

GoToLine::GoToLine(QWidget* window, TMemo* source, TMemo* result, TMemo* report)
    : QObject(window), m_window(window), m_panes{source, result, report} {
    auto* action = new QAction(window);
    action->setObjectName(QStringLiteral("goToLine"));
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, [this] { run(); });
    window->addAction(action);
}

void GoToLine::run() {
    TMemo* pane = m_panes[0];
    for (TMemo* p : m_panes)
        if (p->hasFocus()) pane = p;
    // At least 1, since std::clamp below needs its upper bound no lower than its lower one.
    const int lines = std::max(1, pane->Lines->Count());
    std::optional<int> number;
    if (nextAnswer) {
        // Emptied before the call, so an answer serves one question.
        number = std::exchange(nextAnswer, nullptr)(lines);
    } else {
        bool ok = false;
        const int n = QInputDialog::getInt(m_window, QStringLiteral("Переход к строке"),
                                           QStringLiteral("Номер строки (1–%1):").arg(lines), 1, 1,
                                           lines, 1, &ok);
        if (ok) number = n;
    }
    if (!number) return;
    // The dialog keeps to the range by itself, a set answer may not.
    const uint64_t line = uint64_t(std::clamp(*number, 1, lines) - 1);
    pane->setCaret(lineStart(pane->bytes(), line));
    pane->ensureCaretVisible();
    pane->setFocus();
}
