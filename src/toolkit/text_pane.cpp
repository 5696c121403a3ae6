// SPDX-License-Identifier: GPL-3.0-or-later
// The pane itself: its document and caches, scroll bars, texts and encodings, edits, caret and
// selection. Its other jobs are in the text_pane_*.cpp files beside it.
#include "toolkit/text_pane.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <new>

#include "core/byte_scan.h"
#include "core/char_walk.h"
#include "core/errors.h"
#include "core/reader_offset_index.h"
#include "toolkit/code_point.h"
#include "toolkit/glyph_advances.h"
#include "toolkit/line_geometry.h"
#include "toolkit/text_pane_accessible.h"
#include "toolkit/text_pane_parts.h"
#include "toolkit/wrap_layout.h"

using core::Encoding;
namespace cp1251 = core::cp1251;

using core::Ch;
using namespace textpane;

// The pane's border, drawn over its children. At a fractional scale the scroll bars, rounded
// outward to whole screen pixels, would cover the border's right and bottom lines.
class TextPane::Border : public QWidget {
public:
    explicit Border(TextPane& pane) : QWidget(&pane), m_pane(pane) {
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
        m_pane.drawFrame(&painter);
    }

private:
    TextPane& m_pane;
};

TextPane::TextPane(QWidget* parent) : QAbstractScrollArea(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(textPaneAccessible);
        return true;
    }();
    (void)installed;

    // The offset index first: the others may ask it for offsets after an edit. The rows
    // measure with the geometry, which follows the notice before them.
    m_readerIndex = std::make_unique<core::ReaderOffsetIndex>(m_doc);
    m_geometry = std::make_unique<LineGeometry>(m_doc);
    m_layout = std::make_unique<WrapLayout>(m_doc, *m_geometry);
    m_layout->setCountWanted([this] { m_countTimer.start(0, this); });
    m_readerEvents = makeReaderEvents();
    m_doc.addListener(m_readerEvents.get());

    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAcceptDrops(true);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    m_border = new Border(*this);
    for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()}) {
        bar->parentWidget()->installEventFilter(this);
        // A bar with nothing to scroll stays in place, greyed.
        bar->setEnabled(false);
        connect(bar, &QScrollBar::rangeChanged, bar,
                [bar](int min, int max) { bar->setEnabled(max > min); });
    }
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (m_syncingBars) return;
        placeTop(m_layout->rowAt({uint64_t(std::max(0, value))}));
        viewport()->update();
    });
    fontChanged();
    applyScrollPolicy();
}

TextPane::~TextPane() {
    m_doc.removeListener(m_readerEvents.get());
}

bool TextPane::wordWrap() const {
    return m_layout->wraps();
}

uint64_t TextPane::rowCount() const {
    return m_layout->rowCount();
}

bool TextPane::rowsCounted() const {
    return m_layout->counted();
}

core::RowIndex TextPane::topRow() const {
    return {m_layout->firstRowOfLine({m_topLine}).v + m_topSub};
}

int TextPane::visibleRows() const {
    return std::max(1, viewport()->height() / m_rowHeight);
}

void TextPane::updateScrollBars() {
    m_syncingBars = true;
    QScrollBar* v = verticalScrollBar();
    const uint64_t total = rowCount();
    const auto visible = uint64_t(visibleRows());
    const uint64_t max = total > visible ? total - visible : 0;
    const int vmax = int(std::min<uint64_t>(max, INT_MAX));
    uint64_t top = topRow().v;
    if (top > max) {
        placeTop(m_layout->rowAt({max}));
        top = max;
    }
    v->setRange(0, vmax);
    v->setPageStep(int(visible));
    v->setSingleStep(1);
    v->setValue(int(std::min<uint64_t>(top, INT_MAX)));
    m_syncingBars = false;
    updateHorizontalRange();
}

void TextPane::updateHorizontalRange() {
    QScrollBar* h = horizontalScrollBar();
    int max = 0;
    if (!m_layout->wraps() && m_hBar) {
        // Room for the caret after the last character.
        const double widest = m_geometry->widestChars() > 0
                                  ? m_geometry->lineWidthEstimate(m_geometry->widestLine())
                                  : 0;
        const double width = widest + 2 * m_pad + 2;
        max = int(std::min<double>(INT_MAX, std::max(0.0, std::ceil(width) - viewport()->width())));
    }
    h->setRange(0, max);
    h->setPageStep(std::max(1, viewport()->width()));
    h->setSingleStep(std::max(1, int(m_adv->average() * 3)));
}

