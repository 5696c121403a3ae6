// SPDX-License-Identifier: GPL-3.0-or-later
// The pane's input: keys, mouse, menu, drops and input methods to edits and caret moves.
#include "toolkit/text_pane.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "toolkit/component.h"
#include "toolkit/dropped_file.h"
#include "toolkit/edit_command.h"
#include "toolkit/glyph_advances.h"
#include "toolkit/mouse_command.h"
#include "toolkit/wrap_layout.h"

using core::Encoding;
namespace cp1251 = core::cp1251;

using namespace textpane;

// Turns events into edits and caret moves. Keys go through commandForKey to execute and presses
// through commandForClick to carryOut; typed, dropped and composed text ends in typeText or
// replace, and these edits run inside guarded. A press that selects records its stretch in m_span,
// and mouse moves and autoScroll extend from it through dragTo until the release clears
// m_dragging. Vertical moves share m_desiredX, the x that lineMove measures once and keeps over a
// run of moves, so that passing a short row does not lose the column; a negative value means it
// must be measured again.
void TextPane::lineMove(int direction, bool extend) {
    const uint64_t row = m_layout->rowOfPos({caret()}).v;
    if (m_desiredX < 0) m_desiredX = xOnRow(m_layout->rowAt({row}), {caret()});
    // Held in a local and written back at the end, so the column survives whatever the selection
    // and scrolling calls do to the field.
    const double desired = m_desiredX;
    const uint64_t rows = rowCount();
    uint64_t target = row;
    // The target stays within the rows there are: from row 2 a move by -5 gives row 0, and from
    // row 8 of 10 a move by 5 gives row 9.
    if (direction < 0)
        target = row >= uint64_t(-direction) ? row + direction : 0;
    else
        target = std::min(rows - 1, row + uint64_t(direction));
    // Selecting past the first or last row reaches the text's start or end, as in Qt's
    // controls; moving there stays put.
    if (target == row && !extend) return;
    const uint64_t pos = target != row   ? posInRow(m_layout->rowAt({target}), desired).v
                         : direction < 0 ? 0
                                         : m_buf.size();
    // Without extend the anchor goes along with the caret, which leaves nothing selected.
    setSelection(extend ? anchor() : pos, pos);
    ensureCaretVisible();
    // A caret sent to the text's start or end has left its column, so the next vertical move
    // measures from there.
    m_desiredX = target != row ? desired : -1;
}

// Scrolls by a page less one row and then moves the caret by as many rows, so one row of the old
// view stays in sight. With 100 rows, 20 visible and the top at 75, page is 19 and the new top is
// min(80, 94) = 80, while the caret still goes 19 rows on, as far as there are rows.
void TextPane::pageMove(int direction, bool extend) {
    const int page = std::max(1, visibleRows() - 1);
    const uint64_t top = topRow().v;
    const uint64_t rows = rowCount();
    const uint64_t visible = uint64_t(visibleRows());
    // Zero when all rows fit, since the unsigned difference would wrap.
    const uint64_t maxTop = rows > visible ? rows - visible : 0;
    uint64_t newTop = direction < 0 ? (top >= uint64_t(page) ? top - page : 0)
                                    : std::min(maxTop, top + uint64_t(page));
    setTopRow({newTop});
    lineMove(direction * page, extend);
}

// --- Keys ---

bool TextPane::focusNextPrevChild(bool next) {
    // Tab moves the focus, as in any plain text area, instead of inserting a tab.
    return QWidget::focusNextPrevChild(next);
}

