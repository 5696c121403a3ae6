// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/code_page.h"
#include "core/text_buffer.h"
#include "core/text_document.h"
#include "toolkit/component.h"
#include "toolkit/edit_command.h"
#include "toolkit/mouse_command.h"

class QAccessibleEvent;
class QMenu;
class QMimeData;

namespace core {
class ReaderOffsetIndex;
}  // namespace core

namespace textpane {
class Advances;
class LineGeometry;
class WrapLayout;
struct Row;
}  // namespace textpane

// A plain multi-line text area over the list's own bytes. The text is kept in the pane's
// encoding (Windows-1251, one byte a character, or UTF-8) with CR LF breaks; only the rows on
// screen are laid out, and horizontal places come from cached per-character advances, so a
// pane of millions of lines or a line of megabytes costs what the screen shows.
class TextPane : public QAbstractScrollArea {
    Q_OBJECT
    class Border;
    class ReaderEvents;
    std::unique_ptr<core::EditListener> makeReaderEvents();
    friend class TextPaneAccessible;

public:
    explicit TextPane(QWidget* parent = nullptr);
    ~TextPane() override;

    const core::TextDocument& document() const { return m_doc; }
    const core::TextBuffer& buffer() const { return m_doc.buffer(); }
    core::Encoding encoding() const { return m_doc.encoding(); }
    // The text's characters put into the bytes of another encoding: into UTF-8 without loss,
    // into Windows-1251 with '?' for what the code page lacks. The caret, the selection and the
    // view keep their places; undo steps go. Raises "Text exceeds memo capacity" (and keeps the
    // old text) when memory runs out.
    void setEncoding(core::Encoding encoding);
    // Says how the bytes are to be read from now on, for a text put in already in that
    // encoding; converts nothing. Undo steps go.
    void readAs(core::Encoding encoding);

    // Replaces the text with bytes already in the pane's form (its encoding, CR LF breaks),
    // or appends such bytes; neither is kept for undo, and undo steps before it are dropped.
    // Raise "Text exceeds memo capacity" and keep the old text when memory runs out.
    void setText(std::string_view bytes);
    void appendText(std::string_view bytes);
    // Gives back the memory of the room after the text, once appending in bulk is done.
    void trimText() { m_doc.trim(); }
    // Puts in a text built beside the pane, as the loaders do: the old one goes into `text`.
    void swapText(core::TextBuffer& text);
    std::string text() const { return m_buf.text(0, m_buf.size()); }

    // The report pane's wrap: rows break at spaces, for display only.
    void setWordWrap(bool wrap);
    bool wordWrap() const;
    // Which scroll bars the pane has; those it has are always shown.
    void setScrollBarsShown(bool horizontal, bool vertical);
    // Rows in the pane: lines without wrap; with wrap, counted in steps after a change, one a
    // line meanwhile.
    uint64_t rowCount() const;
    bool rowsCounted() const;

    // Caret and selection, as byte positions.
    uint64_t caret() const { return m_doc.place(core::TextDocument::kCaret).v; }
    uint64_t anchor() const { return m_doc.place(core::TextDocument::kAnchor).v; }
    bool hasSelection() const { return caret() != anchor(); }
    uint64_t selectionStart() const { return std::min(caret(), anchor()); }
    uint64_t selectionEnd() const { return std::max(caret(), anchor()); }
    void setSelection(uint64_t anchor, uint64_t caret);
    void setCaret(uint64_t pos) { setSelection(pos, pos); }
    QString selectedText() const;

    // What the user's commands do, also reachable from the context menu.
    bool canUndo() const { return m_doc.canUndo(); }
    bool canRedo() const { return m_doc.canRedo(); }
    void undo();
    void redo();
    void cut();
    void copy() const;
    void paste();
    void deleteSelection();
    void selectAll();
    // Text the user enters at the caret, in place of the selection; kept for undo.
    void typeText(const QString& text);
    // Bytes of the pane's form in place of [from, to), one undo step; the caret after them.
    void replaceRange(uint64_t from, uint64_t to, std::string_view bytes);

    // Spaces and tabs drawn as a middle dot and an arrow; the text stays as it is.
    void setShowSpaces(bool show);
    bool showSpaces() const { return m_showSpaces; }

    // The first line on screen (with wrap, the line of the top row).
    uint64_t firstVisibleLine() const { return m_topLine; }
    void scrollToLine(uint64_t line);
    void ensureCaretVisible();

    // Geometry in viewport coordinates.
    QRect caretRect() const;
    uint64_t positionAt(QPointF point) const;
    QRectF characterRect(uint64_t pos) const;

    // Decoding of the pane's bytes for display, copying and screen readers.
    QString toQString(uint64_t from, uint64_t to) const;
    // Bytes of the pane's encoding for a text the user enters, breaks made CR LF (a NUL is a
    // character). Foreign characters may make a Windows-1251 pane a UTF-8 one first.
    std::string encodeForPane(const QString& text);

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

    // Accessibility events go out only while a screen reader listens. Tests, which have none,
    // take the events themselves.
    static bool screenReaderListens();
    static void setScreenReaderForTests(std::function<void(QAccessibleEvent*)> reader);

signals:
    // A left-button press and release on the text, not a double click's second press.
    void clicked();
    void textEdited();

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    using Row = textpane::Row;

