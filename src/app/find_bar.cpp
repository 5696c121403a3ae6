// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/find_bar.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTimerEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <string>

#include "toolkit/announcement.h"
#include "toolkit/component.h"
#include "toolkit/memo.h"

namespace {

// Counting goes on in steps of this many bytes, a few milliseconds each.
constexpr uint64_t kCountStep = 8 << 20;
// Between the panes and the bar, as between the panes and the status bar.
constexpr int kGap = 6;
// A selection longer than this, or of several lines, is not offered as the text to find.
constexpr int kOfferedChars = 256;

// The text is a bare symbol that says little when read aloud, so the tip also serves as the
// accessible name.
QToolButton* button(QWidget* parent, const QString& text, const QString& tip, const char* name) {
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoRaise(true);
    return b;
}

QHBoxLayout* row(QWidget* parent) {
    auto* layout = new QHBoxLayout(parent);
    layout->setContentsMargins(4, 1, 4, 1);
    layout->setSpacing(4);
    return layout;
}

}  // namespace

// The bar is a sibling of the status bar and stands in no layout: fit() places it by hand. The
// list of panes must not be empty, since chooseTarget() falls back on its first.
FindBar::FindBar(QWidget* window, QWidget* statusBar, const QList<TMemo*>& panes,
                 std::function<void()> relayout)
    : QWidget(statusBar->parentWidget()),
      m_window(window),
      m_statusBar(statusBar),
      m_panes(panes),
      m_relayout(std::move(relayout)) {
    setObjectName(QStringLiteral("findBar"));
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(1);

    auto* findRow = new QWidget(this);
    QHBoxLayout* findLine = row(findRow);
    auto* findLabel = new QLabel(QStringLiteral("Найти:"), findRow);
    m_findText = new QLineEdit(findRow);
    m_findText->setObjectName(QStringLiteral("findText"));
    findLabel->setBuddy(m_findText);
    QToolButton* previous = button(findRow, QStringLiteral("▲"),
                                   QStringLiteral("Предыдущее (Shift+F3)"), "findPreviousButton");
    QToolButton* next =
        button(findRow, QStringLiteral("▼"), QStringLiteral("Следующее (F3)"), "findNextButton");
    m_matchCase = new QCheckBox(QStringLiteral("Учитывать регистр"), findRow);
    m_matchCase->setObjectName(QStringLiteral("findMatchCase"));
    m_status = new QLabel(findRow);
    m_status->setObjectName(QStringLiteral("findStatus"));
    // Lets a long status be cut short in a narrow window instead of forcing the bar wider.
    m_status->setMinimumWidth(0);
    QToolButton* closeButton =
        button(findRow, QStringLiteral("✕"), QStringLiteral("Закрыть (Esc)"), "findCloseButton");
    findLine->addWidget(findLabel);
    findLine->addWidget(m_findText, 1);
    findLine->addWidget(previous);
    findLine->addWidget(next);
    findLine->addWidget(m_matchCase);
    findLine->addWidget(m_status, 1);
    findLine->addWidget(closeButton);
    column->addWidget(findRow);

    m_replaceRow = new QWidget(this);
    QHBoxLayout* replaceLine = row(m_replaceRow);
    auto* replaceLabel = new QLabel(QStringLiteral("Заменить:"), m_replaceRow);
    m_replaceText = new QLineEdit(m_replaceRow);
    m_replaceText->setObjectName(QStringLiteral("replaceText"));
    replaceLabel->setBuddy(m_replaceText);
    auto* replaceOne = new QPushButton(QStringLiteral("Заменить"), m_replaceRow);
    replaceOne->setObjectName(QStringLiteral("replaceButton"));
    auto* replaceAll = new QPushButton(QStringLiteral("Заменить все"), m_replaceRow);
    replaceAll->setObjectName(QStringLiteral("replaceAllButton"));
    replaceLine->addWidget(replaceLabel);
    replaceLine->addWidget(m_replaceText, 1);
    replaceLine->addWidget(replaceOne);
    replaceLine->addWidget(replaceAll);
    column->addWidget(m_replaceRow);
    // Both labels as wide, so the fields line up.
    const int labelWidth =
        std::max(findLabel->sizeHint().width(), replaceLabel->sizeHint().width());
    findLabel->setFixedWidth(labelWidth);
    replaceLabel->setFixedWidth(labelWidth);

    // Turns a handler without arguments into one run through callEvent, whose object argument is
    // not needed here. The handler is copied into the result, which lives on in the connections
    // after the constructor ends.
    const auto guarded = [](auto f) { return [f] { callEvent([&](TObject*) { f(); }, nullptr); }; };
    connect(previous, &QToolButton::clicked, this, guarded([this] { findPrevious(); }));
    connect(next, &QToolButton::clicked, this, guarded([this] { findNext(); }));
    connect(closeButton, &QToolButton::clicked, this, [this] { close(); });
    connect(replaceOne, &QPushButton::clicked, this, guarded([this] { this->replaceOne(); }));
    connect(replaceAll, &QPushButton::clicked, this, guarded([this] { this->replaceAll(); }));
    // The find follows the typing, from the match shown.
    const auto again = guarded([this] {
        // Starting at the selection's start rather than its end lets a match grow with the typing:
        // with "a" found, typing "b" first tries "ab" at the same place. There is no target until
        // a pane has been chosen.
        if (m_target) find(true, m_target->selectionStart());
    });
    // textEdited is emitted for the user's typing but not for setText(), so open() can fill the
    // field without starting a search of its own.
    connect(m_findText, &QLineEdit::textEdited, this, again);
    connect(m_matchCase, &QCheckBox::toggled, this, again);
    // Tab leads from the text to find straight to its replacement, ahead of the buttons between
    // them.
    setTabOrder(m_findText, m_replaceText);
    replaceAll->setToolTip(QStringLiteral("Ctrl+Alt+Enter"));
    m_findText->installEventFilter(this);
    m_replaceText->installEventFilter(this);

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, [this] { close(); });
    // Escape closes the bar just while the focus is inside it; elsewhere in the window the key
    // keeps its other uses.
    escape->setContext(Qt::WidgetWithChildrenShortcut);

    // The actions belong to the window, not to the bar, so their keys work with the focus in a
    // pane and while the bar is hidden.
    const auto add = [&](const QKeySequence& key, const char* name, auto what) {
        auto* action = new QAction(window);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcut(key);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, guarded(what));
        window->addAction(action);
    };
    add(QKeySequence(Qt::CTRL | Qt::Key_F), "find", [this] { open(false); });
    add(QKeySequence(Qt::CTRL | Qt::Key_H), "replace", [this] { open(true); });
    add(QKeySequence(Qt::Key_F3), "findNext", [this] { findNext(); });
    add(QKeySequence(Qt::SHIFT | Qt::Key_F3), "findPrevious", [this] { findPrevious(); });

    hide();
}

