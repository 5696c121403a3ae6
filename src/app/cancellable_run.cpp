// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/cancellable_run.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

CancellableRun::CancellableRun(QWidget* window) : m_window(window) {
    QCoreApplication::instance()->installEventFilter(this);
}

CancellableRun::~CancellableRun() {
    QCoreApplication::instance()->removeEventFilter(this);
}

void CancellableRun::poll() {
    QCoreApplication::processEvents();
    if (m_cancelled) throw RunCancelled();
}

bool CancellableRun::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Close:
            if (watched != m_window) return false;
            m_cancelled = m_closeAsked = true;
            event->ignore();
            return true;
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) m_cancelled = true;
            return true;
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::InputMethod:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            return true;
        default:
            return false;
    }
}
