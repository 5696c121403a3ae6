// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/controls.h"

#include <QEvent>

// A plain-text label without margin or indent that fits its size to its content again whenever
// caption or font changes.
TLabel::TLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setMargin(0);
    setIndent(0);
}

void TLabel::SetCaption(const QString& caption) {
    setText(caption);
    adjustSize();
}

void TLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) adjustSize();
}
