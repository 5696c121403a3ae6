// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/form.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QMimeData>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include <xcb/xcb.h>

#include "toolkit/dropped_file.h"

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

namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, false, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Whether the running window manager announces the frames it puts around windows.
bool framesAnnounced(xcb_connection_t* connection, xcb_atom_t extents) {
    // A manager that does keeps doing so; one that does not may yet be replaced.
    static bool announced = false;
    if (announced) return true;
    static const xcb_atom_t supported = internAtom(connection, "_NET_SUPPORTED");
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, false, root, supported, XCB_ATOM_ATOM, 0, 4096);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (reply && reply->type == XCB_ATOM_ATOM && reply->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        announced = std::find(atoms, atoms + count, extents) != atoms + count;
    }
    std::free(reply);
    return announced;
}

// The frame an X window manager announces on the window, in screen pixels: none while it has
// not framed the window yet; nothing without such a manager. Qt measures the frame itself at
// each configure event, and a manager that announces the frame after the last one leaves Qt
// with no frame, or, caught halfway through framing, a negative one.
std::optional<QMargins> announcedFrame(xcb_connection_t* connection, xcb_window_t window) {
    static const xcb_atom_t extents = internAtom(connection, "_NET_FRAME_EXTENTS");
    if (extents == XCB_ATOM_NONE || !framesAnnounced(connection, extents)) return std::nullopt;
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, false, window, extents, XCB_ATOM_CARDINAL, 0, 4);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    QMargins frame;
    if (reply && reply->type == XCB_ATOM_CARDINAL && reply->format == 32 &&
        xcb_get_property_value_length(reply) == 16) {
        const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        // left, right, top, bottom
        frame = QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
    }
    std::free(reply);
    return frame;
}

}  // namespace

QRect TForm::outerGeometry() const {
    const QWindow* window = windowHandle();
    auto* x11 = QGuiApplication::platformName() == QLatin1String("xcb")
                    ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                    : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection || !window || !window->handle()) return frameGeometry();
    const std::optional<QMargins> announced =
        announcedFrame(connection, xcb_window_t(window->winId()));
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
