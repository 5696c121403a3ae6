// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QBasicTimer>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "core/find_text.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TMemo;

// The find bar at the bottom of the window, above the status bar: Ctrl+F finds in the pane
// that had the focus, Ctrl+H replaces there too. Return and Shift+Return (or F3 and Shift+F3,
// also while the bar is closed) go to the next and the previous match, round the text's ends;
// the match is selected and scrolled to. In the replace field Return replaces the match and
// Ctrl+Alt+Return replaces them all. Escape closes the bar and gives the pane the focus
// back. While shown, the bar takes its height from the panes above it; hidden, it takes
// nothing.
class FindBar : public QWidget {
public:
    // `relayout` lays the panes out as the window does without the bar.
    FindBar(QWidget* window, QWidget* statusBar, const QList<TMemo*>& panes,
            std::function<void()> relayout);
    ~FindBar() override;

    void open(bool replace);
    void close();
    void findNext();
    void findPrevious();
    // The selected match replaced, then the next one found; one undo step.
    void replaceOne();
    // Every match of the pane replaced in one undo step.
    void replaceAll();
    // Takes the bar's room from the panes, after the window has laid them out.
    void fit();

    TMemo* target() const { return m_target; }
    // What the bar says of the last find: "3 из 17", "не найдено" ...
    QString status() const;
    // Counting the matches goes on in steps; true once it is done.
    bool counted() const { return !m_count; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void chooseTarget();
    core::TextFinder finder() const;
    void find(bool forward, uint64_t from);
    void startCount(uint64_t current);
    // The bar's word on the find: `text`, or else the count; the wrap note after either.
    void setStatus(const QString& text);

    QWidget* m_window;
    QWidget* m_statusBar;
    QList<TMemo*> m_panes;
    std::function<void()> m_relayout;
    QPointer<TMemo> m_target;
    QLineEdit* m_findText;
    QLineEdit* m_replaceText;
    QCheckBox* m_matchCase;
    QLabel* m_status;
    QWidget* m_replaceRow;
    // The note of a find that went round the text's end, shown beside the count.
    QString m_wrapNote;
    std::unique_ptr<core::MatchCount> m_count;
    std::unique_ptr<core::TextFinder> m_countFinder;
    uint64_t m_countSize = 0;
    QBasicTimer m_countTimer;
};
