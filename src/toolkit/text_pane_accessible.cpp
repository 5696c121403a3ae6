// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/text_pane_accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include <algorithm>
#include <functional>

#include "core/reader_offset_index.h"
#include "toolkit/text_pane.h"
#include "toolkit/text_pane_parts.h"

using textpane::kEventTextBytes;

// The pane as a screen reader sees it: a Text interface in characters (a CR LF break one
// character), editable, with lines as attribute runs.
class TextPaneAccessible : public QAccessibleWidget,
                           public QAccessibleTextInterface,
                           public QAccessibleEditableTextInterface {
public:
    explicit TextPaneAccessible(TextPane* pane)
        : QAccessibleWidget(pane, QAccessible::EditableText), m_pane(pane) {}

    // Qt takes the result as a bare void*, so each cast to a base matters: with several base
    // classes the two text interfaces lie at other addresses than the object itself, and returning
    // plain `this` would make Qt call through the wrong table.
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        if (t == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    // Both ends are zeroed first, so an index other than 0 or an empty selection reports 0, 0. The
    // ends come out in text order, so the reader cannot tell from them which one holds the caret;
    // cursorPosition() says that.
    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        if (index != 0 || !m_pane->hasSelection()) return;
        *start = m_pane->accessibleOffset(m_pane->selectionStart());
        *end = m_pane->accessibleOffset(m_pane->selectionEnd());
    }
    int selectionCount() const override { return m_pane->hasSelection() ? 1 : 0; }
    // The pane has a single selection, so adding one replaces what was selected.
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    // Collapses the selection onto the caret, which itself stays where it is.
    void removeSelection(int) override { m_pane->setCaret(m_pane->caret()); }
    // The start becomes the anchor and the end the caret, so a start greater than the end selects
    // backwards.
    void setSelection(int, int start, int end) override {
        m_pane->setSelection(m_pane->positionOfOffset(start), m_pane->positionOfOffset(end));
    }
    int cursorPosition() const override { return m_pane->accessibleOffset(m_pane->caret()); }
    void setCursorPosition(int position) override {
        m_pane->setCaret(m_pane->positionOfOffset(position));
    }

    // A negative end means the end of the text; an empty or reversed range gives an empty string.
    QString text(int start, int end) const override {
        if (end < 0) end = characterCount();
        if (end <= start) return {};
        return plain(m_pane->positionOfOffset(start), m_pane->positionOfOffset(end));
    }
    QString text(QAccessible::Text t) const override { return QAccessibleWidget::text(t); }

    // Finds the unit around the offset as byte positions, then turns both ends back into reader
    // offsets. The offset just past the last character is accepted, since the caret can stand
    // there; one outside the text leaves both ends at -1, which textBeforeOffset() and
    // textAfterOffset() rely on.
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                         int* end) const override {
        const int count = characterCount();
        *start = *end = -1;
        if (offset < 0 || offset > count) return {};
        if (type == QAccessible::NoBoundary) {
            *start = 0, *end = count;
            return text(0, count);
        }
        const uint64_t pos = m_pane->positionOfOffset(offset);
        const core::TextBuffer& buf = m_pane->buffer();
        uint64_t from, to;
        if (type == QAccessible::CharBoundary) {
            from = pos;
            to = m_pane->nextPos(pos);
        } else if (type == QAccessible::WordBoundary) {
            // Grows both ways over characters of the same class, never past the line's ends. In
            // "ab  cd", with letters sharing a class, offset 1 grows to 0..2, then takes the two
            // spaces and gives 0..4; offset 2 stands on a space and gives just the spaces, 2..4.
            from = pos;
            to = pos;
            const uint64_t line = buf.lineOf(pos);
            const uint64_t ls = buf.lineStart(line), le = buf.lineEnd(line);
            // On the line's break or at the end of the text there is no word to grow, so the unit
            // is one step forward from the position.
            if (pos >= le) {
                to = m_pane->nextPos(pos);
            } else {
                const auto cls = m_pane->m_doc.wordClass({pos});
                constexpr auto kSpace = core::TextDocument::WordClass::Space;
                while (from > ls && m_pane->m_doc.wordClass({m_pane->prevPos(from)}) == cls)
                    from = m_pane->prevPos(from);
                while (to < le && m_pane->m_doc.wordClass({to}) == cls) to = m_pane->nextPos(to);
                // A word takes the spaces after it, as screen readers expect.
                while (cls != kSpace && to < le && m_pane->m_doc.wordClass({to}) == kSpace)
                    to = m_pane->nextPos(to);
            }
        } else {
            // The remaining boundary types all give the line with its break; the last line has
            // none and ends with the text. These are the document's lines, not the rows that
            // wrapping shows.
            const uint64_t line = buf.lineOf(pos);
            from = buf.lineStart(line);
            to = line + 1 < buf.lineCount() ? buf.lineStart(line + 1) : buf.size();
        }
        *start = m_pane->accessibleOffset(from);
        *end = m_pane->accessibleOffset(to);
        return plain(from, to);
    }
    // Finds the unit at the offset, then the one holding the character just before it. With lines
    // "ab" and "cd", offset 4 lies in the line starting at 3, so offset 2, the break, is looked up
    // and gives 0..3.
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                             int* end) const override {
        int s, e;
        textAtOffset(offset, type, &s, &e);
        // Covers both a refused offset (-1) and a first unit with nothing before it (0).
        if (s <= 0) {
            *start = *end = -1;
            return {};
        }
        return textAtOffset(s - 1, type, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                            int* end) const override {
        int s, e;
        textAtOffset(offset, type, &s, &e);
        // Likewise -1 is a refused offset, and an end at the character count means no unit
        // follows.
        if (e < 0 || e >= characterCount()) {
            *start = *end = -1;
            return {};
        }
        return textAtOffset(e, type, start, end);
    }
    int characterCount() const override {
        // The offset of the text's end is its length as the reader counts it, which differs from
        // the byte size: "ab", CR LF, "cd" is 6 bytes but 5 characters.
        return m_pane->accessibleOffset(m_pane->buffer().size());
    }
    QRect characterRect(int offset) const override {
        const QRectF r = m_pane->characterRect(m_pane->positionOfOffset(offset));
        const QPoint topLeft = m_pane->viewport()->mapToGlobal(r.topLeft().toPoint());
        return QRect(topLeft, r.size().toSize());
    }
    // The point comes in screen coordinates; one outside the viewport gives -1 rather than the
    // nearest character.
    int offsetAtPoint(const QPoint& point) const override {
        const QPoint local = m_pane->viewport()->mapFromGlobal(point);
        if (!m_pane->viewport()->rect().contains(local)) return -1;
        return m_pane->accessibleOffset(m_pane->positionAt(local));
    }
    void scrollToSubstring(int start, int) override {
        m_pane->setCaret(m_pane->positionOfOffset(start));
    }
    // One look for the whole text; runs are its lines, so a reader fetching a run reads a
    // line, never the whole list.
    QString attributes(int offset, int* start, int* end) const override {
        const int count = characterCount();
        // In these calls -2 stands for the caret and -1 for the text's length. The caret is
        // resolved first because it may itself be at the end, which the next line moves back onto
        // the last character; in an empty text that yields -1 and is turned away below.
        if (offset == -2) offset = cursorPosition();
        if (offset == -1 || offset == count) offset = count - 1;
        *start = *end = -1;
        if (offset < 0 || offset > count) return {};
        const core::TextBuffer& buf = m_pane->buffer();
        const uint64_t line = buf.lineOf(m_pane->positionOfOffset(offset));
        *start = m_pane->accessibleOffset(buf.lineStart(line));
        *end = m_pane->accessibleOffset(line + 1 < buf.lineCount() ? buf.lineStart(line + 1)
                                                                   : buf.size());
        // An empty string says the run has no attributes of its own; the reader still gets its
        // bounds.
        return {};
    }

    void deleteText(int start, int end) override { replaceText(start, end, {}); }
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
    void replaceText(int start, int end, const QString& text) override {
        // The call comes from the accessibility bridge, so an exception from encoding or editing
        // must be caught here as in the pane's own event handlers.
        m_pane->guarded([&] {
            const std::string bytes = m_pane->encodeForPane(text);
            // Places by offset after the rule for foreign characters, which may convert the pane.
            const uint64_t a = m_pane->positionOfOffset(start);
            // An end before the start is raised to it, making the range empty and the call an
            // insertion at the start.
            const uint64_t z = m_pane->positionOfOffset(std::max(start, end));
            m_pane->replace(a, z, bytes, TextPane::Origin::User, a + bytes.size());
        });
    }

private:
    // The text with its CR LF breaks as one LF each, as offsets count them.
    QString plain(uint64_t from, uint64_t to) const {
        QString s = m_pane->toQString(from, to);
        s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        return s;
    }

    TextPane* m_pane;
};

