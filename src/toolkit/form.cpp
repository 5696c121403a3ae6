// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/form.h"

#include <QDropEvent>
#include <QLayout>
#include <QMimeData>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <optional>
#include <utility>

#include "toolkit/dropped_file.h"
#include "toolkit/x11_frame.h"

TForm::TForm(QWidget* parent)
    : QMainWindow(parent),
      m_client(new QWidget(this)),
      // The manager frames a shown window in its own time.
      m_frameWatch(std::make_unique<x11::FrameWatch>(
          this, [this] { return m_awaitFrame.isValid(); }, [this] { frameArrived(); })) {
    setCentralWidget(m_client);
    m_client->installEventFilter(this);
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Controls hand a dragged file up to the window (see TMemo::dragEnterEvent).
    setAcceptDrops(true);
}

// A file is taken as a copy, whatever the other program proposes: a move would let it delete
// the original.
bool TForm::takeFileDrag(QDropEvent* event) {
    if (!onDropFile || draggedFileName(event->mimeData()).isEmpty() ||
        !(event->possibleActions() & Qt::CopyAction)) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

void TForm::dragEnterEvent(QDragEnterEvent* event) {
    takeFileDrag(event);
}

void TForm::dragMoveEvent(QDragMoveEvent* event) {
    takeFileDrag(event);
}

void TForm::dropEvent(QDropEvent* event) {
    if (!takeFileDrag(event)) return;
    // Opened from the event loop: the other program is not kept waiting for the drop to end
    // while the file loads or an error box is open.
    const QString name = draggedFileName(event->mimeData());
    QTimer::singleShot(0, this, [this, name] {
        callEvent([this, &name](TObject* sender) { onDropFile(sender, name); }, this);
    });
}

TForm::~TForm() = default;

void TForm::SetCaption(const QString& caption) {
    m_caption = caption;
    // "[*]" is Qt's modified-marker placeholder; doubled, it shows as itself.
    QString title = caption;
    title.replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
    setWindowTitle(title);
}

QRect TForm::outerGeometry() const {
    const QWindow* window = windowHandle();
    const std::optional<QMargins> announced = window ? x11::announcedFrame(*window) : std::nullopt;
    // Without a manager that announces frames, Qt's own measure is all there is.
    if (!announced) return frameGeometry();
    const QMargins frame = *announced;
    // Scaled, the frame's width is rounded as a whole so the outer size is off by one pixel
    // at most.
    const qreal ratio = devicePixelRatioF();
    const QRect inner = geometry();
    return {inner.x() - qRound(frame.left() / ratio), inner.y() - qRound(frame.top() / ratio),
            inner.width() + qRound((frame.left() + frame.right()) / ratio),
            inner.height() + qRound((frame.top() + frame.bottom()) / ratio)};
}

QSize TForm::frameExtra() const {
    return outerGeometry().size() - size();
}

int TForm::Left() const {
    return outerGeometry().x();
}
int TForm::Top() const {
    return outerGeometry().y();
}
int TForm::Width() const {
    return outerGeometry().width();
}
int TForm::Height() const {
    return outerGeometry().height();
}
void TForm::SetLeft(int value) {
    moveOuter({value, Top()});
}
void TForm::SetTop(int value) {
    moveOuter({Left(), value});
}
void TForm::SetWidth(int value) {
    setOuterSize(value, Height());
}
void TForm::SetHeight(int value) {
    setOuterSize(Width(), value);
}
int TForm::clientWidth() const {
    return m_client->width();
}
int TForm::clientHeight() const {
    return m_client->height();
}

void TForm::setOuterSize(int w, int h) {
    // A hidden window does not know its frame yet: the outer size is set again once shown.
    if (!isVisible()) m_pendingOuter = QSize(w, h);
    const QSize extra = frameExtra();
    const QSize size(w - extra.width(), h - extra.height());
    if (size == this->size()) return;
    resize(size);
    // Qt delivers the resize event at once only to a shown window; a hidden one gets it
    // when shown. Raise it here so a handler that corrects the size always sees it nested.
    if (!isVisible()) {
        // The layout places the menu bar and the client area on its own resize event only.
        if (auto* l = layout()) {
            l->invalidate();
            l->activate();
        }
        resized();
    }
}

void TForm::moveOuter(QPoint at) {
    // Qt's own move places the frame by the frame it measured, which may lag the manager's;
    // the client is placed instead, by the frame known here.
    const QRect outer = outerGeometry();
    if (outer.topLeft() == at) return;
    setGeometry(QRect(at + (geometry().topLeft() - outer.topLeft()), size()));
}

void TForm::keepOnScreen() {
    QScreen* s = screen();
    if (!s) return;
    const QRect area = s->availableGeometry();
    const QRect frame = outerGeometry();
    QPoint at = frame.topLeft();
    // Scaled, a frame of odd screen pixels rounds to half a pixel either way: one pixel of
    // room keeps its far edge on the screen.
    const int room = devicePixelRatio() > 1 ? 1 : 0;
    // Moved in just enough; the top left corner wins when the window is larger than the screen.
    at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - room - frame.width())));
    at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - room - frame.height())));
    moveOuter(at);
}

void TForm::setMinimumOuterSize(QSize size) {
    m_minimumOuter = size;
    applyMinimumOuterSize();
}

void TForm::applyMinimumOuterSize() {
    if (!m_minimumOuter.isValid()) return;
    // Qt passes the minimum on as the window's size hint; it follows the frame as it comes.
    const QSize minimum = (m_minimumOuter - frameExtra()).expandedTo(QSize(0, 0));
    if (minimum != minimumSize()) setMinimumSize(minimum);
}

bool TForm::frameArrived() {
    // A window manager frames the window only after it is mapped; until then the outer size
    // is the client's own. Once the frame is known the stored outer size is set again.
    if (!m_awaitFrame.isValid() || !isVisible()) return false;
    if (frameExtra() == m_frameAtShow) return false;
    applyMinimumOuterSize();
    const QSize outer = std::exchange(m_awaitFrame, QSize());
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
        return false;
    setOuterSize(outer.width(), outer.height());
    // Placed before the frame was known, the window may have been taken for its client.
    moveOuter(m_placeAtShow);
    keepOnScreen();
    return true;
}

void TForm::createHandle() {
    winId();
    resized();
}

void TForm::alignBottom(QWidget* control) {
    m_bottom = control;
}

void TForm::alignControls() {
    if (m_bottom) {
        const int h = m_bottom->height();
        m_bottom->setGeometry(0, m_client->height() - h, m_client->width(), h);
    }
}

bool TForm::eventFilter(QObject* watched, QEvent* event) {
    // The client area also changes when the menu bar first takes its height.
    if (watched == m_client && event->type() == QEvent::Resize) alignControls();
    return QMainWindow::eventFilter(watched, event);
}

void TForm::resized() {
    alignControls();
    callEvent(OnResize, this);
}

void TForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    const QSize outer = std::exchange(m_pendingOuter, QSize());
    // A frame the platform knows at once (as offscreen) never "arrives" later.
    applyMinimumOuterSize();
    if (outer.isValid() && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
        setOuterSize(outer.width(), outer.height());
        m_awaitFrame = outer;
        m_frameAtShow = frameExtra();
        m_placeAtShow = pos();
        keepOnScreen();
    }
}

void TForm::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    frameArrived();
}

void TForm::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    resized();
    frameArrived();
}