// Accepting a ShortcutOverride makes Qt send the keys on as an ordinary key press, so a window
// shortcut on the same chord does not take them first. Keys outside the list, and all other
// events, go to the base class.
bool TextPane::event(QEvent* e) {
    if (e->type() == QEvent::ShortcutOverride) {
        // The editing keys are the pane's while it has the focus.
        auto* k = static_cast<QKeyEvent*>(e);
        // Other modifier bits are masked off, so Home on the keypad matches although Qt marks it
        // with a keypad modifier.
        const auto mods = k->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier |
                                            Qt::AltModifier | Qt::MetaModifier);
        const int key = k->key();
        const bool ctrl =
            mods == Qt::ControlModifier || mods == (Qt::ControlModifier | Qt::ShiftModifier);
        if ((ctrl &&
             (key == Qt::Key_A || key == Qt::Key_C || key == Qt::Key_V || key == Qt::Key_X ||
              key == Qt::Key_Z || key == Qt::Key_Y || key == Qt::Key_Insert ||
              key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Home ||
              key == Qt::Key_End || key == Qt::Key_Backspace || key == Qt::Key_Delete)) ||
            ((mods == Qt::NoModifier || mods == Qt::ShiftModifier) &&
             (key == Qt::Key_Delete || key == Qt::Key_Insert || key == Qt::Key_Home ||
              key == Qt::Key_End || key == Qt::Key_Backspace))) {
            e->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(e);
}

void TextPane::keyPressEvent(QKeyEvent* e) {
    const EditCommand command = commandForKey(e->key(), e->modifiers());
    // Kind::Nothing is not Unhandled: such a key is swallowed here, while an unhandled one may
    // still type or go on to the parent.
    if (command.kind != EditCommand::Kind::Unhandled) {
        guarded([&] { execute(command); });
        return;
    }
    // What a key may type: nothing while Ctrl, Alt or Meta is held, since those chords belong
    // to the menu or to nothing; AltGr characters are the layout's own and do type.
    const QString text = e->text();
    const bool chord =
        (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) &&
        !(e->modifiers() & Qt::GroupSwitchModifier);
    // The text is taken whole or not at all: one control character, such as a tab, or 0x7F makes
    // the pane ignore the key.
    const bool printable = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() != 0x7F;
    });
    if (chord || !printable) {
        e->ignore();
        return;
    }
    guarded([&] { typeText(text); });
}

// Runs a key command. The four delete commands share one order: a selection is removed if there is
// one, and only without it does the place of the caret decide what goes.
void TextPane::execute(const EditCommand& command) {
    using Kind = EditCommand::Kind;
    switch (command.kind) {
        case Kind::Unhandled:
        case Kind::Nothing:
            return;
        case Kind::Move:
            moveTo(command.to, command.extend);
            return;
        case Kind::DeleteBack:
            // Backspace takes back one code point, a mark without its letter, as Qt's
            // controls do; Delete takes the whole cluster.
            if (hasSelection())
                deleteSelection();
            else
                replace(prevPos(caret()), caret(), {}, Origin::Typing, prevPos(caret()));
            return;
        case Kind::DeleteForward:
            // With no selection the size check makes Delete do nothing at the text's end.
            if (hasSelection())
                deleteSelection();
            else if (caret() < m_buf.size())
                replace(caret(), nextCluster(caret()), {}, Origin::Typing, caret());
            return;
        case Kind::DeleteWordBack:
            if (hasSelection())
                deleteSelection();
            else
                deleteWith(wordLeft(caret()), caret());
            return;
        case Kind::DeleteWordForward:
            if (hasSelection())
                deleteSelection();
            else
                deleteWith(caret(), wordRight(caret()));
            return;
        case Kind::InsertBreak: {
            const uint64_t from = selectionStart();
            // The break is two bytes long, so the caret goes to from + 2, after both; a break put
            // in at 10 leaves it on 12. A selection is replaced by the break.
            replace(from, selectionEnd(), "\r\n", Origin::User, from + 2);
            return;
        }
        case Kind::SelectAll:
            selectAll();
            return;
        case Kind::Undo:
            undo();
            return;
        case Kind::Redo:
            redo();
            return;
        case Kind::Cut:
            cut();
            return;
        case Kind::Copy:
            copy();
            return;
        case Kind::Paste:
            paste();
            return;
    }
}

