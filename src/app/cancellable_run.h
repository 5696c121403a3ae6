// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <chrono>
#include <exception>

#include "core/progress.h"
#include "toolkit/input_hold.h"

class QWidget;

// Ends a run that Escape or closing the window cancelled.
struct RunCancelled : std::exception {
    const char* what() const noexcept override { return "Cancelled"; }
};

// While a long command runs inside its handler, the window's own events are looked at now
// and then: Escape cancels the run, closing the window cancels it and closes the window once
// it has ended. Keys and clicks typed meanwhile reach the window after the run, in order, as
// without polling: on X they wait in the queue (the server tells whether Escape is held),
// elsewhere they are held aside.
class CancellableRun : public QObject {
public:
    explicit CancellableRun(QWidget* window);
    ~CancellableRun() override;
    CancellableRun(const CancellableRun&) = delete;
    CancellableRun& operator=(const CancellableRun&) = delete;

    // Takes the events that wait; throws RunCancelled once the run was cancelled.
    void poll();
    bool closeAsked() const { return m_closeAsked; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_window;
    bool m_askServer;
    InputHold m_input;
    bool m_cancelled = false;
    bool m_closeAsked = false;
};

// A command's progress that polls the run now and then.
class CancellableProgress : public core::Progress {
public:
    CancellableProgress(core::Progress& shown, CancellableRun& run) : m_shown(shown), m_run(run) {}
    void mark() override {
        m_shown.mark();
        if ((++m_marks & (kEvery - 1)) == 0) pollNow();
    }
    void reset() override { m_shown.reset(); }

private:
    static constexpr unsigned kEvery = 4096;
    // The first time at once, then some twenty times a second: taking events costs more than
    // thousands of lines.
    void pollNow() {
        const auto now = std::chrono::steady_clock::now();
        if (m_polled && now - m_last < std::chrono::milliseconds(50)) return;
        m_polled = true;
        m_last = now;
        m_run.poll();
    }
    bool m_polled = false;
    std::chrono::steady_clock::time_point m_last;
    core::Progress& m_shown;
    CancellableRun& m_run;
    unsigned m_marks = 0;
};