FindBar::~FindBar() = default;

// While the focus is in the bar itself no pane has it, and the earlier target stays. The first
// pane is taken when there has been no target yet.
void FindBar::chooseTarget() {
    for (TMemo* pane : m_panes)
        if (pane->hasFocus()) m_target = pane;
    if (!m_target) m_target = m_panes.front();
}

void FindBar::open(bool replace) {
    chooseTarget();
    // A short selection of one line is what the user means to find.
    // Looked at only when short in bytes too: a whole big list may be selected.
    if (m_target->hasSelection() &&
        m_target->selectionEnd() - m_target->selectionStart() <= 4 * kOfferedChars) {
        // The ends are byte offsets and a UTF-8 character takes up to four bytes, so up to 1024
        // bytes are let through to be decoded. The exact limit is tested on the decoded text: 300
        // Latin letters pass the first test and fail this one.
        const QString selected = m_target->selectedText();
        if (selected.size() <= kOfferedChars && !selected.contains(QLatin1Char('\n')) &&
            !selected.contains(QLatin1Char('\r')))
            m_findText->setText(selected);
    }
    m_replaceRow->setVisible(replace);
    // fit() does nothing for a hidden bar, so the bar has to be shown before the layout is asked
    // for.
    QWidget::show();
    // Laid out anew, so a bar that lost its replacement row gives that room back.
    m_relayout();
    m_findText->setFocus();
    m_findText->selectAll();
    // From the start of the selection, so text just taken from it can be found in its own place
    // first.
    if (!m_findText->text().isEmpty()) find(true, m_target->selectionStart());
}

// The bar is hidden before the layout is redone, so that fit() returns early and takes no room
// from the panes. The focus goes back to the pane that was searched.
void FindBar::close() {
    if (isHidden()) return;
    m_countTimer.stop();
    m_count.reset();
    hide();
    m_relayout();
    if (m_target) m_target->setFocus();
}

