// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/status_bar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QSizeGrip>
#include <qdrawutil.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "core/code_page.h"

namespace {

// The coarse clock moves in steps of some milliseconds but is cheap to read, and a change of the
// system time doesn't disturb it.
long long coarseMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

constexpr long long kFrameMs = 16;
constexpr int kTextMargin = 2;
constexpr int kNarrowestStretch = 70;

// The progress mark (code 127) has no glyph in most fonts; draw it as a bar.
QString displayText(std::string_view bytes) {
    QString out;
    out.reserve(qsizetype(bytes.size()));
    // Read as unsigned char, so that bytes from 0x80 up don't turn negative before the conversion.
    for (unsigned char b : bytes)
        out.append(b == 0x7F ? QChar(0x2590) : QChar(char16_t(core::cp1251::toUnicode(b))));
    return out;
}

// One panel as a screen reader sees it: a piece of static text with the panel's place.
class PanelAccessible : public QAccessibleInterface {
public:
    PanelAccessible(TStatusBar* bar, int index) : m_bar(bar), m_index(index) {}

    // The QPointer clears itself when the bar is destroyed, so an interface a screen reader still
    // holds turns invalid instead of reaching a dead widget.
    bool isValid() const override { return m_bar && m_index < m_bar->panelCount(); }
    // A panel is no QObject, so Qt can't find its interface by object; StatusBarAccessible::child
    // registers it under an id instead.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_bar ? m_bar->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return m_bar ? QAccessible::queryAccessibleInterface(m_bar.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name || !isValid()) return {};
        return displayText(m_bar->shownText(m_index));
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        const QRect r = m_bar->panelRect(m_index);
        return QRect(m_bar->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::StaticText; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.readOnly = true;
        return state;
    }

private:
    QPointer<TStatusBar> m_bar;
    int m_index;
};

// The bar, whose children are its panels.
class StatusBarAccessible : public QAccessibleWidget {
public:
    explicit StatusBarAccessible(TStatusBar* bar)
        : QAccessibleWidget(bar, QAccessible::StatusBar) {}
    ~StatusBarAccessible() override {
        // Registered interfaces stay in Qt's cache until they are deleted by id.
        for (QAccessible::Id id : m_ids) QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return bar()->panelCount(); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        // Interfaces are made on demand and in order, so a place in m_ids is always the panel's
        // index. Asking for child 2 first makes 0, 1 and 2, and later calls return the same ones.
        while (int(m_ids.size()) <= index)
            m_ids.push_back(QAccessible::registerAccessibleInterface(
                new PanelAccessible(bar(), int(m_ids.size()))));
        return QAccessible::accessibleInterface(m_ids[size_t(index)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // Only the interfaces already made are searched: one that was never handed out can't be
        // asked about.
        for (int i = 0; i < int(m_ids.size()); ++i)
            if (QAccessible::accessibleInterface(m_ids[size_t(i)]) == child) return i;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint at = bar()->mapFromGlobal(QPoint(x, y));
        for (int i = 0; i < childCount(); ++i)
            if (bar()->panelRect(i).contains(at)) return child(i);
        return nullptr;
    }

private:
    TStatusBar* bar() const { return static_cast<TStatusBar*>(widget()); }
    mutable std::vector<QAccessible::Id> m_ids;
};

QAccessibleInterface* statusBarAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("TStatusBar") && object && object->isWidgetType())
        return new StatusBarAccessible(static_cast<TStatusBar*>(object));
    // Null tells Qt to go on to the other factories.
    return nullptr;
}

}  // namespace

const std::string& TStatusPanel::Text() const {
    if (m_run) {
        // Joining changes how the text is stored, not what it is, hence the mutable fields. From
        // here on the marks take a byte each.
        m_text.append(size_t(m_run), m_runChar);
        m_run = 0;
    }
    return m_text;
}

bool TStatusPanel::equals(std::string_view text) const {
    // Compares without joining the run: m_text "ab" with three dots equals "ab..." because the
    // length is 5, the start matches and the rest is all dots.
    if (text.size() != m_text.size() + m_run || !text.starts_with(m_text)) return false;
    text.remove_prefix(m_text.size());
    return std::all_of(text.begin(), text.end(), [this](char c) { return c == m_runChar; });
}