// Finds the target of a caret move. A plain step left or right from a selection only collapses it
// to the edge on that side: with 5 to 9 selected, left puts the caret on 5 and right on 9,
// wherever it stood before. Word moves start from the caret even then.
void TextPane::moveTo(EditCommand::To to, bool extend) {
    using To = EditCommand::To;
    const uint64_t line = m_buf.lineOf(caret());
    switch (to) {
        case To::ClusterLeft:
            if (!extend && hasSelection())
                moveCaret(selectionStart(), false);
            else
                moveCaret(prevCluster(caret()), extend);
            return;
        case To::ClusterRight:
            if (!extend && hasSelection())
                moveCaret(selectionEnd(), false);
            else
                moveCaret(nextCluster(caret()), extend);
            return;
        case To::WordLeft:
            moveCaret(wordLeft(caret()), extend);
            return;
        case To::WordRight:
            moveCaret(wordRight(caret()), extend);
            return;
        case To::RowUp:
        case To::RowDown:
            lineMove(to == To::RowUp ? -1 : 1, extend);
            return;
        case To::PageUp:
        case To::PageDown:
            pageMove(to == To::PageUp ? -1 : 1, extend);
            return;
        case To::RowStart:
        case To::RowEnd: {
            const bool home = to == To::RowStart;
            if (m_layout->wraps()) {
                // A wrapped line's display row: its end is before the next row's start.
                const Row r = m_layout->rowAt(m_layout->rowOfPos({caret()}));
                const uint64_t start = r.start.v, end = r.end.v;
                // The caret on the end of an inner row would show at the start of the row below,
                // so End stops one code point earlier. For a row from 0 to 40 in a line that ends
                // at 100, with one-byte characters, that is 39; on the line's last row it is the
                // end itself.
                moveCaret(home ? start : end < m_buf.lineEnd(line) ? prevPos(end) : end, extend);
            } else {
                moveCaret(home ? m_buf.lineStart(line) : m_buf.lineEnd(line), extend);
            }
            return;
        }
        case To::TextStart:
            moveCaret(0, extend);
            return;
        case To::TextEnd:
            moveCaret(m_buf.size(), extend);
            return;
    }
}

// --- Mouse ---

namespace {

// Monotonic time, so that a change of the system clock between two presses cannot upset the click
// count.
int64_t steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// The left button's presses are counted by place and time, with the desktop's double click
// interval and drag distance as the limits. Any other button counts as a single press and leaves
// m_clicks alone.
void TextPane::mousePressEvent(QMouseEvent* e) {
    const int clicks =
        e->button() == Qt::LeftButton
            ? m_clicks.press(e->position().toPoint(), steadyMs(),
                             QApplication::doubleClickInterval(), QApplication::startDragDistance())
            : 1;
    const MouseCommand command = commandForClick(e->button(), e->modifiers(), clicks);
    guarded([&] { carryOut(command, e->position()); });
}

// Qt sends this event in place of the second press, so the count is fixed at 2 here. The counter
// is told of it as well, for the next press to go on from.
void TextPane::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) m_clicks.doubleClick(e->position().toPoint(), steadyMs());
    const MouseCommand command = commandForClick(e->button(), e->modifiers(), 2);
    guarded([&] { carryOut(command, e->position()); });
}

void TextPane::mouseMoveEvent(QMouseEvent* e) {
    // Only a press that carryOut turned into a drag selects, and only while the left button is
    // still down.
    if (!m_dragging || !(e->buttons() & Qt::LeftButton)) return;
    // Kept for autoScroll, which has no event to read the mouse from.
    m_lastMouse = e->position().toPoint();
    dragTo(positionAt(e->position()));
    // Past the edge the text scrolls on while the button is held.
    if (viewport()->rect().contains(m_lastMouse))
        m_scrollTimer.stop();
    else if (!m_scrollTimer.isActive())
        m_scrollTimer.start(40, this);
}

// Ends the drag and offers what it selected as the primary selection. All drag and click state is
// cleared before clicked() goes out, so a slot that runs at once finds the pane at rest.
void TextPane::mouseReleaseEvent(QMouseEvent* e) {
    if (m_dragging) offerPrimarySelection();
    m_dragging = false;
    m_scrollTimer.stop();
    // Letting the button go outside the viewport calls the click off.
    const bool click = m_clickPending && e->button() == Qt::LeftButton &&
                       viewport()->rect().contains(e->position().toPoint());
    m_clickPending = false;
    if (click) emit clicked();
}

