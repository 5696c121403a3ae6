// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/memo.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QDropEvent>
#include <QFontInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <bit>
#include <cstring>
#include <new>
#include <optional>

#include "toolkit/dropped_file.h"
#include "core/byte_scan.h"
#include "core/code_page.h"
#include "core/errors.h"
#include "core/filter_core.h"

// Scintilla's interface for a document built away from the view. QScintilla does not install
// its header; this is the same declaration under the same name, so that the library's object
// is of the type it is called as.
class ILoader {
public:
    virtual int Release() = 0;
    virtual int AddData(const char* data, ptrdiff_t length) = 0;
    virtual void* ConvertToDocument() = 0;
};

namespace {

// Scintilla's own accessibility support counts characters from the start of the document on
// every edit and caret move: hundreds of milliseconds per key in a big pane. A plain widget
// interface keeps the name and role for screen readers at no cost.
QAccessibleInterface* paneAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("TMemo") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::EditableText);
    return nullptr;
}

void installAccessibleFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(paneAccessible);
        return true;
    }();
    (void)installed;
}

// What a key may type: nothing while Ctrl, Alt or Meta is held, since those chords belong to
// the menu or to nothing; AltGr characters are the layout's own and do type.
QString keyText(const QKeyEvent* e) {
    const Qt::KeyboardModifiers mods = e->modifiers();
    if ((mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) &&
        !(mods & Qt::GroupSwitchModifier))
        return {};
    return e->text();
}

std::string utf8Of(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return {bytes.constData(), size_t(bytes.size())};
}

long bgr(const QColor& c) {
    return long(c.red()) | long(c.green()) << 8 | long(c.blue()) << 16;
}

// Characters in a UTF-8 line: every byte that does not continue a character.
long charCount(const char* p, size_t n) {
    return long(core::characterCount({p, n}, core::Encoding::Utf8));
}

// Lines longer than this are measured on their start and the rest estimated from it: shaping a
// line of megabytes takes seconds.
constexpr size_t kMeasuredBytes = 64 * 1024;

// Text goes into a pane in pieces of this many bytes, so no full-size copy of it (normalised,
// then UTF-8) is ever held beside the pane's own.
constexpr size_t kPieceBytes = size_t(1) << 20;
constexpr size_t kSpareBytes = 64;

// Documents have no per-character style buffer (the panes use no styling), and positions
// and line starts of 64 bits, so a text past 2 GiB of UTF-8 works like any other.
constexpr long kDocumentOptions = QsciScintillaBase::SC_DOCUMENTOPTION_STYLES_NONE |
                                  QsciScintillaBase::SC_DOCUMENTOPTION_TEXT_LARGE;

}  // namespace

// The pane's border, drawn over its children. At a fractional scale the scroll bars, rounded
// outward to whole screen pixels, would cover the border's right and bottom lines.
class TMemo::Border : public QWidget {
public:
    explicit Border(TMemo& memo) : QWidget(&memo), m_memo(memo) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // At a fractional scale the pane's edges fall inside screen pixels, and the pixel row
        // a line at the very edge takes lies outside the pane's clip (the result pane's top
        // line at 1.5): the frame is drawn stretched onto the whole pixels inside the edges.
        const QTransform toScreen = painter.deviceTransform();
        const QPointF from = toScreen.map(QPointF(0, 0));
        const QPointF to = toScreen.map(QPointF(width(), height()));
        const QPointF first(std::ceil(from.x() - 0.01), std::ceil(from.y() - 0.01));
        const QPointF last(std::floor(to.x() + 0.01), std::floor(to.y() + 0.01));
        if (toScreen.type() <= QTransform::TxScale && (first != from || last != to)) {
            painter.translate((first.x() - from.x()) / toScreen.m11(),
                              (first.y() - from.y()) / toScreen.m22());
            painter.scale((last.x() - first.x()) / (to.x() - from.x()),
                          (last.y() - first.y()) / (to.y() - from.y()));
        }
        m_memo.drawFrame(&painter);
    }

private:
    TMemo& m_memo;
};

// Changes made by commands: nothing kept for undo, and the user's earlier undo steps dropped
// because their positions no longer hold.
class TMemo::CommandChange {
public:
    explicit CommandChange(TMemo& memo) : m_memo(memo) {
        m_memo.SendScintilla(SCI_SETUNDOCOLLECTION, 0);
    }
    ~CommandChange() {
        m_memo.SendScintilla(SCI_EMPTYUNDOBUFFER);
        m_memo.SendScintilla(SCI_SETUNDOCOLLECTION, 1);
        m_memo.m_widestStale = true;
    }

private:
    TMemo& m_memo;
};