QAccessibleInterface* textPaneAccessible(const QString& className, QObject* object) {
    // Qt asks with the object's class name and then its base classes' names, so a subclass is also
    // found here. The name match is what permits the static_cast; null lets Qt try other
    // factories. Qt owns the returned interface.
    if (className == QLatin1String("TextPane") && object && object->isWidgetType())
        return new TextPaneAccessible(static_cast<TextPane*>(object));
    return nullptr;
}

// A screen reader hears of every edit: what went and what came, at its offset before. A new
// text is one change of the whole. The same characters in other bytes change nothing it hears;
// nor does a text read another way, which only a load does, before its new text comes.
class TextPane::ReaderEvents : public core::EditListener {
public:
    explicit ReaderEvents(TextPane& pane) : m_pane(pane) {}

    // Runs while the old text is still there: the removed characters and their offset cannot be
    // read once the edit is done, so they are kept for edited(). The copy stops at
    // kEventTextBytes, so replacing a huge text does not decode all of it.
    void beforeEdit(const core::TextDocument& doc, const core::EditNotice& n) override {
        m_active = screenReaderListens() && told(n);
        if (!m_active) return;
        const bool whole = n.kind == core::EditNotice::Kind::NewText;
        const uint64_t from = whole ? 0 : n.pos.v;
        m_offset = whole ? 0 : uint64_t(m_pane.accessibleOffset(from));
        m_removed = m_pane.toQString(
            from, from + std::min(whole ? doc.size() : n.removed, kEventTextBytes));
    }