// Carries out a press at a point in the viewport. Placing the caret and selecting a word or lines
// share one path: unitAt gives the stretch, empty for a bare caret, and m_span keeps it for dragTo
// to grow from. Pasting returns early and starts no drag.
void TextPane::carryOut(const MouseCommand& command, QPointF at) {
    using Kind = MouseCommand::Kind;
    using Unit = MouseCommand::Unit;
    // Only a single left click is a click; the second and third presses are not.
    m_clickPending = command.kind == Kind::PlaceCaret || command.kind == Kind::ExtendTo;
    if (command.kind == Kind::Nothing) return;
    const uint64_t pos = positionAt(at);
    if (command.kind == Kind::PastePrimary) {
        QClipboard* clipboard = QApplication::clipboard();
        // Platforms without a primary selection, such as Windows, paste nothing here.
        if (!clipboard->supportsSelection()) return;
        const QString text = clipboard->text(QClipboard::Selection);
        if (text.isEmpty()) return;
        setCaret(pos);
        const std::string bytes = encodeForPane(text);
        // Taken from the caret and not from pos: encodeForPane may convert the pane, after which
        // the old byte position need not fit the text.
        const uint64_t place = std::min(caret(), m_buf.size());
        replace(place, place, bytes, Origin::User, place + bytes.size());
        return;
    }
    if (command.kind == Kind::ExtendTo) {
        // A selection changed since the mouse left it grows from its anchor, by characters.
        if (m_span.unit == Unit::Clusters || anchor() != m_span.leftAnchor ||
            caret() != m_span.leftCaret)
            m_span = {anchor(), anchor(), Unit::Clusters};
        // When m_span still matches a word or line selection, the extension goes on in whole words
        // or lines.
        dragTo(pos);
    } else {
        const auto [from, to] = unitAt(pos, command.drag);
        // A double click on an empty line leaves the caret where the press put it.
        if (command.kind == Kind::SelectWord && from == to) return;
        m_span = {from, to, command.drag};
        selectByMouse(from, to);
    }
    // A press ends a run of vertical moves, so the next one takes its column from the new caret.
    m_desiredX = -1;
    m_dragging = true;
    m_lastMouse = at.toPoint();
}

// The stretch that a press or drag at pos covers in the given unit. A line's stretch runs to the
// next line's start and so takes in its break; the last line ends with the text. Units other than
// words and lines give an empty stretch at pos.
std::pair<uint64_t, uint64_t> TextPane::unitAt(uint64_t pos, MouseCommand::Unit unit) const {
    switch (unit) {
        case MouseCommand::Unit::Words:
            return wordAt(pos);
        case MouseCommand::Unit::Lines: {
            const uint64_t line = m_buf.lineOf(pos);
            return {m_buf.lineStart(line),
                    line + 1 < m_buf.lineCount() ? m_buf.lineStart(line + 1) : m_buf.size()};
        }
        default:
            return {pos, pos};
    }
}

// Grows the selection from the first stretch to pos, with the caret on the moving side. If the
// press took the word 10 to 15, a drag into a word 2 to 6 selects from 15 back to 2, and a drag
// into a word 20 to 25 selects from 10 to 25.
void TextPane::dragTo(uint64_t pos) {
    // The first stretch stays selected whichever way the selection grows from it.
    const auto [from, to] = unitAt(pos, m_span.unit);
    if (pos < m_span.from)
        selectByMouse(m_span.to, from);
    else
        selectByMouse(m_span.from, std::max(to, m_span.to));
}

void TextPane::selectByMouse(uint64_t anchor, uint64_t caret) {
    setSelection(anchor, caret);
    // Read back after setSelection, so that these are the ends the pane really holds. carryOut
    // compares them later: a difference means that something other than the mouse has changed the
    // selection since.
    m_span.leftAnchor = this->anchor();
    m_span.leftCaret = this->caret();
}