TMemo::TMemo(QWidget* parent) : QsciScintillaBase(parent), Lines(new TMemoStrings(*this)) {
    installAccessibleFactory();

    auto doc = SendScintilla(SCI_CREATEDOCUMENT, 0, kDocumentOptions);
    SendScintilla(SCI_SETDOCPOINTER, 0, reinterpret_cast<void*>(doc));
    SendScintilla(SCI_RELEASEDOCUMENT, 0, reinterpret_cast<void*>(doc));

    SendScintilla(SCI_SETCODEPAGE, long(SC_CP_UTF8));
    SendScintilla(SCI_SETEOLMODE, long(SC_EOL_CRLF));
    SendScintilla(SCI_SETPASTECONVERTENDINGS, 1);
    for (int margin = 0; margin < 5; ++margin) SendScintilla(SCI_SETMARGINWIDTHN, margin, 0L);
    SendScintilla(SCI_SETSCROLLWIDTH, 1);
    SendScintilla(SCI_SETSCROLLWIDTHTRACKING, 1);
    SendScintilla(SCI_SETCARETLINEVISIBLE, 0);
    SendScintilla(SCI_SETUSETABS, 1);
    // No modification events: nothing here listens, and each one costs on every edit.
    SendScintilla(SCI_SETMODEVENTMASK, 0L);

    bindPlainKeys();
    applyFont();
    applyPalette();
    setFocusPolicy(Qt::StrongFocus);
    m_border = new Border(*this);
    for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()})
        bar->parentWidget()->installEventFilter(this);
    // A bar with nothing to scroll stays in place, greyed.
    for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()}) {
        bar->setEnabled(bar->maximum() > bar->minimum());
        connect(bar, &QScrollBar::rangeChanged, bar,
                [bar](int min, int max) { bar->setEnabled(max > min); });
    }
}

TMemo::~TMemo() = default;

void TMemo::bindPlainKeys() {
    // Only what a plain text area offers; the editor's extras (duplicate line, cut line,
    // transpose, case change, zoom, overtype ...) would also hide the window's own keys.
    SendScintilla(SCI_CLEARALLCMDKEYS);
    const int S = SCMOD_SHIFT, C = SCMOD_CTRL;
    const struct {
        int key, mods, command;
    } keys[] = {
        {SCK_DOWN, 0, SCI_LINEDOWN},
        {SCK_DOWN, S, SCI_LINEDOWNEXTEND},
        {SCK_UP, 0, SCI_LINEUP},
        {SCK_UP, S, SCI_LINEUPEXTEND},
        {SCK_LEFT, 0, SCI_CHARLEFT},
        {SCK_LEFT, S, SCI_CHARLEFTEXTEND},
        {SCK_LEFT, C, SCI_WORDLEFT},
        {SCK_LEFT, C | S, SCI_WORDLEFTEXTEND},
        {SCK_RIGHT, 0, SCI_CHARRIGHT},
        {SCK_RIGHT, S, SCI_CHARRIGHTEXTEND},
        {SCK_RIGHT, C, SCI_WORDRIGHT},
        {SCK_RIGHT, C | S, SCI_WORDRIGHTEXTEND},
        {SCK_HOME, 0, SCI_HOME},
        {SCK_HOME, S, SCI_HOMEEXTEND},
        {SCK_HOME, C, SCI_DOCUMENTSTART},
        {SCK_HOME, C | S, SCI_DOCUMENTSTARTEXTEND},
        {SCK_END, 0, SCI_LINEEND},
        {SCK_END, S, SCI_LINEENDEXTEND},
        {SCK_END, C, SCI_DOCUMENTEND},
        {SCK_END, C | S, SCI_DOCUMENTENDEXTEND},
        {SCK_PRIOR, 0, SCI_PAGEUP},
        {SCK_PRIOR, S, SCI_PAGEUPEXTEND},
        {SCK_NEXT, 0, SCI_PAGEDOWN},
        {SCK_NEXT, S, SCI_PAGEDOWNEXTEND},
        {SCK_DELETE, 0, SCI_CLEAR},
        {SCK_DELETE, S, SCI_CUT},
        {SCK_DELETE, C, SCI_DELWORDRIGHT},
        {SCK_INSERT, C, SCI_COPY},
        {SCK_INSERT, S, SCI_PASTE},
        {SCK_BACK, 0, SCI_DELETEBACK},
        {SCK_BACK, S, SCI_DELETEBACK},
        {SCK_BACK, C, SCI_DELWORDLEFT},
        {SCK_RETURN, 0, SCI_NEWLINE},
        {SCK_RETURN, S, SCI_NEWLINE},
        {SCK_ESCAPE, 0, SCI_CANCEL},
        {'A', C, SCI_SELECTALL},
        {'Z', C, SCI_UNDO},
        {'Y', C, SCI_REDO},
        {'Z', C | S, SCI_REDO},
        {'X', C, SCI_CUT},
        {'C', C, SCI_COPY},
        {'V', C, SCI_PASTE},
    };
    for (const auto& k : keys)
        SendScintilla(SCI_ASSIGNCMDKEY, (unsigned long)(k.key | (k.mods << 16)), long(k.command));
}

