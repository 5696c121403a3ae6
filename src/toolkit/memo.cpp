// SPDX-License-Identifier: GPL-3.0-or-later
#include "memo.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontInfo>
#include <QMouseEvent>

#include <cstring>
#include <new>

#include "code_page.h"
#include "exceptions.h"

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

constexpr int kInsertCheckMask = QsciScintillaBase::SC_MOD_INSERTCHECK;

bool needsCleaning(std::string_view utf8) {
    for (size_t i = 0; i < utf8.size(); ++i) {
        char c = utf8[i];
        if (c == '\0' || c == '\n') return true;
        if (c == '\r' && (i + 1 == utf8.size() || utf8[i + 1] != '\n')) return true;
        if (c == '\r') ++i;
    }
    return !cp1251::representable(utf8);
}

}  // namespace

std::string normaliseLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 2);
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        // Copy the run up to the next break in one go.
        const char* q = p;
        while (q < end && *q != '\r' && *q != '\n') ++q;
        out.append(p, size_t(q - p));
        if (q == end) break;
        out.append("\r\n", 2);
        p = (*q == '\r' && q + 1 < end && q[1] == '\n') ? q + 2 : q + 1;
    }
    return out;
}

// Changes made by commands: no insert check (the text is already clean), nothing kept for
// undo, and the user's earlier undo steps dropped because their positions no longer hold.
class TMemo::CommandChange {
public:
    explicit CommandChange(TMemo& memo) : m_memo(memo) {
        m_memo.SendScintilla(SCI_SETMODEVENTMASK, 0);
        m_memo.SendScintilla(SCI_SETUNDOCOLLECTION, 0);
    }
    ~CommandChange() {
        m_memo.SendScintilla(SCI_EMPTYUNDOBUFFER);
        m_memo.SendScintilla(SCI_SETUNDOCOLLECTION, 1);
        m_memo.SendScintilla(SCI_SETMODEVENTMASK, kInsertCheckMask);
    }

private:
    TMemo& m_memo;
};