    // Characters, clusters and words, as the document steps them.
    uint64_t nextPos(uint64_t pos) const { return m_doc.nextChar({pos}).v; }
    uint64_t prevPos(uint64_t pos) const { return m_doc.prevChar({pos}).v; }
    uint64_t nextCluster(uint64_t pos) const { return m_doc.nextCluster({pos}).v; }
    uint64_t prevCluster(uint64_t pos) const { return m_doc.prevCluster({pos}).v; }
    uint64_t clusterStart(uint64_t pos) const { return m_doc.clusterStart({pos}).v; }
    char32_t charAt(uint64_t pos) const { return m_doc.charAt({pos}); }
    uint64_t wordLeft(uint64_t pos) const { return m_doc.wordLeft({pos}).v; }
    uint64_t wordRight(uint64_t pos) const { return m_doc.wordRight({pos}).v; }

    int visibleRows() const;

    // Edits: the one road every change of the text takes.
    // Typing joins the typing before it in one undo step; a Command's change is not kept for
    // undo and drops the steps before it.
    enum class Origin { Typing, User, Command };
    void replace(uint64_t from, uint64_t to, std::string_view bytes, Origin origin,
                 uint64_t caretAfter);
    // The rule for characters a Windows-1251 pane's code page lacks.
    void admitForeign();
    template <class F>
    void guarded(F f);
    void newText();
    void notify(QAccessibleEvent& event);
    void sendTextUpdate(uint64_t offset, const QString& removed, const QString& added);
    // A conversion of the text that keeps the place on screen.
    template <class F>
    void keepingView(F convert);
    // What an undo or redo leaves to show.
    void afterHistory(uint64_t oldAnchor, uint64_t oldCaret, bool changed);
    // Caret and anchor set without ending the typing run.
    void placeSelection(uint64_t anchor, uint64_t caret);
    void moveCaret(uint64_t pos, bool extend);
    void updateScrollBars();
    void updateHorizontalRange();
    void applyScrollPolicy();
    void fontChanged();
    void selectionChanged(uint64_t oldAnchor, uint64_t oldCaret);
    core::RowIndex topRow() const;
    void setTopRow(core::RowIndex row);
    // The top of the screen at a row.
    void placeTop(const Row& row);
    core::BytePos posInRow(const Row& row, double x) const;
    // x of a place on its row, from the row's layout when it has one.
    double xOnRow(const Row& row, core::BytePos pos) const;
    Row rowOf(core::BytePos pos) const;
    // A key's command carried out on the text.
    void execute(const textpane::EditCommand& command);
    void moveTo(textpane::EditCommand::To to, bool extend);
    void pageMove(int direction, bool extend);
    void lineMove(int direction, bool extend);
    void deleteWith(uint64_t from, uint64_t to);
    // A mouse command carried out at a point of the viewport.
    void carryOut(const textpane::MouseCommand& command, QPointF at);
    void autoScroll();
    void dragTo(uint64_t pos);
    // The stretch of `unit` (clusters: none) that a drag or Shift+click at `pos` reaches.
    std::pair<uint64_t, uint64_t> unitAt(uint64_t pos, textpane::MouseCommand::Unit unit) const;
    void selectByMouse(uint64_t anchor, uint64_t caret);
    std::pair<uint64_t, uint64_t> wordAt(uint64_t pos) const {
        const auto [from, to] = m_doc.wordAt({pos});
        return {from.v, to.v};
    }
    // The X primary selection offers the selection, read when another program asks for it.
    void offerPrimarySelection();
    void restartBlink();

    // Screen readers.
    int accessibleOffset(uint64_t pos) const;
    uint64_t positionOfOffset(int offset) const;

    core::TextDocument m_doc;
    const core::TextBuffer& m_buf = m_doc.buffer();
    double m_desiredX = -1;
    uint64_t m_topLine = 0, m_topSub = 0;
    bool m_showSpaces = false;
    bool m_hBar = true, m_vBar = true;
    QString m_preedit;
    bool m_clickPending = false;
    bool m_dragging = false;
    QPoint m_lastMouse;
    QBasicTimer m_countTimer, m_scrollTimer, m_blinkTimer;
    bool m_caretShown = true;
    int m_blinks = 0;
    textpane::ClickCount m_clicks;
    // The place, word or line a press first took, which a drag or a later Shift+click grows by
    // its unit while the selection is still the one the mouse left.
    struct MouseSpan {
        uint64_t from = 0, to = 0;
        textpane::MouseCommand::Unit unit = textpane::MouseCommand::Unit::Clusters;
        uint64_t leftAnchor = 0, leftCaret = 0;
    } m_span;
    std::shared_ptr<textpane::Advances> m_adv;
    int m_rowHeight = 16;
    double m_pad = 2;

    // The views of the text, each following the document's notices: the screen reader's
    // offsets, where characters stand along lines, and the display rows.
    std::unique_ptr<core::ReaderOffsetIndex> m_readerIndex;
    std::unique_ptr<textpane::LineGeometry> m_geometry;
    std::unique_ptr<textpane::WrapLayout> m_layout;
    std::unique_ptr<core::EditListener> m_readerEvents;

    Border* m_border = nullptr;
    bool m_syncingBars = false;
};

template <class F>
void TextPane::guarded(F f) {
    // No exception crosses Qt's event dispatch: it goes to the error display.
    callEvent([&](TObject*) { f(); }, nullptr);
}