void TMemo::applyFont() {
    const QFontInfo info(font());
    const QByteArray family = info.family().toUtf8();
    SendScintilla(SCI_STYLESETFONT, (unsigned long)STYLE_DEFAULT, family.constData());
    SendScintilla(SCI_STYLESETSIZEFRACTIONAL, (unsigned long)STYLE_DEFAULT,
                  long(info.pointSizeF() * 100));
    SendScintilla(SCI_STYLECLEARALL);
}

void TMemo::SetWordWrap(bool wrap) {
    m_wordWrap = wrap;
    SendScintilla(SCI_SETWRAPMODE, long(wrap ? SC_WRAP_WORD : SC_WRAP_NONE));
    SetScrollBars(m_scrollBars);
}

void TMemo::applyPalette() {
    const QPalette& p = palette();
    SendScintilla(SCI_STYLESETBACK, (unsigned long)STYLE_DEFAULT, bgr(p.color(QPalette::Base)));
    SendScintilla(SCI_STYLESETFORE, (unsigned long)STYLE_DEFAULT, bgr(p.color(QPalette::Text)));
    SendScintilla(SCI_STYLECLEARALL);
    SendScintilla(SCI_SETSELBACK, 1, bgr(p.color(QPalette::Highlight)));
    SendScintilla(SCI_SETSELFORE, 1, bgr(p.color(QPalette::HighlightedText)));
    SendScintilla(SCI_SETCARETFORE, (unsigned long)bgr(p.color(QPalette::Text)));
}

void TMemo::SetScrollBars(TScrollStyle style) {
    m_scrollBars = style;
    const bool horizontal = (style == ssHorizontal || style == ssBoth) && !m_wordWrap;
    const bool vertical = style == ssVertical || style == ssBoth;
    SendScintilla(SCI_SETHSCROLLBAR, long(horizontal));
    SendScintilla(SCI_SETVSCROLLBAR, long(vertical));
    // Scintilla shows a bar only while there is something to scroll; a plain text area keeps
    // the bars it was given.
    setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

TMemo::Widest TMemo::widestOf(long firstLine, long lastLine) const {
    Widest w;
    for (long line = firstLine; line <= lastLine; ++line) {
        const long start = SendScintilla(SCI_POSITIONFROMLINE, line);
        const long end = SendScintilla(SCI_GETLINEENDPOSITION, line);
        long chars = 0;
        if (end > start) {
            auto* p = static_cast<const char*>(reinterpret_cast<void*>(
                SendScintilla(SCI_GETRANGEPOINTER, (unsigned long)start, end - start)));
            chars = charCount(p, size_t(end - start));
        }
        if (chars > w.chars || w.count == 0) w = {chars, 0, line};
        if (chars == w.chars) ++w.count;
    }
    return w;
}

void TMemo::findWidestLine() {
    const std::string_view text = utf8View();
    Widest w;
    long line = 0;
    size_t at = 0;
    auto lineEnds = [&](size_t end, size_t continuing) {
        size_t stop = end;
        while (stop > at && text[stop - 1] == '\r') --stop;
        const auto chars = long(stop - at - continuing);
        if (chars > w.chars || w.count == 0) w = {chars, 0, line};
        if (chars == w.chars) ++w.count;
        at = end + 1;
        ++line;
    };
    // The last line, after the last break.
    lineEnds(text.size(), core::forEachLineFeed(text, lineEnds));
    m_widest = w;
    m_widestStale = false;
    m_seenLength = long(text.size());
    m_seenLines = SendScintilla(SCI_GETLINECOUNT);
    applyScrollWidth();
}

void TMemo::applyScrollWidth() {
    if (!scrollsSideways()) return;
    long width = 1;
    if (m_widest.chars > 0) {
        const long start = SendScintilla(SCI_POSITIONFROMLINE, m_widest.line);
        const long end = SendScintilla(SCI_GETLINEENDPOSITION, m_widest.line);
        const size_t bytes = size_t(std::max(0L, end - start));
        auto* p = static_cast<const char*>(reinterpret_cast<void*>(
            SendScintilla(SCI_GETRANGEPOINTER, (unsigned long)start, long(bytes))));
        size_t measured = std::min(bytes, kMeasuredBytes);
        while (measured < bytes && (static_cast<unsigned char>(p[measured]) & 0xC0) == 0x80)
            --measured;
        const std::string piece(p, measured);
        const long px = SendScintilla(SCI_TEXTWIDTH, (unsigned long)STYLE_DEFAULT, piece.c_str());
        const long pieceChars = std::max(1L, charCount(piece.data(), piece.size()));
        // Room for the caret after the last character.
        width = long(double(px) * double(m_widest.chars) / double(pieceChars)) + 2;
    }
    // Tracking still widens the range for a line that is drawn wider than measured.
    SendScintilla(SCI_SETSCROLLWIDTH, width);
}

void TMemo::resizeEvent(QResizeEvent* e) {
    QsciScintillaBase::resizeEvent(e);
    m_border->setGeometry(rect());
}

bool TMemo::eventFilter(QObject* watched, QEvent* e) {
    // The scroll area raises its scroll bars when it lays them out: the border stays above.
    if (m_border && (e->type() == QEvent::ZOrderChange || e->type() == QEvent::Show) &&
        (watched == horizontalScrollBar()->parentWidget() ||
         watched == verticalScrollBar()->parentWidget()))
        m_border->raise();
    return QsciScintillaBase::eventFilter(watched, e);
}

bool TMemo::scrollsSideways() const {
    return (m_scrollBars == ssHorizontal || m_scrollBars == ssBoth) && !m_wordWrap;
}

void TMemo::paintEvent(QPaintEvent* e) {
    if (!scrollsSideways()) {
        QsciScintillaBase::paintEvent(e);
        return;
    }
    if (m_widestStale || SendScintilla(SCI_GETLENGTH) != m_seenLength ||
        SendScintilla(SCI_GETLINECOUNT) != m_seenLines)
        findWidestLine();
    QsciScintillaBase::paintEvent(e);
}

void TMemo::changeEvent(QEvent* e) {
    QsciScintillaBase::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        applyFont();
        applyPalette();
        m_widestStale = true;
    } else if (e->type() == QEvent::PaletteChange) {
        applyPalette();
    }
}

