// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/cancellable_run.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include "toolkit/key_state.h"

CancellableRun::CancellableRun(QWidget* window) : m_window(window), m_askServer(escapeHeldKnown()) {
    QCoreApplication::instance()->installEventFilter(this);
}

CancellableRun::~CancellableRun() {
    QCoreApplication::instance()->removeEventFilter(this);
}

void CancellableRun::poll() {
    if (m_askServer) {
        // Keys and clicks stay queued at the X server's pace, where the window's own
        // type-ahead handling knows them; the server says whether Escape is held.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (escapeHeld()) m_cancelled = true;
    } else {
        // Input is taken too, and held aside until the run has ended.
        QCoreApplication::processEvents();
    }
    if (m_input.escapePressed()) m_cancelled = true;
    if (m_cancelled) throw RunCancelled();
}

bool CancellableRun::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close && watched == m_window) {
        m_cancelled = m_closeAsked = true;
        event->ignore();
        return true;
    }
    return false;
}
