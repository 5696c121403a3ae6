// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

#include <string>
#include <string_view>
#include <deque>

#include "core/progress.h"
#include "toolkit/component.h"

class QSizeGrip;
class TStatusBar;

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// One text slot of the status bar. Its text is Windows-1251 bytes; a changed text is shown at
// the bar's next paint.
class TStatusPanel {
public:
    const std::string& Text() const;
    void SetText(std::string_view text);
    // Adds to the end of the text: amortised constant time however long the text grows. A
    // character appended again and again, as progress marks are, takes no memory each.
    void appendText(std::string_view text);
    // The same character n times.
    void appendRepeated(char c, uint64_t n);

    int Width() const { return m_width; }
    TAlignment alignment() const { return m_alignment; }
    // The text the bar drew at its last paint: all of it, or as much as fits in the panel.
    const std::string& drawnText() const { return m_drawn; }

private:
    friend class TStatusBar;
    void markChanged();

    bool equals(std::string_view text) const;
    // The first n characters, or the last n.
    std::string ends(size_t n, bool last) const;

    TStatusBar* m_bar = nullptr;
    int m_index = 0;
    // The text is m_text and then m_run times m_runChar; Text() joins them.
    mutable std::string m_text;
    mutable uint64_t m_run = 0;
    char m_runChar = 0;
    std::string m_drawn;
    int m_width = 50;
    TAlignment m_alignment = taLeftJustify;
    bool m_redrawPending = false;
};

class TStatusBar : public QWidget, public TObject {
    Q_OBJECT
public:
    static constexpr int kHeight = 19;

    explicit TStatusBar(QWidget* parent = nullptr);

    VELTRAN_CONTROL_GEOMETRY

    TStatusPanel& addPanel(std::string_view text, int width, TAlignment alignment = taLeftJustify);
    TStatusPanel& panel(int index) { return m_panels.at(size_t(index)); }
    const TStatusPanel& panel(int index) const { return m_panels.at(size_t(index)); }
    int panelCount() const { return int(m_panels.size()); }
    // The part of a panel's text that fits it, as drawn: from the start, or from the end of a
    // right-aligned one.
    std::string shownText(int index) const;
    // Where a panel's text is drawn.
    QRect panelTextRect(int index) const { return textArea(panelRect(index)); }
    // Pixel span of a panel: the last one always reaches the right end of the bar.
    QRect panelRect(int index) const;

    // Paints the bar before returning, unless it was painted less than a screen frame ago: a
    // command that calls this after every line then costs what a screen can show.
    void repaintNow();

    int paintCount() const { return m_paints; }
    int updateRequests() const { return m_updateRequests; }

signals:
    void panelTextChanged(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    static QRect textArea(const QRect& panel);
    void fitCaptions();

    friend class TStatusPanel;
    void panelChanged(TStatusPanel& panel);

    std::deque<TStatusPanel> m_panels;
    QSizeGrip* m_grip = nullptr;
    long long m_lastPaintMs = -1000;
    int m_paints = 0;
    int m_updateRequests = 0;
    int m_baseStretch = 100;
    bool m_fitting = false;
};

// A panel as a command's progress row: one mark per processed line, the bar painted at once
// (repaintNow keeps that to a screen's rate). Marks reach the panel in small batches: a change
// signal and a look at the clock for every line would cost as much as filtering it.
class TPanelProgress : public core::Progress {
public:
    static constexpr char kMark = '\x7F';
    TPanelProgress(TStatusBar& bar, int panel) : m_bar(bar), m_panel(bar.panel(panel)) {}
    void mark() override;
    void reset() override;

private:
    static constexpr unsigned kBatch = 64;
    TStatusBar& m_bar;
    TStatusPanel& m_panel;
    unsigned m_pending = 0;
    bool m_started = false;
};

// A panel as a command's status cell.
class TPanelCell : public core::StatusCell {
public:
    TPanelCell(TStatusBar& bar, int panel) : m_bar(bar), m_panel(bar.panel(panel)) {}
    std::string text() const override { return m_panel.Text(); }
    void setText(std::string_view text) override { m_panel.SetText(text); }
    // Every few calls: the bar paints at a screen's rate anyway, and a look at the clock for
    // each of millions of lines is not free.
    void show() override {
        if (++m_shows % kShowEvery == 1) m_bar.repaintNow();
    }

private:
    static constexpr unsigned kShowEvery = 64;
    TStatusBar& m_bar;
    TStatusPanel& m_panel;
    unsigned m_shows = 0;
};