bool TMemo::focusNextPrevChild(bool next) {
    // Tab moves the focus, as in any plain text area, instead of inserting a tab.
    return QWidget::focusNextPrevChild(next);
}

void TMemo::mousePressEvent(QMouseEvent* e) {
    m_clickPending = e->button() == Qt::LeftButton;
    QsciScintillaBase::mousePressEvent(e);
}

void TMemo::mouseDoubleClickEvent(QMouseEvent* e) {
    // The second press of a double click makes no second click.
    m_clickPending = false;
    QsciScintillaBase::mouseDoubleClickEvent(e);
}

void TMemo::mouseReleaseEvent(QMouseEvent* e) {
    QsciScintillaBase::mouseReleaseEvent(e);
    const bool click = m_clickPending && e->button() == Qt::LeftButton &&
                       viewport()->rect().contains(e->position().toPoint());
    m_clickPending = false;
    if (click) callEvent(OnClick, this);
}

void TMemo::trackedEdit(const std::function<void()>& edit, bool anywhere) {
    // The edit a key makes lies within the lines of the selection and one on either side
    // (Backspace and Delete join lines); only those are looked at again, so typing into a
    // big pane keeps the widest line without reading the whole text.
    const long lengthBefore = SendScintilla(SCI_GETLENGTH);
    const long linesBefore = SendScintilla(SCI_GETLINECOUNT);
    const long first =
        std::max(0L, SendScintilla(SCI_LINEFROMPOSITION, SendScintilla(SCI_GETSELECTIONSTART)) - 1);
    const long last =
        std::min(linesBefore - 1,
                 SendScintilla(SCI_LINEFROMPOSITION, SendScintilla(SCI_GETSELECTIONEND)) + 1);
    const bool tracked = scrollsSideways() && !m_widestStale && m_seenLength == lengthBefore &&
                         m_seenLines == linesBefore && SendScintilla(SCI_GETSELECTIONS) == 1;
    const long spanBefore =
        SendScintilla(SCI_GETLINEENDPOSITION, last) - SendScintilla(SCI_POSITIONFROMLINE, first);
    const Widest before = tracked ? widestOf(first, last) : Widest{};

    edit();

    if (!tracked) return;
    if (anywhere) {
        m_widestStale = true;
        return;
    }
    const long lengthAfter = SendScintilla(SCI_GETLENGTH);
    const long linesAfter = SendScintilla(SCI_GETLINECOUNT);
    const long lastAfter = last + (linesAfter - linesBefore);
    const long spanAfter = lastAfter < first ? -1
                                             : SendScintilla(SCI_GETLINEENDPOSITION, lastAfter) -
                                                   SendScintilla(SCI_POSITIONFROMLINE, first);
    if (lastAfter < first || spanAfter - spanBefore != lengthAfter - lengthBefore) {
        m_widestStale = true;
        return;
    }
    const Widest after = widestOf(first, lastAfter);
    const long oldChars = m_widest.chars;
    if (after.chars > m_widest.chars) {
        m_widest = after;
    } else {
        const long gone = before.chars == m_widest.chars ? before.count : 0;
        const long come = after.chars == m_widest.chars ? after.count : 0;
        m_widest.count += come - gone;
        if (come > 0)
            m_widest.line = after.line;
        else if (m_widest.line > last)
            m_widest.line += linesAfter - linesBefore;
        else if (m_widest.line >= first)
            m_widest.count = 0;  // the others of that width lie somewhere else
        // The widest line got shorter: the next paint reads the whole text.
        if (m_widest.count <= 0) {
            m_widestStale = true;
            return;
        }
    }
    m_seenLength = lengthAfter;
    m_seenLines = linesAfter;
    if (m_widest.chars != oldChars) applyScrollWidth();
}

