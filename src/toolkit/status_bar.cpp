// SPDX-License-Identifier: GPL-3.0-or-later
#include "status_bar.h"

#include <QApplication>
#include <QPainter>
#include <QSizeGrip>
#include <qdrawutil.h>

#include <algorithm>
#include <ctime>

#include "code_page.h"

namespace {

long long coarseMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

constexpr long long kFrameMs = 16;
constexpr int kTextMargin = 2;

// The progress mark (code 127) has no glyph in most fonts; draw it as a bar.
QString displayText(std::string_view bytes) {
    QString out;
    out.reserve(qsizetype(bytes.size()));
    for (unsigned char b : bytes)
        out.append(b == 0x7F ? QChar(0x2590) : QChar(char16_t(cp1251::toUnicode(b))));
    return out;
}

}  // namespace

void TStatusPanel::SetText(std::string_view text) {
    if (text == m_text) return;
    m_text.assign(text);
    markChanged();
}

void TStatusPanel::AppendText(std::string_view text) {
    if (text.empty()) return;
    m_text.append(text);
    markChanged();
}

void TStatusPanel::markChanged() {
    if (m_bar) m_bar->panelChanged(*this);
}

TStatusBar::TStatusBar(QWidget* parent) : QWidget(parent) {
    // The system's family at the size the bar's 19 pixels were made for.
    QFont barFont = QApplication::font("QStatusBar");
    barFont.setPixelSize(11);
    barFont.setStretch(QFont::SemiCondensed);
    setFont(barFont);
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_grip = new QSizeGrip(this);
    m_grip->resize(m_grip->sizeHint().boundedTo(QSize(kHeight, kHeight)));
}

TStatusPanel& TStatusBar::AddPanel(std::string_view text, int width, TAlignment alignment) {
    TStatusPanel panel;
    panel.m_bar = this;
    panel.m_index = int(m_panels.size());
    panel.m_text.assign(text);
    panel.m_width = width;
    panel.m_alignment = alignment;
    panel.m_redrawPending = true;
    m_panels.push_back(std::move(panel));
    update();
    return m_panels.back();
}

QRect TStatusBar::panelRect(int index) const {
    int left = 0;
    for (int i = 0; i < index; ++i) left += m_panels[size_t(i)].m_width;
    const bool last = index + 1 == int(m_panels.size());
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
    emit panelTextChanged(panel.m_index);
}

void TStatusBar::Repaint() {
    const long long now = coarseMs();
    if (now - m_lastPaintMs < kFrameMs) return;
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
    const QFontMetrics metrics(font());
    const int narrowest = std::max(1, metrics.horizontalAdvance(QLatin1Char('.')) / 2);
    painter.setPen(palette().color(QPalette::ButtonText));
    for (auto& panel : m_panels) {
        const QRect r = panelRect(panel.m_index);
        const bool right = panel.m_alignment == taRightJustify;
        if (panel.m_redrawPending) {
            // Only what can fit is handed over and drawn, however long the text is.
            const size_t fits = size_t(r.width() / narrowest + 1);
            std::string_view text(panel.m_text);
            if (text.size() > fits)
                text = right ? text.substr(text.size() - fits) : text.substr(0, fits);
            panel.m_drawn.assign(text);
            panel.m_redrawPending = false;
        }
        qDrawShadePanel(&painter, r.adjusted(0, 1, -1, 0), palette(), true, 1);
        const QRect textRect = r.adjusted(kTextMargin, 1, -1, 0);
        painter.save();
        painter.setClipRect(textRect);
        painter.drawText(textRect, Qt::AlignVCenter | (right ? Qt::AlignRight : Qt::AlignLeft),
                         displayText(panel.m_drawn));
        painter.restore();
    }
}