TMemo::TMemo(QWidget* parent) : QsciScintillaBase(parent), Lines(new TMemoStrings(*this)) {
    installAccessibleFactory();

    // A document without the per-character style buffer: the panes use no styling.
    auto doc = SendScintilla(SCI_CREATEDOCUMENT, 0, long(SC_DOCUMENTOPTION_STYLES_NONE));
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
    SendScintilla(SCI_SETMODEVENTMASK, kInsertCheckMask);
    connect(this, &QsciScintillaBase::SCN_MODIFIED, this, &TMemo::onModified);

    bindPlainKeys();
    applyFont();
    setFocusPolicy(Qt::StrongFocus);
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
        {SCK_DOWN, 0, SCI_LINEDOWN},          {SCK_DOWN, S, SCI_LINEDOWNEXTEND},
        {SCK_UP, 0, SCI_LINEUP},              {SCK_UP, S, SCI_LINEUPEXTEND},
        {SCK_LEFT, 0, SCI_CHARLEFT},          {SCK_LEFT, S, SCI_CHARLEFTEXTEND},
        {SCK_LEFT, C, SCI_WORDLEFT},          {SCK_LEFT, C | S, SCI_WORDLEFTEXTEND},
        {SCK_RIGHT, 0, SCI_CHARRIGHT},        {SCK_RIGHT, S, SCI_CHARRIGHTEXTEND},
        {SCK_RIGHT, C, SCI_WORDRIGHT},        {SCK_RIGHT, C | S, SCI_WORDRIGHTEXTEND},
        {SCK_HOME, 0, SCI_HOME},              {SCK_HOME, S, SCI_HOMEEXTEND},
        {SCK_HOME, C, SCI_DOCUMENTSTART},     {SCK_HOME, C | S, SCI_DOCUMENTSTARTEXTEND},
        {SCK_END, 0, SCI_LINEEND},            {SCK_END, S, SCI_LINEENDEXTEND},
        {SCK_END, C, SCI_DOCUMENTEND},        {SCK_END, C | S, SCI_DOCUMENTENDEXTEND},
        {SCK_PRIOR, 0, SCI_PAGEUP},           {SCK_PRIOR, S, SCI_PAGEUPEXTEND},
        {SCK_NEXT, 0, SCI_PAGEDOWN},          {SCK_NEXT, S, SCI_PAGEDOWNEXTEND},
        {SCK_DELETE, 0, SCI_CLEAR},           {SCK_DELETE, S, SCI_CUT},
        {SCK_DELETE, C, SCI_DELWORDRIGHT},    {SCK_INSERT, C, SCI_COPY},
        {SCK_INSERT, S, SCI_PASTE},           {SCK_BACK, 0, SCI_DELETEBACK},
        {SCK_BACK, S, SCI_DELETEBACK},        {SCK_BACK, C, SCI_DELWORDLEFT},
        {SCK_RETURN, 0, SCI_NEWLINE},         {SCK_RETURN, S, SCI_NEWLINE},
        {SCK_ESCAPE, 0, SCI_CANCEL},          {'A', C, SCI_SELECTALL},
        {'Z', C, SCI_UNDO},                   {'Y', C, SCI_REDO},
        {'Z', C | S, SCI_REDO},               {'X', C, SCI_CUT},
        {'C', C, SCI_COPY},                   {'V', C, SCI_PASTE},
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

void TMemo::SetScrollBars(TScrollStyle style) {
    m_scrollBars = style;
    const bool horizontal = (style == ssHorizontal || style == ssBoth) && !m_wordWrap;
    SendScintilla(SCI_SETHSCROLLBAR, long(horizontal));
    SendScintilla(SCI_SETVSCROLLBAR, long(style == ssVertical || style == ssBoth));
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

void TMemo::onModified(int, int type, const char* text, int length, int, int, int, int, int,
                       int) {
    if (!(type & SC_MOD_INSERTCHECK) || !text) return;
    // What the user types or pastes is held to the code page and to CR LF breaks, so the
    // pane shows exactly what will be compared and saved.
    const std::string_view inserted(text, size_t(length));
    if (!needsCleaning(inserted)) return;
    std::string bytes = cp1251::fromUtf8(inserted);
    for (char& c : bytes)
        if (c == '\0') c = '?';
    const std::string clean = cp1251::toUtf8(normaliseLineBreaks(bytes));
    SendScintilla(SCI_CHANGEINSERTION, (uintptr_t)clean.size(), clean.c_str());
}

void TMemo::checkStatus() {
    if (SendScintilla(SCI_GETSTATUS) == SC_STATUS_BADALLOC) {
        SendScintilla(SCI_SETSTATUS, long(SC_STATUS_OK));
        throw EInvalidOperation("Text exceeds memo capacity");
    }
}

std::string_view TMemo::utf8View() const {
    const long length = SendScintilla(SCI_GETLENGTH);
    if (length == 0) return {};
    auto* p = static_cast<const char*>(SendScintillaPtrResult(SCI_GETCHARACTERPOINTER));
    return {p, size_t(length)};
}

void TMemo::setUtf8Text(std::string_view utf8) {
    CommandChange change(*this);
    try {
        SendScintilla(SCI_CLEARALL);
        SendScintilla(SCI_SETSCROLLWIDTH, 1);
        if (!utf8.empty()) SendScintilla(SCI_APPENDTEXT, (uintptr_t)utf8.size(), utf8.data());
    } catch (const std::bad_alloc&) {
        throw EInvalidOperation("Text exceeds memo capacity");
    }
    checkStatus();
}

void TMemo::appendUtf8(std::string_view utf8) {
    CommandChange change(*this);
    // The insertion point is the end of the text; a selection the user had is given up.
    SendScintilla(SCI_SETEMPTYSELECTION, SendScintilla(SCI_GETLENGTH));
    try {
        if (!utf8.empty()) SendScintilla(SCI_APPENDTEXT, (uintptr_t)utf8.size(), utf8.data());
    } catch (const std::bad_alloc&) {
        throw EInvalidOperation("Text exceeds memo capacity");
    }
    checkStatus();
}

TMemo::RedrawOff::RedrawOff(TMemo& memo) : m_memo(memo) {
    m_memo.viewport()->setUpdatesEnabled(false);
}

TMemo::RedrawOff::~RedrawOff() {
    m_memo.viewport()->setUpdatesEnabled(true);
    m_memo.viewport()->repaint();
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

std::string TMemoStrings::Strings(int index) const {
    if (index < 0 || index >= Count()) return {};
    const long start = m_memo.SendScintilla(TMemo::SCI_POSITIONFROMLINE, index);
    const long end = m_memo.SendScintilla(TMemo::SCI_GETLINEENDPOSITION, index);
    if (end <= start) return {};
    auto* p = static_cast<const char*>(reinterpret_cast<void*>(
        m_memo.SendScintilla(TMemo::SCI_GETRANGEPOINTER, (unsigned long)start, end - start)));
    return cp1251::fromUtf8({p, size_t(end - start)});
}

int TMemoStrings::Add(std::string_view line) {
    const int before = Count();
    std::string utf8 = cp1251::toUtf8(line);
    if (m_memo.endsWithBreakOrEmpty())
        utf8.append("\r\n");
    else
        utf8.insert(0, "\r\n");
    m_memo.appendUtf8(utf8);
    return before;
}

void TMemoStrings::AddStrings(const std::vector<std::string_view>& lines) {
    if (lines.empty()) return;
    std::string block;
    size_t total = 0;
    for (auto line : lines) total += line.size() + 2;
    block.reserve(total);
    bool atLineStart = m_memo.endsWithBreakOrEmpty();
    for (auto line : lines) {
        // Same text as one Add per line: after a line without a break the next one opens
        // with the break, and an empty line there only closes it.
        if (atLineStart) {
            block.append(line).append("\r\n");
        } else {
            block.append("\r\n").append(line);
            atLineStart = line.empty();
        }
    }
    m_memo.appendUtf8(cp1251::toUtf8(block));
}

void TMemoStrings::Clear() { m_memo.setUtf8Text({}); }

void TMemoStrings::SetText(std::string_view text) {
    const std::string normalised = normaliseLineBreaks(text);
    const size_t nul = normalised.find('\0');
    const std::string utf8 =
        cp1251::toUtf8(std::string_view(normalised).substr(0, nul));
    // A text with a NUL never equals the pane's, which holds none.
    if (nul == std::string::npos && std::string_view(utf8) == m_memo.utf8View()) return;
    m_memo.setUtf8Text(utf8);
}

std::string TMemoStrings::Text() const { return cp1251::fromUtf8(m_memo.utf8View()); }
