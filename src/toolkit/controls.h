// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLabel>

#include "component.h"

class TLabel : public QLabel, public TObject {
    Q_OBJECT
public:
    explicit TLabel(QWidget* parent = nullptr);

    VELTRAN_CONTROL_GEOMETRY

    QString Caption() const { return text(); }
    // With AutoSize on, the label's size follows its caption.
    void SetCaption(const QString& caption);
    bool AutoSize() const { return m_autoSize; }
    void SetAutoSize(bool on);

protected:
    void changeEvent(QEvent* event) override;

private:
    bool m_autoSize = true;
};
