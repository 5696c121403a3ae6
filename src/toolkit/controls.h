// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLabel>

#include "toolkit/component.h"

class TLabel : public QLabel, public TObject {
    Q_OBJECT
public:
    explicit TLabel(QWidget* parent = nullptr);

    VELTRAN_CONTROL_GEOMETRY

    QString Caption() const { return text(); }
    void SetCaption(const QString& caption);
    // Always on: the label's size follows its caption.
    bool AutoSize() const { return true; }

protected:
    void changeEvent(QEvent* event) override;
};
