// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QObject>

class QWidget;

// Zooms the panes' text together: Ctrl+plus and Ctrl+minus a step, Ctrl+0 back to the
// window's size, Ctrl with the wheel over a pane. Nothing is stored between runs.
class PaneZoom : public QObject {
public:
    PaneZoom(QWidget* window, const QList<QWidget*>& panes);
    // The panes' text size in pixels.
    int pixelSize() const { return m_pixelSize; }
    void zoomBy(int steps);
    void reset();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply(int pixelSize);

    QWidget* m_window;
    QList<QWidget*> m_panes;
    int m_pixelSize;
    int m_wheelAngle = 0;
};
