// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMainWindow>

#include <memory>

#include "toolkit/component.h"

namespace x11 {
class FrameWatch;
}

// A file dragged from another program onto a window: the window opens it.
using TDropFileEvent = std::function<void(TObject* Sender, const QString& FileName)>;

// A top-level window with a menu bar and a client area on which controls sit at fixed
// positions. Width and Height are the outer size: the frame when a window manager decorates
// the window, the window itself when none does.
class TForm : public QMainWindow, public TObject {
    Q_OBJECT
public:
    explicit TForm(QWidget* parent = nullptr);
    ~TForm() override;

    QWidget* client() const { return m_client; }

    QString Caption() const { return m_caption; }
    void SetCaption(const QString& caption);

    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    void SetLeft(int value);
    void SetTop(int value);
    // Changing the size raises the resize event before returning, nested in a running one.
    void SetWidth(int value);
    void SetHeight(int value);
    int clientWidth() const;
    int clientHeight() const;

    TNotifyEvent OnResize;
    // Bound: files dropped on the window or on any of its controls come here, taken as a copy.
    TDropFileEvent onDropFile;

    // Keeps a control along the bottom edge of the client area, full width, before every
    // resize event.
    void alignBottom(QWidget* control);

    // The smallest outer size, given to the window manager (less its frame) as the window's
    // minimum, so that a drag of the frame never offers less.
    void setMinimumOuterSize(QSize size);

    // Creates the native window; the first sizing runs the resize event once.
    void createHandle();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void setOuterSize(int w, int h);
    // The window with its frame; on X the frame the manager announces.
    QRect outerGeometry() const;
    QSize frameExtra() const;
    void moveOuter(QPoint at);
    void keepOnScreen();
    bool frameArrived();
    void applyMinimumOuterSize();
    void resized();
    void alignControls();
    bool takeFileDrag(QDropEvent* event);

    QWidget* m_client;
    QString m_caption;
    QWidget* m_bottom = nullptr;
    QSize m_pendingOuter;
    QSize m_minimumOuter;
    QSize m_awaitFrame;
    QSize m_frameAtShow;
    QPoint m_placeAtShow;
    std::unique_ptr<x11::FrameWatch> m_frameWatch;
};