// One step of scrolling while a drag is held outside the viewport. It scrolls first and extends
// the selection after, so that positionAt works with the new offsets.
void TextPane::autoScroll() {
    if (!m_dragging) {
        m_scrollTimer.stop();
        return;
    }
    const QRect area = viewport()->rect();
    // The farther the mouse is outside, the faster the text goes by.
    auto steps = [&](int outside, int unit) {
        // One step just past the edge, one more for each full unit beyond it, and 41 at most: 50
        // pixels out with 20-pixel rows gives 1 + 50 / 20 = 3 rows.
        return 1 + std::min(outside / std::max(1, unit), 40);
    };
    if (m_lastMouse.y() < area.top()) {
        const auto n = uint64_t(steps(area.top() - m_lastMouse.y(), m_rowHeight));
        const uint64_t top = topRow().v;
        // Stops at row 0, as the unsigned subtraction would wrap.
        setTopRow({top > n ? top - n : 0});
    } else if (m_lastMouse.y() > area.bottom()) {
        setTopRow({topRow().v + uint64_t(steps(m_lastMouse.y() - area.bottom(), m_rowHeight))});
    }
    QScrollBar* h = horizontalScrollBar();
    const int unit = std::max(1, int(m_adv->space()));
    if (!m_layout->wraps() && m_lastMouse.x() < area.left())
        h->setValue(h->value() - h->singleStep() * steps(area.left() - m_lastMouse.x(), 2 * unit));
    else if (!m_layout->wraps() && m_lastMouse.x() > area.right())
        h->setValue(h->value() + h->singleStep() * steps(m_lastMouse.x() - area.right(), 2 * unit));
    // The mouse place is pulled back to the nearest edge, so the selection reaches just as far as
    // the text now on screen.
    const QPoint inside(std::clamp(m_lastMouse.x(), area.left(), area.right()),
                        std::clamp(m_lastMouse.y(), area.top(), area.bottom()));
    dragTo(positionAt(inside));
}

void TextPane::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    restartBlink();
    // paintEvent draws the caret only while the pane has the focus, so gaining or losing it needs
    // a repaint.
    viewport()->update();
}

void TextPane::focusOutEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusOutEvent(e);
    m_blinkTimer.stop();
    viewport()->update();
}
// --- Menu, drops, input methods ---

void TextPane::contextMenuEvent(QContextMenuEvent* e) {
    // The menu can live on the stack because exec returns only once it has closed. Which entries
    // are enabled is settled before it opens.
    QMenu menu(this);
    // The texts of Qt's own text controls, so Qt's translation for the desktop's language
    // covers them.
    auto add = [&](const char* text, bool enabled, auto action) {
        QAction* a = menu.addAction(QCoreApplication::translate("QWidgetTextControl", text));
        a->setEnabled(enabled);
        connect(a, &QAction::triggered, this, [this, action] { guarded(action); });
    };
    const bool clip = !QApplication::clipboard()->text().isEmpty();
    add("&Undo", canUndo(), [this] { undo(); });
    add("&Redo", canRedo(), [this] { redo(); });
    menu.addSeparator();
    add("Cu&t", hasSelection(), [this] { cut(); });
    add("&Copy", hasSelection(), [this] { copy(); });
    add("&Paste", clip, [this] { paste(); });
    add("Delete", hasSelection(), [this] { deleteSelection(); });
    menu.addSeparator();
    add("Select All", !m_buf.empty(), [this] { selectAll(); });
    menu.exec(e->globalPos());
}

void TextPane::dragEnterEvent(QDragEnterEvent* e) {
    // A dragged file is for the window to open, not a name to insert: declined here, the
    // drag goes on to the window.
    if (!draggedFileName(e->mimeData()).isEmpty() || !e->mimeData()->hasText()) {
        e->ignore();
        return;
    }
    e->acceptProposedAction();
}

void TextPane::dragMoveEvent(QDragMoveEvent* e) {
    if (!draggedFileName(e->mimeData()).isEmpty() || !e->mimeData()->hasText()) {
        e->ignore();
        return;
    }
    // The caret follows the drag to show where the text would land.
    setCaret(positionAt(e->position()));
    e->acceptProposedAction();
}