    void edited(const core::TextDocument& doc, const core::EditNotice& n) override {
        // Follows the decision made in beforeEdit(), so a reader that starts listening between the
        // two calls is not sent an edit whose removed text was never taken.
        if (!m_active || !told(n)) return;
        const bool whole = n.kind == core::EditNotice::Kind::NewText;
        const uint64_t from = whole ? 0 : n.pos.v;
        m_pane.sendTextUpdate(
            m_offset, m_removed,
            m_pane.toQString(from,
                             from + std::min(whole ? doc.size() : n.inserted, kEventTextBytes)));
        m_removed.clear();
    }

private:
    TextPane& m_pane;
    bool m_active = false;
    uint64_t m_offset = 0;
    QString m_removed;

    // The kinds of notice that count as a change of text for the reader; the others are passed
    // over by both calls.
    static bool told(const core::EditNotice& n) {
        return n.kind == core::EditNotice::Kind::Edit || n.kind == core::EditNotice::Kind::NewText;
    }
};

std::unique_ptr<core::EditListener> TextPane::makeReaderEvents() {
    return std::make_unique<ReaderEvents>(*this);
}

// Chooses the event by what is left: only added text is an insertion, only removed text a removal,
// both an update, neither sends nothing. Breaks become one LF so that the strings' lengths agree
// with the offsets.
void TextPane::sendTextUpdate(uint64_t offset, const QString& removed, const QString& added) {
    if (!screenReaderListens()) return;
    QString r = removed, a = added;
    r.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    a.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    const int at = int(std::min<uint64_t>(offset, INT_MAX));
    if (r.isEmpty() && a.isEmpty()) return;
    if (r.isEmpty()) {
        QAccessibleTextInsertEvent ev(this, at, a);
        notify(ev);
    } else if (a.isEmpty()) {
        QAccessibleTextRemoveEvent ev(this, at, r);
        notify(ev);
    } else {
        QAccessibleTextUpdateEvent ev(this, at, r, a);
        notify(ev);
    }
}

// --- Screen readers ---

namespace {
// Kept inside a function so that it is built on first use; an empty function means no test reader
// is set.
std::function<void(QAccessibleEvent*)>& testReader() {
    static std::function<void(QAccessibleEvent*)> reader;
    return reader;
}
}  // namespace

bool TextPane::screenReaderListens() {
    return testReader() || QAccessible::isActive();
}

void TextPane::setScreenReaderForTests(std::function<void(QAccessibleEvent*)> reader) {
    testReader() = std::move(reader);
}

// A test reader takes the event instead of Qt, not besides it. The event lives on the caller's
// stack, so a reader must not keep the pointer after returning.
void TextPane::notify(QAccessibleEvent& event) {
    if (testReader())
        testReader()(&event);
    else
        QAccessible::updateAccessibility(&event);
}

// A line break is one character for a screen reader; the document's offset index counts.
int TextPane::accessibleOffset(uint64_t pos) const {
    // Qt counts offsets in int, so places beyond INT_MAX are all reported as INT_MAX instead of
    // wrapping to negative values.
    return int(std::min<uint64_t>(m_readerIndex->offsetOf({pos}).v, INT_MAX));
}

uint64_t TextPane::positionOfOffset(int offset) const {
    // A negative offset is taken as the start of the text; converted unclamped to uint64_t, -1
    // would become a huge offset.
    return m_readerIndex->positionOf({uint64_t(std::max(0, offset))}).v;
}