std::string TStatusPanel::ends(size_t n, bool last) const {
    const uint64_t size = m_text.size() + m_run;
    n = size_t(std::min<uint64_t>(n, size));
    // With m_text "abc" and a run of four dots, the last 5 of 7 characters start at 2: "c" comes
    // from m_text and the run fills in four dots. The first 5 are "abc" and two dots.
    const uint64_t from = last ? size - n : 0;
    std::string out;
    if (from < m_text.size()) out.assign(m_text, size_t(from), n);
    out.append(n - out.size(), m_runChar);
    return out;
}

void TStatusPanel::SetText(std::string_view text) {
    // An unchanged text causes neither a signal nor a paint.
    if (equals(text)) return;
    // Without this the old marks would follow the new text.
    m_run = 0;
    m_text.assign(text);
    markChanged();
}

void TStatusPanel::appendText(std::string_view text) {
    if (text.size() == 1) return appendRepeated(text[0], 1);
    if (text.empty()) return;
    // The run stands after m_text, so it has to be joined first or the new text would land in
    // front of it.
    Text();
    m_text.append(text);
    markChanged();
}

void TStatusPanel::appendRepeated(char c, uint64_t n) {
    if (n == 0) return;
    // There is room for one run only; another character first moves the old run into m_text.
    if (m_run && c != m_runChar) Text();
    m_runChar = c;
    m_run += n;
    markChanged();
}

void TStatusPanel::markChanged() {
    if (m_bar) m_bar->panelChanged(*this);
}

TStatusBar::TStatusBar(QWidget* parent) : QWidget(parent) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(statusBarAccessible);
        return true;
    }();
    (void)factoryInstalled;
    // The system's family at the size the bar's 19 pixels were made for.
    QFont barFont = QApplication::font("QStatusBar");
    barFont.setPixelSize(11);
    barFont.setStretch(QFont::SemiCondensed);
    setFont(barFont);
    m_baseStretch = QFont::SemiCondensed;
    // paintEvent fills the whole bar itself, so Qt needn't clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_grip = new QSizeGrip(this);
    m_grip->resize(m_grip->sizeHint().boundedTo(QSize(kHeight, kHeight)));
}

TStatusPanel& TStatusBar::addPanel(std::string_view text, int width, TAlignment alignment) {
    TStatusPanel panel;
    panel.m_bar = this;
    panel.m_index = int(m_panels.size());
    panel.m_text.assign(text);
    panel.m_width = width;
    panel.m_alignment = alignment;
    panel.m_redrawPending = true;
    // A deque keeps references to its elements valid when it grows at the end; TPanelProgress and
    // TPanelCell hold such references.
    m_panels.push_back(std::move(panel));
    fitCaptions();
    update();
    return m_panels.back();
}

QRect TStatusBar::textArea(const QRect& panel) {
    // Inside the panel's border, which takes the last two columns on the right.
    return panel.adjusted(kTextMargin, 1, -2, 0);
}

void TStatusBar::fitCaptions() {
    // The panels' spans are fixed pixels; a font whose letters run wider than the ones they
    // were made for is narrowed until every caption fits its panel.
    QFont narrowed = font();
    // Starts from the font's own stretch, not the current one, so letters can widen again. The
    // lowest stretch, 70, is taken without measuring.
    int stretch = m_baseStretch;
    for (; stretch > kNarrowestStretch; --stretch) {
        narrowed.setStretch(stretch);
        const QFontMetrics metrics(narrowed);
        bool fits = true;
        // The last panel isn't measured, since its span follows the bar's width and not its own.
        for (int i = 0; i + 1 < panelCount() && fits; ++i) {
            const int room = textArea(QRect(0, 0, m_panels[size_t(i)].m_width, kHeight)).width();
            fits = metrics.horizontalAdvance(displayText(m_panels[size_t(i)].Text())) <= room;
        }
        if (fits) break;
    }
    if (font().stretch() == stretch) return;
    narrowed.setStretch(stretch);
    // setFont sends a font change straight to changeEvent, which would otherwise take the narrowed
    // stretch for the font's own and start over.
    m_fitting = true;
    setFont(narrowed);
    m_fitting = false;
}

void TStatusBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange && !m_fitting) {
        // A stretch of 0 means the font sets none, which counts as 100.
        m_baseStretch = font().stretch() > 0 ? font().stretch() : int(QFont::Unstretched);
        fitCaptions();
    }
}

