// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/cancellable_run.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

#include "toolkit/key_state.h"

CancellableRun::CancellableRun(QWidget* window) : m_window(window) {
    QCoreApplication::instance()->installEventFilter(this);
}

CancellableRun::~CancellableRun() {
    QCoreApplication::instance()->removeEventFilter(this);
}

void CancellableRun::poll() {
    // Keys and clicks stay queued for after the run, as they would without polling; the
    // window system's other events (painting, a request to close) are taken now.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (escapeHeld()) m_cancelled = true;
    if (m_cancelled) throw RunCancelled();
}

bool CancellableRun::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close && watched == m_window) {
        m_cancelled = m_closeAsked = true;
        event->ignore();
        return true;
    }
    // An Escape handed to the window directly rather than typed.
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        m_cancelled = true;
        return true;
    }
    return false;
}