// Only shrinks panes, so they must have their full heights when it is called. With the status bar
// at 600 and a bar 40 high, the top is 560; a pane at 100 with height 480 would end at 580, past
// 554, and is cut to 454.
void FindBar::fit() {
    if (isHidden()) return;
    const int h = sizeHint().height();
    const int top = m_statusBar->y() - h;
    setGeometry(0, top, parentWidget()->width(), h);
    raise();
    for (TMemo* pane : m_panes)
        if (pane->Top() + pane->Height() > top - kGap)
            pane->SetHeight(std::max(0, top - kGap - pane->Top()));
}

// Made afresh for each use, since it depends on the text, the case box and the encoding the target
// holds. One made earlier is out of date once the pane changes its encoding. m_target must be set.
core::TextFinder FindBar::finder() const {
    return core::TextFinder(m_findText->text().toStdString(), m_target->heldEncoding(),
                            m_matchCase->isChecked());
}

// A visible bar keeps its target; with the bar hidden the key applies to the pane that has the
// focus. With no text to find, the bar is opened to ask for one.
void FindBar::findNext() {
    if (isHidden()) chooseTarget();
    if (m_findText->text().isEmpty()) {
        open(false);
        return;
    }
    // Starting at the selection's end passes over the match now selected.
    find(true, m_target->selectionEnd());
}

void FindBar::findPrevious() {
    if (isHidden()) chooseTarget();
    if (m_findText->text().isEmpty()) {
        open(false);
        return;
    }
    find(false, m_target->selectionStart());
}

// Selects the match found from the given byte offset and starts counting. The earlier count and
// the wrap note belong to the previous search, so they are dropped first, or setStatus() would
// show them again.
void FindBar::find(bool forward, uint64_t from) {
    m_countTimer.stop();
    m_count.reset();
    m_wrapNote.clear();
    TMemo* pane = m_target;
    const core::TextFinder f = finder();
    const std::string_view text = pane->bytes();
    const auto found = f.empty() ? std::nullopt
                       : forward ? core::findForward(f, text, from)
                                 : core::findBackward(f, text, from);
    if (!found) {
        // An empty field clears the label; a text without a match is reported.
        setStatus(m_findText->text().isEmpty() ? QString() : QStringLiteral("Не найдено"));
        announce(m_window, m_status->text());
        return;
    }
    pane->setSelection(found->match.start, found->match.end);
    pane->ensureCaretVisible();
    if (found->wrapped) {
        // Set before startCount(), whose setStatus() calls append it to the count.
        m_wrapNote = forward ? QStringLiteral("с начала") : QStringLiteral("с конца");
        announce(m_window, QStringLiteral("Поиск продолжен ") + m_wrapNote);
    }
    startCount(found->match.start);
}

// Counts the matches and finds which of them starts at the given offset. The first step is made at
// once, so a short text gets its numbers without the counting notice; a longer one is left to the
// timer.
void FindBar::startCount(uint64_t current) {
    m_count = std::make_unique<core::MatchCount>(current);
    m_countFinder = std::make_unique<core::TextFinder>(finder());
    // Compared in timerEvent() to notice an edit made between two steps.
    m_countSize = m_target->buffer().size();
    // A bar that is not shown has nothing to say the count in.
    if (isHidden()) {
        m_count.reset();
        return;
    }
    if (m_count->step(*m_countFinder, m_target->bytes(), kCountStep)) {
        // setStatus() reads the numbers from m_count, so the count is reset after it, not before.
        setStatus({});
        m_count.reset();
        return;
    }
    // With a zero interval the steps run between other events and the window keeps responding. The
    // timer starts before setStatus(), which tells a running count by the active timer.
    m_countTimer.start(0, this);
    setStatus({});
}

void FindBar::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_countTimer.timerId()) return QWidget::timerEvent(event);
    // The text changed under the count: it no longer says anything.
    if (!m_count || !m_target || m_target->buffer().size() != m_countSize) {
        m_countTimer.stop();
        m_count.reset();
        setStatus(QString());
        return;
    }
    if (m_count->step(*m_countFinder, m_target->bytes(), kCountStep)) {
        // Stopped first: a count with an idle timer is a finished one to setStatus(), which then
        // shows its numbers.
        m_countTimer.stop();
        setStatus({});
        m_count.reset();
    }
}