void TMemo::keyPressEvent(QKeyEvent* e) {
    const bool anywhere = e->matches(QKeySequence::Undo) || e->matches(QKeySequence::Redo);
    trackedEdit(
        [&] {
            const QString text = e->text();
            const QString clean = keyText(e);
            const std::string typed = utf8Of(clean);
            admitText(typed);
            const bool beyondBmp =
                std::any_of(clean.begin(), clean.end(), [](QChar c) { return c.isSurrogate(); });
            if (beyondBmp && !readOnly()) {
                insertAtCaret(typed);
                e->accept();
                return;
            }
            if ((e->matches(QKeySequence::Paste) && !readOnly())) {
                if (const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
                    clip && clip->hasText() && clip->text().contains(QChar(0))) {
                    insertAtCaret(insertableText(clip));
                    e->accept();
                    return;
                }
            }
            if (clean == text) {
                QsciScintillaBase::keyPressEvent(e);
                return;
            }
            QKeyEvent copy(e->type(), e->key(), e->modifiers(), e->nativeScanCode(),
                           e->nativeVirtualKey(), e->nativeModifiers(), clean, e->isAutoRepeat(),
                           ushort(e->count()));
            QsciScintillaBase::keyPressEvent(&copy);
            e->setAccepted(copy.isAccepted());
        },
        anywhere);
}

void TMemo::inputMethodEvent(QInputMethodEvent* e) {
    const QString commit = e->commitString();
    if (commit.contains(QChar(0)) || commit.contains(QLatin1Char('\n')) ||
        commit.contains(QLatin1Char('\r'))) {
        // Taken as pasted text is: breaks made CR LF, NULs kept.
        QMimeData given;
        given.setText(commit);
        e->setCommitString({}, e->replacementStart(), e->replacementLength());
        trackedEdit(
            [&] {
                insertAtCaret(insertableText(&given));
                QsciScintillaBase::inputMethodEvent(e);
            },
            false);
        return;
    }
    admitText(utf8Of(commit));
    trackedEdit([&] { QsciScintillaBase::inputMethodEvent(e); }, false);
}

QByteArray TMemo::fromMimeData(const QMimeData* source, bool& rectangular) const {
    QsciScintillaBase::fromMimeData(source, rectangular);
    const std::string text = insertableText(source);
    return {text.data(), qsizetype(text.size())};
}

std::string TMemo::insertableText(const QMimeData* source) const {
    const QByteArray utf8 = source->text().toUtf8();
    // Asked for only when the text goes in (paste, drop), so the pane may change for it.
    const_cast<TMemo*>(this)->admitText({utf8.constData(), size_t(utf8.size())});
    // Read as a list in the pane's encoding would be: breaks made CR LF.
    const std::string bytes = fromDocument({utf8.constData(), size_t(utf8.size())});
    std::string clean(core::TextDecoder::maxDecoded(bytes.size()), '\0');
    clean.resize(core::TextDecoder(encoding()).decode(bytes, clean.data()));
    return clean;
}

void TMemo::insertAtCaret(std::string_view utf8) {
    SendScintilla(SCI_BEGINUNDOACTION);
    SendScintilla(SCI_REPLACESEL, 0UL, "");
    SendScintilla(SCI_ADDTEXT, (unsigned long)utf8.size(), utf8.data());
    SendScintilla(SCI_ENDUNDOACTION);
    SendScintilla(SCI_SCROLLCARET);
}