void TextPane::dropEvent(QDropEvent* e) {
    if (!draggedFileName(e->mimeData()).isEmpty() || !e->mimeData()->hasText()) {
        e->ignore();
        return;
    }
    const QString text = e->mimeData()->text();
    guarded([&] {
        // The place after the rule for foreign characters, which may convert the pane.
        const std::string bytes = encodeForPane(text);
        const uint64_t pos = std::min(positionAt(e->position()), m_buf.size());
        setCaret(pos);
        replace(caret(), caret(), bytes, Origin::User, caret() + bytes.size());
        // The caret now stands after the new text, so counting back its bytes selects just what
        // was dropped: 5 bytes put in at 20 leave the caret on 25 and select 20 to 25.
        setSelection(caret() - bytes.size(), caret());
    });
    e->acceptProposedAction();
}

void TextPane::inputMethodEvent(QInputMethodEvent* e) {
    guarded([&] {
        if (e->replacementLength() > 0 || e->replacementStart() != 0) {
            // Characters around the caret that the input method replaces.
            uint64_t from = caret();
            // A negative start counts back from the caret and stops at the text's start. With
            // start -2 and length 2, from goes back two code points and to comes forward two,
            // which brings it to the caret again.
            for (int i = e->replacementStart(); i < 0 && from > 0; ++i) from = prevPos(from);
            uint64_t to = from;
            for (int i = 0; i < e->replacementLength(); ++i) to = nextPos(to);
            if (to > from) setSelection(from, to);
        }
        // An empty commit still goes to typeText when a replacement is selected, since the input
        // method may only want characters taken out.
        if (!e->commitString().isEmpty() || (hasSelection() && e->replacementLength() > 0))
            typeText(e->commitString());
    });
    // Text being composed stays out of the buffer: paintEvent draws it at the caret until a later
    // event brings another string or an empty one.
    m_preedit = e->preeditString();
    viewport()->update();
    e->accept();
}

// Answers the input method in two stages: queries that need no text return at once, and those
// about surrounding text share one window around the caret, so that the offsets and the text given
// out agree.
QVariant TextPane::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
        case Qt::ImEnabled:
            return true;
        case Qt::ImHints:
            return int(Qt::ImhMultiLine);
        case Qt::ImFont:
            return font();
        case Qt::ImCursorRectangle:
        case Qt::ImAnchorRectangle: {
            QRect r = caretRect();
            // caretRect is in viewport coordinates and the answer is in the pane's, so the
            // viewport's own place is added.
            r.translate(viewport()->pos());
            return r;
        }
        default:
            break;
    }
    // Surrounding text: the caret's line, at most a few hundred characters either side.
    const uint64_t line = m_buf.lineOf(caret());
    uint64_t from = caret(), to = caret();
    const uint64_t start = m_buf.lineStart(line), end = m_buf.lineEnd(line);
    for (int i = 0; i < 256 && from > start; ++i) from = prevPos(from);
    for (int i = 0; i < 256 && to < end; ++i) to = nextPos(to);
    auto offsetIn = [&](uint64_t pos) {
        // The anchor may lie outside the window: with a window from 100 to 300 and the anchor on
        // 50, the offset is 0.
        pos = std::clamp(pos, from, to);
        // Measured on the converted text, because Qt counts in UTF-16 units and positions here are
        // bytes.
        return int(toQString(from, pos).size());
    };
    switch (query) {
        case Qt::ImSurroundingText:
            return toQString(from, to);
        case Qt::ImCursorPosition:
            return offsetIn(caret());
        case Qt::ImAnchorPosition:
            return offsetIn(anchor());
        case Qt::ImCurrentSelection:
            // The selection is given in full, not cut to the window.
            return selectedText();
        case Qt::ImTextBeforeCursor:
            return toQString(from, caret());
        case Qt::ImTextAfterCursor:
            return toQString(caret(), to);
        default:
            return QAbstractScrollArea::inputMethodQuery(query);
    }
}