// An empty text asks for the state of the count, if there is one. The third of twelve matches,
// reached by wrapping forward, reads "3 из 12 (с начала)".
void FindBar::setStatus(const QString& text) {
    QString shown = text;
    if (shown.isEmpty() && m_count) {
        shown = m_countTimer.isActive()
                    ? QStringLiteral("подсчёт…")
                    : QStringLiteral("%1 из %2").arg(m_count->index()).arg(m_count->total());
    }
    if (!m_wrapNote.isEmpty()) shown += QStringLiteral(" (%1)").arg(m_wrapNote);
    m_status->setText(shown);
}

QString FindBar::status() const {
    return m_status->text();
}

// Replaces the selection when it is itself a match, then moves on to the next match. With any
// other selection, or none, it just moves, so a stretch the user selected by hand is not
// overwritten.
void FindBar::replaceOne() {
    if (isHidden()) chooseTarget();
    TMemo* pane = m_target;
    const core::TextFinder f = finder();
    if (!f.empty() && pane->hasSelection()) {
        const auto m = f.next(pane->bytes(), pane->selectionStart(), pane->selectionStart() + 1);
        if (m && m->end == pane->selectionEnd()) {
            // A character the code page lacks makes the pane UTF-8 first; the selection keeps
            // its characters.
            const std::string bytes = pane->encodeForPane(m_replaceText->text());
            // The ends are read after encodeForPane(), since turning the pane to UTF-8 shifts byte
            // offsets; those in m may be out of date by now.
            pane->replaceRange(pane->selectionStart(), pane->selectionEnd(), bytes);
        }
    }
    find(true, pane->selectionEnd());
}

void FindBar::replaceAll() {
    if (isHidden()) chooseTarget();
    TMemo* pane = m_target;
    m_countTimer.stop();
    m_count.reset();
    m_wrapNote.clear();
    core::TextFinder f = finder();
    auto m = f.empty() ? std::nullopt : f.next(pane->bytes(), 0);
    if (!m) {
        setStatus(QStringLiteral("Не найдено"));
        announce(m_window, m_status->text());
        return;
    }
    // Remembered before encodeForPane(), which may change it.
    const core::Encoding held = pane->heldEncoding();
    const std::string bytes = pane->encodeForPane(m_replaceText->text());
    // A character the code page lacks made the pane UTF-8: its matches are looked for anew.
    if (pane->heldEncoding() != held) {
        f = finder();
        m = f.next(pane->bytes(), 0);
    }
    // Taken after any change of encoding, as an earlier view would be of the old bytes.
    const std::string_view text = pane->bytes();
    // The stretch from the first match to the end of the last, rebuilt: one edit, one undo.
    std::string out;
    // Replacing "-" by "+" in "a-b-c": the first match sets first to 1, out to "+" and last to 2;
    // the second, at 3, adds "b" and "+" and sets last to 4. Bytes 1 to 4 then become "+b+", which
    // gives "a+b+c".
    uint64_t first = 0, last = 0, count = 0;
    // The search resumes after each match in the unchanged text, so inserted bytes are not
    // searched: replacing "a" by "aa" comes to an end. Matches do not overlap either.
    for (; m; m = f.next(text, m->end)) {
        if (count++ == 0)
            first = m->start;
        else
            out.append(text.substr(last, m->start - last));
        out += bytes;
        last = m->end;
    }
    // The edit waits until the loop is done, because text is a view of the pane's own bytes.
    pane->replaceRange(first, last, out);
    setStatus(QStringLiteral("Заменено: %1").arg(count));
    announce(m_window, m_status->text());
}

// Watches the two text fields for Enter, on either part of the keyboard. Returning true keeps the
// key from the field; anything else is passed on.
bool FindBar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    callEvent(
        [&](TObject*) {
            const auto mods = key->modifiers();
            // Tested before the field is looked at, or Ctrl+Alt+Enter in the replacement field
            // would replace just one match. With the replacement row hidden the keys do nothing.
            if ((mods & Qt::ControlModifier) && (mods & Qt::AltModifier)) {
                if (!m_replaceRow->isHidden()) replaceAll();
            } else if (watched == m_replaceText)
                replaceOne();
            else if (key->modifiers() & Qt::ShiftModifier)
                findPrevious();
            else
                findNext();
        },
        nullptr);
    return true;
}