void TMemo::dropEvent(QDropEvent* e) {
    const QMimeData* dropped = e->mimeData();
    const bool fromHere = e->source() == this || e->source() == viewport();
    if (fromHere || readOnly() || !dropped->hasText() || !dropped->text().contains(QChar(0))) {
        QsciScintillaBase::dropEvent(e);
        return;
    }
    const QPoint at = e->position().toPoint();
    e->acceptProposedAction();
    trackedEdit(
        [&] {
            SendScintilla(SCI_GOTOPOS,
                          (unsigned long)SendScintilla(SCI_POSITIONFROMPOINT, (unsigned long)at.x(),
                                                       long(at.y())));
            insertAtCaret(insertableText(dropped));
        },
        false);
}

void TMemo::dragEnterEvent(QDragEnterEvent* e) {
    // A dragged file is for the window to open, not a name to insert: declined here, the
    // drag goes on to the window.
    if (!draggedFileName(e->mimeData()).isEmpty()) {
        e->ignore();
        return;
    }
    QsciScintillaBase::dragEnterEvent(e);
}

void TMemo::admitText(std::string_view utf8) {
    // The document is UTF-8 already, code-page characters only: nothing to convert.
    if (m_fileEncoding == core::FileEncoding::SingleByte && !core::cp1251::representable(utf8))
        m_fileEncoding = core::FileEncoding::Utf8;
}

std::string TMemo::toDocument(std::string_view text) const {
    return encoding() == core::Encoding::Utf8 ? std::string(text) : core::cp1251::toUtf8(text);
}

std::string TMemo::fromDocument(std::string_view utf8) const {
    return encoding() == core::Encoding::Utf8 ? std::string(utf8) : core::cp1251::fromUtf8(utf8);
}

void TMemo::checkStatus() {
    if (SendScintilla(SCI_GETSTATUS) == SC_STATUS_BADALLOC) {
        SendScintilla(SCI_SETSTATUS, long(SC_STATUS_OK));
        throw core::EInvalidOperation("Text exceeds memo capacity");
    }
}

std::string_view TMemo::utf8View() const {
    const long length = SendScintilla(SCI_GETLENGTH);
    if (length == 0) return {};
    // A range needs no terminating NUL, so unlike the character pointer it never makes the
    // document grow.
    auto* p = reinterpret_cast<const char*>(SendScintilla(SCI_GETRANGEPOINTER, 0UL, length));
    return {p, size_t(length)};
}

TMemo::Loader::Loader(TMemo& memo, uint64_t utf8Bytes, core::FileEncoding file)
    : m_memo(memo), m_file(file), m_decoder(file), m_expected(utf8Bytes), m_old(memo.utf8View()) {}

TMemo::Loader::Loader(TMemo& memo, uint64_t utf8Bytes, core::Encoding encoding, bool byteOrderMark)
    : Loader(memo, utf8Bytes, core::fileEncodingOf(encoding, byteOrderMark)) {}

TMemo::Loader::~Loader() {
    if (m_document) m_document->Release();
}

void TMemo::Loader::add(std::string_view bytes) {
    try {
        if (!m_buffer) m_buffer.reset(new char[core::TextDecoder::maxDecoded(kPieceBytes)]);
        while (!bytes.empty()) {
            const std::string_view piece = bytes.substr(0, kPieceBytes);
            bytes.remove_prefix(piece.size());
            take({m_buffer.get(), m_decoder.decode(piece, m_buffer.get())});
        }
    } catch (const std::bad_alloc&) {
        throw core::EInvalidOperation("Text exceeds memo capacity");
    }
}

void TMemo::Loader::take(std::string_view utf8) {
    if (m_same) {
        if (utf8.size() <= m_old.size() - m_matched &&
            m_old.compare(m_matched, utf8.size(), utf8) == 0) {
            m_matched += utf8.size();
            return;
        }
        start();
    }
    if (!utf8.empty() && m_document->AddData(utf8.data(), ptrdiff_t(utf8.size())) != SC_STATUS_OK)
        throw core::EInvalidOperation("Text exceeds memo capacity");
}