std::string TStatusBar::shownText(int index) const {
    // Only what can fit is handed over and drawn, however long the text is.
    const TStatusPanel& panel = m_panels.at(size_t(index));
    // Half a dot's width stands for the narrowest letter, so the estimate errs towards too many
    // characters. A dot of 4 pixels gives 2, and a panel of 100 pixels is handed up to 51. At
    // least 1 keeps the division valid.
    const int narrowest = std::max(1, QFontMetrics(font()).horizontalAdvance(QLatin1Char('.')) / 2);
    const size_t fits = size_t(panelRect(index).width() / narrowest + 1);
    return panel.ends(fits, panel.m_alignment == taRightJustify);
}

QRect TStatusBar::panelRect(int index) const {
    int left = 0;
    for (int i = 0; i < index; ++i) left += m_panels[size_t(i)].m_width;
    const bool last = index + 1 == int(m_panels.size());
    // In a bar 130 wide, panels of 100, 50 and 60 get 100, 30 and 0 pixels: spans are cut at the
    // bar's edge and never go negative.
    const int right = last ? width() : std::min(width(), left + m_panels[size_t(index)].m_width);
    return QRect(left, 0, std::max(0, right - left), height());
}

void TStatusBar::panelChanged(TStatusPanel& panel) {
    // While a panel waits for its paint, a new text only replaces the one to hand over.
    if (!panel.m_redrawPending) {
        panel.m_redrawPending = true;
        ++m_updateRequests;
        update(panelRect(panel.m_index));
    }
    // Sent for each change, even when no new paint was asked for.
    emit panelTextChanged(panel.m_index);
}

void TStatusBar::repaintNow() {
    const long long now = coarseMs();
    // A paint skipped here isn't lost: panelChanged has already queued an update, which the event
    // loop delivers later.
    if (now - m_lastPaintMs < kFrameMs) return;
    // Noted before repaint as well as in paintEvent, because a hidden bar gets no paint event and
    // would otherwise try on every call.
    m_lastPaintMs = now;
    repaint();
}

void TStatusBar::resizeEvent(QResizeEvent*) {
    m_grip->move(width() - m_grip->width(), height() - m_grip->height());
    // A wider panel shows more of a long text: hand the texts over again.
    for (auto& panel : m_panels) panel.m_redrawPending = true;
}

void TStatusBar::paintEvent(QPaintEvent*) {
    ++m_paints;
    m_lastPaintMs = coarseMs();
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    painter.setPen(palette().color(QPalette::ButtonText));
    for (auto& panel : m_panels) {
        const QRect r = panelRect(panel.m_index);
        const bool right = panel.m_alignment == taRightJustify;
        if (panel.m_redrawPending) {
            const std::string text = shownText(panel.m_index);
            // Compared before m_drawn is overwritten; a resize sets the pending flag too, often
            // with the same text to show.
            const bool changed = text != panel.m_drawn;
            panel.m_drawn.assign(text);
            panel.m_redrawPending = false;
            // Screen readers hear of a new text as often as it is shown, not once per mark.
            if (changed && QAccessible::isActive()) {
                if (QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(this)) {
                    QAccessibleEvent event(bar->child(panel.m_index), QAccessible::NameChanged);
                    QAccessible::updateAccessibility(&event);
                }
            }
        }
        qDrawShadePanel(&painter, r.adjusted(0, 1, -1, 0), palette(), true, 1);
        const QRect textRect = textArea(r);
        painter.save();
        // shownText may hand over more than fits, so the clip keeps the text off the border and
        // the next panel.
        painter.setClipRect(textRect);
        painter.drawText(textRect, Qt::AlignVCenter | (right ? Qt::AlignRight : Qt::AlignLeft),
                         displayText(panel.m_drawn));
        painter.restore();
    }
}

void TPanelProgress::mark() {
    // The first mark at once: the row starts to grow as soon as the command does.
    if (++m_pending < kBatch && m_started) return;
    // Mark 1 goes out alone, then each full batch of 64: the panel grows at marks 65, 129 and so
    // on, and trails the count by at most 63.
    m_started = true;
    m_panel.appendRepeated(kMark, m_pending);
    m_pending = 0;
    m_bar.repaintNow();
}

void TPanelProgress::reset() {
    // Marks still waiting belong to the old row and are dropped; clearing m_started lets the next
    // row's first mark show at once.
    m_pending = 0;
    m_started = false;
    m_panel.SetText({});
    m_bar.repaintNow();
}
