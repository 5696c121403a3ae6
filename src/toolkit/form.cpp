// SPDX-License-Identifier: GPL-3.0-or-later
#include "form.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QDropEvent>
#include <QLayout>
#include <QMimeData>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <utility>

QString draggedFileName(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) return url.toLocalFile();
    return {};
}

// On X the manager frames a shown window in its own time, and the frame's size arrives as a
// property; Qt passes no event on for it. Any reparenting, configure or property event then
// asks the form to look at its frame again.
class TForm::FrameWatch : public QAbstractNativeEventFilter {
public:
    explicit FrameWatch(TForm& form) : m_form(form) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (!m_form.m_awaitFrame.isValid() || type != "xcb_generic_event_t") return false;
        enum { ReparentNotify = 21, ConfigureNotify = 22, PropertyNotify = 28 };
        const int kind = *static_cast<const unsigned char*>(message) & 0x7F;
        if (kind == ReparentNotify || kind == ConfigureNotify || kind == PropertyNotify)
            QMetaObject::invokeMethod(
                &m_form, [form = &m_form] { form->frameArrived(); }, Qt::QueuedConnection);
        return false;
    }

private:
    TForm& m_form;
};

TForm::TForm(QWidget* parent)
    : QMainWindow(parent), m_client(new QWidget(this)), m_frameWatch(new FrameWatch(*this)) {
    QCoreApplication::instance()->installNativeEventFilter(m_frameWatch.get());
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

QSize TForm::frameExtra() const {
    const QRect frame = frameGeometry();
    const QRect inner = geometry();
    return {frame.width() - inner.width(), frame.height() - inner.height()};
}

int TForm::Left() const {
    return frameGeometry().x();
}
int TForm::Top() const {
    return frameGeometry().y();
}
int TForm::Width() const {
    return frameGeometry().width();
}
int TForm::Height() const {
    return frameGeometry().height();
}
void TForm::SetLeft(int value) {
    move(value, Top());
}
void TForm::SetTop(int value) {
    move(Left(), value);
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

void TForm::keepOnScreen() {
    QScreen* s = screen();
    if (!s) return;
    const QRect area = s->availableGeometry();
    const QRect frame = frameGeometry();
    QPoint at = frame.topLeft();
    // Scaled, a frame of odd screen pixels rounds to half a pixel either way: one pixel of
    // room keeps its far edge on the screen.
    const int room = devicePixelRatio() > 1 ? 1 : 0;
    // Moved in just enough; the top left corner wins when the window is larger than the screen.
    at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - room - frame.width())));
    at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - room - frame.height())));
    if (at != frame.topLeft()) move(at);
}

bool TForm::frameArrived() {
    // A window manager frames the window only after it is mapped; until then the outer size
    // is the client's own. Once the frame is known the stored outer size is set again.
    if (!m_awaitFrame.isValid() || !isVisible()) return false;
    if (frameExtra() == m_frameAtShow) return false;
    const QSize outer = std::exchange(m_awaitFrame, QSize());
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
        return false;
    setOuterSize(outer.width(), outer.height());
    // Placed before the frame was known, the window may have been taken for its client.
    move(m_placeAtShow);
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