void TMemo::Loader::start() {
    m_same = false;
    const uint64_t room = std::max<uint64_t>(m_expected, m_matched) + kSpareBytes;
    try {
        m_document = reinterpret_cast<ILoader*>(
            m_memo.SendScintilla(SCI_CREATELOADER, (unsigned long)room, kDocumentOptions));
    } catch (const std::bad_alloc&) {
        m_document = nullptr;
    }
    if (!m_document) {
        m_memo.SendScintilla(SCI_SETSTATUS, long(SC_STATUS_OK));
        throw core::EInvalidOperation("Text exceeds memo capacity");
    }
    // The part that matched the old text so far comes from the old text itself.
    const std::string_view prefix = m_old.substr(0, m_matched);
    if (!prefix.empty() &&
        m_document->AddData(prefix.data(), ptrdiff_t(prefix.size())) != SC_STATUS_OK)
        throw core::EInvalidOperation("Text exceeds memo capacity");
}

void TMemo::Loader::finish() {
    char held[core::TextDecoder::kFinishRoom];
    take({held, m_decoder.finish(held)});
    if (!(m_same && m_matched == m_old.size())) {
        if (m_same) start();
        void* document = m_document->ConvertToDocument();
        m_document = nullptr;
        m_memo.takeDocument(document);
    }
    // The same text may come in another encoding; what the pane saves follows the new list.
    m_memo.setFileEncoding(m_file);
}

void TMemo::takeDocument(void* document) {
    // What lives in the document rather than in the view goes over to the new one.
    const long codePage = SendScintilla(SCI_GETCODEPAGE);
    const long eolMode = SendScintilla(SCI_GETEOLMODE);
    const long useTabs = SendScintilla(SCI_GETUSETABS);
    const long tabWidth = SendScintilla(SCI_GETTABWIDTH);
    const long readOnly = SendScintilla(SCI_GETREADONLY);
    SendScintilla(SCI_SETDOCPOINTER, 0, document);
    SendScintilla(SCI_RELEASEDOCUMENT, 0, document);
    SendScintilla(SCI_SETCODEPAGE, codePage);
    SendScintilla(SCI_SETEOLMODE, eolMode);
    SendScintilla(SCI_SETUSETABS, useTabs);
    SendScintilla(SCI_SETTABWIDTH, tabWidth);
    SendScintilla(SCI_SETREADONLY, readOnly);
    SendScintilla(SCI_SETUNDOCOLLECTION, 1);
    SendScintilla(SCI_SETSCROLLWIDTH, 1);
    // The caret stands at the start of the new text; the view shows it.
    SendScintilla(SCI_SETFIRSTVISIBLELINE, 0L);
    m_widestStale = true;
}

TMemo::Writer::Writer(TMemo& memo, size_t totalBytes, Mode mode) : m_memo(memo) {
    m_change = std::make_unique<CommandChange>(m_memo);
    if (mode == Replace) {
        m_memo.SendScintilla(SCI_CLEARALL);
        m_memo.SendScintilla(SCI_SETSCROLLWIDTH, 1);
    }
    const long start = m_memo.SendScintilla(SCI_GETLENGTH);
    m_memo.SendScintilla(SCI_SETEMPTYSELECTION, (unsigned long)start);
    // Growing with every piece would copy the buffer, old and new held together, many
    // times over. The spare bytes keep utf8View from growing it once more.
    m_memo.SendScintilla(SCI_ALLOCATE, (unsigned long)(size_t(start) + totalBytes + kSpareBytes));
}

TMemo::Writer::~Writer() = default;

void TMemo::Writer::write(std::string_view utf8) {
    if (m_piece.empty() && utf8.size() >= kPieceBytes) {
        flush(utf8);
        return;
    }
    m_piece.append(utf8);
    if (m_piece.size() >= kPieceBytes) {
        flush(m_piece);
        m_piece.clear();
    }
}

void TMemo::Writer::flush(std::string_view utf8) {
    if (utf8.empty()) return;
    try {
        m_memo.SendScintilla(SCI_APPENDTEXT, (uintptr_t)utf8.size(), utf8.data());
    } catch (const std::bad_alloc&) {
        throw core::EInvalidOperation("Text exceeds memo capacity");
    }
}

void TMemo::Writer::finish() {
    flush(m_piece);
    m_piece.clear();
    m_memo.checkStatus();
}

void TMemo::setUtf8Text(std::string_view utf8) {
    Writer writer(*this, utf8.size(), Writer::Replace);
    writer.write(utf8);
    writer.finish();
}

void TMemo::appendUtf8(std::string_view utf8) {
    Writer writer(*this, utf8.size(), Writer::Append);
    writer.write(utf8);
    writer.finish();
}

TMemo::RedrawOff::RedrawOff(TMemo& memo) : m_memo(memo) {
    m_memo.holdDrawing();
}

TMemo::RedrawOff::~RedrawOff() {
    m_memo.releaseDrawing();
}

void TMemo::holdDrawing() {
    viewport()->setUpdatesEnabled(false);
}