void TextPane::applyScrollPolicy() {
    setHorizontalScrollBarPolicy(m_hBar && !m_layout->wraps() ? Qt::ScrollBarAlwaysOn
                                                              : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(m_vBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void TextPane::setScrollBarsShown(bool horizontal, bool vertical) {
    m_hBar = horizontal;
    m_vBar = vertical;
    applyScrollPolicy();
    updateScrollBars();
}

void TextPane::setWordWrap(bool wrap) {
    if (wrap == m_layout->wraps()) return;
    // Wrapped rows need no widest line: edits then leave it to be looked for when asked.
    m_geometry->setWidestKept(!wrap);
    m_layout->setWrap(wrap, int(viewport()->width() - 2 * m_pad));
    m_topSub = 0;
    horizontalScrollBar()->setValue(0);
    applyScrollPolicy();
    updateScrollBars();
    viewport()->update();
}

void TextPane::scrollToLine(uint64_t line) {
    m_topLine = std::min(line, m_buf.lineCount() - 1);
    m_topSub = 0;
    updateScrollBars();
    viewport()->update();
}

void TextPane::scrollContentsBy(int, int) {
    viewport()->update();
}

void TextPane::fontChanged() {
    m_adv = textpane::advancesFor(font());
    m_geometry->setAdvances(m_adv);
    m_layout->remeasure();
    m_rowHeight = std::max(1, int(std::ceil(m_adv->metrics().lineSpacing())));
    updateScrollBars();
    viewport()->update();
}

void TextPane::changeEvent(QEvent* e) {
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange)
        fontChanged();
    else if (e->type() == QEvent::PaletteChange)
        viewport()->update();
}

void TextPane::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    m_border->setGeometry(rect());
    m_layout->setWidth(int(viewport()->width() - 2 * m_pad));
    updateScrollBars();
}

bool TextPane::eventFilter(QObject* watched, QEvent* e) {
    // The scroll area raises its scroll bars when it lays them out: the border stays above.
    if (m_border && (e->type() == QEvent::ZOrderChange || e->type() == QEvent::Show) &&
        (watched == horizontalScrollBar()->parentWidget() ||
         watched == verticalScrollBar()->parentWidget()))
        m_border->raise();
    return QAbstractScrollArea::eventFilter(watched, e);
}

// About ten seconds of blinking at the usual rate.
constexpr int kBlinkToggles = 20;

void TextPane::timerEvent(QTimerEvent* e) {
    if (e->timerId() == m_countTimer.timerId()) {
        // Rows are counted a frame's time at a step; the scroll bar follows after each.
        if (!m_layout->countStep(kCountStepNs)) m_countTimer.stop();
        updateScrollBars();
    } else if (e->timerId() == m_scrollTimer.timerId())
        autoScroll();
    else if (e->timerId() == m_blinkTimer.timerId()) {
        m_caretShown = !m_caretShown;
        viewport()->update(caretRect().adjusted(-1, 0, 1, 0));
        // Some seconds after the last key or click the caret stays lit: an idle window wakes
        // for nothing.
        if (++m_blinks >= kBlinkToggles && m_caretShown) m_blinkTimer.stop();
    } else
        QAbstractScrollArea::timerEvent(e);
}

// --- Text ---

void TextPane::setEncoding(Encoding encoding) {
    if (encoding == this->encoding()) return;
    // The caret and the selection stay on their characters, and so at their screen-reader
    // offsets; the view stays where it was.
    keepingView([&] { m_doc.setEncoding(encoding); });
    restartBlink();
}

void TextPane::readAs(Encoding encoding) {
    if (encoding == this->encoding()) return;
    const uint64_t oldAnchor = anchor(), oldCaret = caret();
    m_doc.readAs(encoding);
    selectionChanged(oldAnchor, oldCaret);
    updateScrollBars();
    viewport()->update();
}

void TextPane::setText(std::string_view bytes) {
    m_doc.setText(bytes);
    newText();
}

void TextPane::appendText(std::string_view bytes) {
    const uint64_t end = m_buf.size();
    replace(end, end, bytes, Origin::Command, caret());
}

void TextPane::swapText(core::TextBuffer& text) {
    m_doc.swapText(text);
    newText();
}

void TextPane::newText() {
    m_desiredX = -1;
    m_topLine = m_topSub = 0;
    horizontalScrollBar()->setValue(0);
    updateScrollBars();
    viewport()->update();
}

template <class F>
void TextPane::keepingView(F convert) {
    const uint64_t topLine = m_topLine, topSub = m_topSub;
    const int hx = horizontalScrollBar()->value();
    convert();
    m_topLine = topLine;
    m_topSub = topSub;
    updateScrollBars();
    horizontalScrollBar()->setValue(hx);
    viewport()->update();
}

QString TextPane::toQString(uint64_t from, uint64_t to) const {
    QString out;
    out.reserve(qsizetype(to - from));
    core::forEachChar(m_buf, encoding(), from, to, [&](uint64_t, const Ch& ch) {
        appendCodePoint(out, ch.u);
        return true;
    });
    return out;
}

// A Windows-1251 pane given characters its code page lacks becomes a UTF-8 pane, its text
// converted without loss, so they go in as they are; undoing the edit undoes the conversion.
void TextPane::admitForeign() {
    keepingView([this] { m_doc.convertForForeign(); });
}

std::string TextPane::encodeForPane(const QString& text) {
    const std::u32string chars = text.toStdU32String();
    if (encoding() == Encoding::SingleByte &&
        std::any_of(chars.begin(), chars.end(),
                    [](char32_t u) { return cp1251::fromUnicode(u) < 0; }))
        admitForeign();
    const bool singleByte = encoding() == Encoding::SingleByte;
    std::string out;
    out.reserve(chars.size() + 8);
    for (size_t i = 0; i < chars.size(); ++i) {
        const char32_t u = chars[i];
        // Every break, whatever its form, is CR LF.
        if (u == '\r' || u == '\n') {
            if (u == '\r' && i + 1 < chars.size() && chars[i + 1] == '\n') ++i;
            out += "\r\n";
        } else if (singleByte) {
            const int byte = cp1251::fromUnicode(u);
            out += char(byte < 0 ? '?' : byte);
        } else {
            core::utf8::append(out, u);
        }
    }
    return out;
}

void TextPane::replace(uint64_t from, uint64_t to, std::string_view bytes, Origin origin,
                       uint64_t caretAfter) {
    const uint64_t oldAnchor = anchor(), oldCaret = caret();
    // The document tells every cache of the change; the caret and anchor move with it.
    m_doc.replace({from}, {to}, bytes,
                  origin == Origin::Typing ? core::EditOrigin::Typing
                  : origin == Origin::User ? core::EditOrigin::User
                                           : core::EditOrigin::Command);
    if (origin == Origin::Command) {
        selectionChanged(oldAnchor, oldCaret);
    } else {
        m_doc.setPlace(core::TextDocument::kAnchor, {caretAfter});
        m_doc.setPlace(core::TextDocument::kCaret, {caretAfter});
        selectionChanged(oldAnchor, oldCaret);
        m_desiredX = -1;
        ensureCaretVisible();
        emit textEdited();
    }
    updateScrollBars();
    viewport()->update();
}

void TextPane::afterHistory(uint64_t oldAnchor, uint64_t oldCaret, bool changed) {
    if (!changed) return;
    selectionChanged(oldAnchor, oldCaret);
    m_desiredX = -1;
    updateScrollBars();
    ensureCaretVisible();
    emit textEdited();
}

void TextPane::undo() {
    const uint64_t oldAnchor = anchor(), oldCaret = caret();
    afterHistory(oldAnchor, oldCaret, m_doc.undo().has_value());
}

void TextPane::redo() {
    const uint64_t oldAnchor = anchor(), oldCaret = caret();
    afterHistory(oldAnchor, oldCaret, m_doc.redo().has_value());
}

void TextPane::typeText(const QString& text) {
    const std::string bytes = encodeForPane(text);
    if (bytes.empty() && !hasSelection()) return;
    const uint64_t from = selectionStart();
    replace(from, selectionEnd(), bytes, Origin::Typing, from + bytes.size());
}

void TextPane::replaceRange(uint64_t from, uint64_t to, std::string_view bytes) {
    replace(from, to, bytes, Origin::User, from + bytes.size());
}

void TextPane::setShowSpaces(bool show) {
    m_showSpaces = show;
    viewport()->update();
}

void TextPane::deleteWith(uint64_t from, uint64_t to) {
    if (to <= from) return;
    replace(from, to, {}, Origin::User, from);
}

void TextPane::deleteSelection() {
    deleteWith(selectionStart(), selectionEnd());
}

void TextPane::selectAll() {
    setSelection(0, m_buf.size());
    offerPrimarySelection();
}

void TextPane::copy() const {
    // Other programs take LF breaks; CR LF is the pane's own form.
    if (hasSelection())
        QApplication::clipboard()->setText(
            selectedText().replace(QLatin1String("\r\n"), QLatin1String("\n")));
}

void TextPane::cut() {
    copy();
    deleteSelection();
}

void TextPane::paste() {
    const QString text = QApplication::clipboard()->text();
    const std::string bytes = encodeForPane(text);
    const uint64_t from = selectionStart();
    if (bytes.empty() && !hasSelection()) return;
    replace(from, selectionEnd(), bytes, Origin::User, from + bytes.size());
}

QString TextPane::selectedText() const {
    return toQString(selectionStart(), selectionEnd());
}

// --- Caret and selection ---

void TextPane::placeSelection(uint64_t anchor, uint64_t caret) {
    const uint64_t oldAnchor = this->anchor(), oldCaret = this->caret();
    // Snapped onto characters: never inside one, nor between CR and LF.
    m_doc.setPlace(core::TextDocument::kAnchor, {anchor});
    m_doc.setPlace(core::TextDocument::kCaret, {caret});
    selectionChanged(oldAnchor, oldCaret);
}

void TextPane::setSelection(uint64_t anchor, uint64_t caret) {
    placeSelection(anchor, caret);
    m_doc.breakRun();
}

void TextPane::selectionChanged(uint64_t oldAnchor, uint64_t oldCaret) {
    if (oldAnchor == anchor() && oldCaret == caret()) return;
    restartBlink();
    viewport()->update();
    if (!screenReaderListens()) return;
    if (oldCaret != caret()) {
        QAccessibleTextCursorEvent ev(this, accessibleOffset(caret()));
        notify(ev);
    }
    // A selection was made, changed or dropped; a caret move alone is no selection change.
    if ((oldAnchor != oldCaret || hasSelection()) &&
        std::minmax(oldAnchor, oldCaret) != std::minmax(anchor(), caret())) {
        QAccessibleTextSelectionEvent ev(this, accessibleOffset(selectionStart()),
                                         accessibleOffset(selectionEnd()));
        ev.setCursorPosition(accessibleOffset(caret()));
        notify(ev);
    }
}

void TextPane::moveCaret(uint64_t pos, bool extend) {
    setSelection(extend ? anchor() : pos, pos);
    m_desiredX = -1;
    ensureCaretVisible();
    if (extend) offerPrimarySelection();
}

void TextPane::restartBlink() {
    // The caret shows at once where it lands, and blinks only while the pane has the focus.
    m_caretShown = true;
    m_blinks = 0;
    const int flash = QApplication::cursorFlashTime();
    if (hasFocus() && flash > 0)
        m_blinkTimer.start(flash / 2, this);
    else
        m_blinkTimer.stop();
}

namespace {

// The selection's text, made when a program asks for it: a selection of a whole big list
// costs nothing until it is pasted.
class PrimarySelection : public QMimeData {
public:
    explicit PrimarySelection(TextPane* pane) : m_pane(pane) {}
    QStringList formats() const override { return {QStringLiteral("text/plain")}; }
    bool hasFormat(const QString& type) const override { return type == "text/plain"; }

protected:
    QVariant retrieveData(const QString& type, QMetaType) const override {
        if (type != QLatin1String("text/plain") || !m_pane) return {};
        return m_pane->selectedText().replace(QLatin1String("\r\n"), QLatin1String("\n"));
    }

private:
    QPointer<TextPane> m_pane;
};

}  // namespace

void TextPane::offerPrimarySelection() {
    QClipboard* clipboard = QApplication::clipboard();
    if (!hasSelection() || !clipboard->supportsSelection()) return;
    clipboard->setMimeData(new PrimarySelection(this), QClipboard::Selection);
}

void TextPane::placeTop(const Row& row) {
    m_topLine = row.line.v;
    m_topSub = m_layout->subRowOf(row.start);
}

void TextPane::setTopRow(core::RowIndex row) {
    placeTop(m_layout->rowAt(row));
    updateScrollBars();
    viewport()->update();
}

void TextPane::ensureCaretVisible() {
    const uint64_t line = m_buf.lineOf(caret());
    m_layout->noteRows({line});
    const uint64_t row = m_layout->rowOfPos({caret()}).v;
    const uint64_t top = topRow().v;
    const auto visible = uint64_t(visibleRows());
    if (row < top)
        setTopRow({row});
    else if (row >= top + visible)
        setTopRow({row - visible + 1});
    if (!m_layout->wraps() && m_hBar) {
        QScrollBar* h = horizontalScrollBar();
        const double x = xOnRow(rowOf({caret()}), {caret()}) + m_pad;
        const int w = viewport()->width();
        int hx = h->value();
        if (x < hx + m_pad)
            hx = int(std::max(0.0, x - w / 3.0));
        else if (x + 2 > hx + w)
            hx = int(std::min<double>(INT_MAX, x - w + w / 3.0));
        // The range is measured on an average: a caret past it widens it.
        if (hx > h->maximum()) h->setMaximum(hx);
        h->setValue(hx);
    }
    viewport()->update();
}