void TMemo::releaseDrawing() {
    viewport()->setUpdatesEnabled(true);
    viewport()->repaint();
}

namespace {

class MemoAppend : public core::TextAppend {
public:
    MemoAppend(TMemo& memo, uint64_t size) : m_writer(memo, size, TMemo::Writer::Append) {}
    void write(std::string_view bytes) override { m_writer.write(bytes); }
    void finish() override { m_writer.finish(); }

private:
    TMemo::Writer m_writer;
};

// The pane's Loader wants the text's size before the first byte: it is made at the first
// byte of the second pass.
class MemoLoad : public core::TextLoad {
public:
    MemoLoad(TMemo& memo, core::FileEncoding file) : m_memo(memo), m_file(file), m_measure(file) {}

    bool measure(std::string_view fileBytes) override {
        m_size += m_measure.measure(fileBytes);
        return true;
    }
    bool add(std::string_view fileBytes) override {
        loader().add(fileBytes);
        return true;
    }
    void finish() override { loader().finish(); }

private:
    TMemo::Loader& loader() {
        if (!m_loader) m_loader.emplace(m_memo, m_size + m_measure.measureFinish(), m_file);
        return *m_loader;
    }

    TMemo& m_memo;
    core::FileEncoding m_file;
    core::TextDecoder m_measure;
    uint64_t m_size = 0;
    std::optional<TMemo::Loader> m_loader;
};

}  // namespace

uint64_t TMemo::lineCount() const {
    return uint64_t(Lines->Count());
}

void TMemo::clear() {
    Lines->clear();
}

std::unique_ptr<core::TextAppend> TMemo::append(uint64_t size) {
    return std::make_unique<MemoAppend>(*this, size);
}

std::unique_ptr<core::TextLoad> TMemo::load(core::FileEncoding file) {
    return std::make_unique<MemoLoad>(*this, file);
}

bool TMemo::endsWithBreakOrEmpty() const {
    const long length = SendScintilla(SCI_GETLENGTH);
    if (length == 0) return true;
    const char last = char(SendScintilla(SCI_GETCHARAT, length - 1));
    return last == '\n' || last == '\r';
}

int TMemoStrings::Count() const {
    const long lines = m_memo.SendScintilla(TMemo::SCI_GETLINECOUNT);
    const long lastLength = m_memo.SendScintilla(TMemo::SCI_LINELENGTH, lines - 1);
    return int(lastLength == 0 ? lines - 1 : lines);
}

std::string TMemoStrings::strings(int index) const {
    if (index < 0 || index >= Count()) return {};
    const long start = m_memo.SendScintilla(TMemo::SCI_POSITIONFROMLINE, index);
    const long end = m_memo.SendScintilla(TMemo::SCI_GETLINEENDPOSITION, index);
    if (end <= start) return {};
    auto* p = static_cast<const char*>(reinterpret_cast<void*>(
        m_memo.SendScintilla(TMemo::SCI_GETRANGEPOINTER, (unsigned long)start, end - start)));
    return m_memo.fromDocument({p, size_t(end - start)});
}

int TMemoStrings::add(std::string_view line) {
    const int before = Count();
    std::string utf8 = m_memo.toDocument(line);
    if (m_memo.endsWithBreakOrEmpty())
        utf8.append("\r\n");
    else
        utf8.insert(0, "\r\n");
    m_memo.appendUtf8(utf8);
    return before;
}

void TMemoStrings::addStrings(const std::vector<std::string_view>& lines) {
    if (lines.empty()) return;
    std::string block;
    size_t total = 0;
    for (auto line : lines) total += line.size() + 2;
    block.reserve(total);
    bool atLineStart = m_memo.endsWithBreakOrEmpty();
    for (auto line : lines) {
        // Same text as one add per line: after a line without a break the next one opens
        // with the break, and an empty line there only closes it.
        if (atLineStart) {
            block.append(line).append("\r\n");
        } else {
            block.append("\r\n").append(line);
            atLineStart = line.empty();
        }
    }
    m_memo.appendUtf8(m_memo.toDocument(block));
}

void TMemoStrings::clear() {
    m_memo.setUtf8Text({});
}

void TMemoStrings::SetText(std::string_view text) {
    // The bytes are the pane's, whatever its file's encoding: that stays.
    const core::FileEncoding file = m_memo.fileEncoding();
    TMemo::Loader loader(m_memo, core::TextDecoder(m_memo.encoding()).measure(text),
                         m_memo.encoding());
    loader.add(text);
    loader.finish();
    m_memo.setFileEncoding(file);
}

std::string TMemoStrings::Text() const {
    return m_memo.fromDocument(m_memo.utf8View());
}
