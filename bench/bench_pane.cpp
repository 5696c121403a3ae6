// SPDX-License-Identifier: GPL-3.0-or-later
// The text pane alone (offscreen): loading big lists, painting, a key at the end, a line of
// ten megabytes (a key into its middle, scrolling to its end), and a wrapping report pane
// until the process is idle. CPU and wall per step.
//
//   bench_pane              1M and 10M lines, the long line, 300,000 wrapping lines
//   bench_pane --lines N    one size of list
//   bench_pane --single     a text of one line of 10 MB, Windows-1251 and UTF-8: keys in it
//   bench_pane --reader N   keys in a UTF-8 list of N lines while a screen reader listens
//   bench_pane --first N    the first key at the start, middle and end of a list of N lines
//                           just opened, Windows-1251 and UTF-8
#include <QAccessible>
#include <QApplication>
#include <QScrollBar>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench_support.h"
#include "core/code_page.h"
#include "core/text_buffer.h"
#include "toolkit/text_pane.h"

namespace {

struct Clock {
    bench::Usage start = bench::usageNow();
    bench::Usage lap() {
        const bench::Usage now = bench::usageNow();
        const bench::Usage d = now - start;
        start = now;
        return d;
    }
};

void report(const char* what, const bench::Usage& u) {
    std::printf("  %-40s %9.1f ms wall %9.1f ms CPU\n", what, u.wall * 1000, u.cpu * 1000);
    std::fflush(stdout);
}

void key(TextPane& pane, Qt::Key k, const QString& text = {},
         Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::sendKeyEvent(QTest::Click, &pane, k, text, mods);
    pane.viewport()->repaint();
}

// Events run until a stretch of them uses no CPU.
void untilIdle() {
    for (;;) {
        const bench::Usage before = bench::usageNow();
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QTest::qWait(5);
        }
        if ((bench::usageNow() - before).cpu < 0.01) return;
    }
}

void showPane(TextPane& pane) {
    pane.show();
    if (!QTest::qWaitForWindowExposed(&pane)) std::printf("  (window not exposed)\n");
}

// 10 MB of Windows-1251 words: spaces to break words at, a Cyrillic letter every fifth byte.
std::string tenMegabyteLine() {
    std::string line(10'000'000, 'a');
    for (size_t i = 0; i < line.size(); i += 9) line[i] = ' ';
    for (size_t i = 3; i < line.size(); i += 5) line[i] = '\xE0';
    return line;
}

void lines(long count) {
    std::printf("%ld lines (Windows-1251, 30 %% repeats)\n", count);
    const std::string list = bench::makeList(count);
    TextPane pane;
    pane.resize(800, 600);
    showPane(pane);
    Clock clock;
    core::TextBuffer text;
    std::memcpy(text.appendRoom(list.size()), list.data(), list.size());
    text.commit(list.size());
    report("load: buffer filled in place, indexed", clock.lap());
    pane.swapText(text);
    report("load: swapped into the pane", clock.lap());
    pane.viewport()->repaint();
    report("first paint", clock.lap());
    for (int i = 0; i < 10; ++i) pane.viewport()->repaint();
    bench::Usage paint = clock.lap();
    paint.wall /= 10, paint.cpu /= 10;
    report("paint", paint);
    key(pane, Qt::Key_End, {}, Qt::ControlModifier);
    report("Ctrl+End", clock.lap());
    key(pane, Qt::Key_X, "x");
    report("key at the end", clock.lap());
    key(pane, Qt::Key_Home, {}, Qt::ControlModifier);
    key(pane, Qt::Key_X, "x");
    report("key at the start", clock.lap());
    pane.verticalScrollBar()->setValue(pane.verticalScrollBar()->maximum() / 2);
    pane.viewport()->repaint();
    report("scroll to the middle", clock.lap());
    untilIdle();
}

// The first key into a list just opened, as the window opens one (read in place, breaks made
// CR LF, room given back), a fresh pane for each place.
void firstKeys(long count, bool utf8) {
    std::printf("%ld lines (%s), the first key in a list just opened\n", count,
                utf8 ? "UTF-8" : "Windows-1251");
    const std::string list = bench::makeList(count, bench::Shape::Repeats, utf8);
    for (const char* where : {"start", "middle", "end"}) {
        TextPane pane;
        pane.setEncoding(utf8 ? core::Encoding::Utf8 : core::Encoding::SingleByte);
        pane.resize(800, 600);
        showPane(pane);
        {
            core::TextBuffer text;
            std::memcpy(text.appendRoom(list.size()), list.data(), list.size());
            text.commitWithCrLf(list.size());
            text.trim();
            pane.swapText(text);
        }
        pane.viewport()->repaint();
        untilIdle();
        Clock clock;
        uint64_t at = 0;
        if (std::strcmp(where, "middle") == 0)
            at = pane.buffer().lineStart(pane.buffer().lineCount() / 2);
        if (std::strcmp(where, "end") == 0)
            at = pane.buffer().lineStart(pane.buffer().lineCount() - 2);
        pane.setCaret(at);
        pane.ensureCaretVisible();
        pane.viewport()->repaint();
        report((std::string("caret to the ") + where).c_str(), clock.lap());
        key(pane, Qt::Key_X, utf8 ? QString::fromUtf8("\xD0\xB6") : QString("x"));
        report((std::string("first key at the ") + where).c_str(), clock.lap());
        key(pane, Qt::Key_X, utf8 ? QString::fromUtf8("\xD0\xB6") : QString("x"));
        report("second key", clock.lap());
    }
}

void longLine() {
    std::printf("a line of 10 MB among short ones\n");
    std::string line = tenMegabyteLine();
    TextPane pane;
    pane.resize(800, 600);
    showPane(pane);
    pane.setText("first\r\n" + line + "\r\nlast\r\n");
    pane.viewport()->repaint();
    Clock clock;
    pane.setCaret(7 + line.size() / 2);
    pane.ensureCaretVisible();
    pane.viewport()->repaint();
    report("caret to its middle", clock.lap());
    key(pane, Qt::Key_X, "x");
    report("key typed into its middle", clock.lap());
    key(pane, Qt::Key_X, "y");
    report("second key", clock.lap());
    key(pane, Qt::Key_End);
    report("End: scroll to its end", clock.lap());
    key(pane, Qt::Key_Backspace);
    report("Backspace at its end", clock.lap());
    key(pane, Qt::Key_Home);
    report("Home", clock.lap());
    untilIdle();
}

// The whole text one line of 10 MB: keys at its end and in its middle.
void singleLine(bool utf8) {
    std::printf("one line of 10 MB, the whole text (%s)\n", utf8 ? "UTF-8" : "Windows-1251");
    std::string line = tenMegabyteLine();
    if (utf8) line = core::cp1251::toUtf8(line);
    TextPane pane;
    pane.setEncoding(utf8 ? core::Encoding::Utf8 : core::Encoding::SingleByte);
    pane.resize(800, 600);
    showPane(pane);
    pane.setText(line);
    pane.viewport()->repaint();
    Clock clock;
    key(pane, Qt::Key_End, {}, Qt::ControlModifier);
    report("Ctrl+End", clock.lap());
    key(pane, Qt::Key_X, "x");
    report("key at its end", clock.lap());
    key(pane, Qt::Key_X, "y");
    report("second key at its end", clock.lap());
    pane.setCaret(line.size() / 2);
    pane.ensureCaretVisible();
    pane.viewport()->repaint();
    report("caret to its middle", clock.lap());
    key(pane, Qt::Key_X, "x");
    report("key typed into its middle", clock.lap());
    key(pane, Qt::Key_X, "y");
    report("second key", clock.lap());
    key(pane, Qt::Key_Backspace);
    report("Backspace", clock.lap());
    untilIdle();
}

// A screen reader that asks what Orca asks on each event: the caret's offset and its line.
void readerAsks(QAccessibleEvent* event) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(event->object());
    QAccessibleTextInterface* text = iface ? iface->textInterface() : nullptr;
    if (!text) return;
    int start = 0, end = 0;
    const int at = text->cursorPosition();
    (void)text->textAtOffset(at, QAccessible::LineBoundary, &start, &end);
    (void)text->characterCount();
}

void readerKeys(long count) {
    std::printf("%ld lines (UTF-8)\n", count);
    const std::string list = bench::makeList(count, bench::Shape::Repeats, true);
    TextPane pane;
    pane.setEncoding(core::Encoding::Utf8);
    pane.resize(800, 600);
    showPane(pane);
    pane.setText(list);
    pane.viewport()->repaint();
    Clock clock;
    // The same keys without a screen reader and with one: the difference is the reader's.
    for (const bool listening : {false, true}) {
        TextPane::setScreenReaderForTests(listening ? readerAsks : nullptr);
        std::printf(" %s\n", listening ? "a screen reader listening" : "no screen reader");
        clock.lap();
        key(pane, Qt::Key_End, {}, Qt::ControlModifier);
        report("Ctrl+End", clock.lap());
        for (const char* where : {"end", "middle", "start"}) {
            if (std::strcmp(where, "middle") == 0) pane.setCaret(list.size() / 2);
            if (std::strcmp(where, "start") == 0) pane.setCaret(0);
            clock.lap();
            key(pane, Qt::Key_X, QString::fromUtf8("\xD0\xB6"));
            const std::string what = std::string("key at the ") + where;
            report(what.c_str(), clock.lap());
            key(pane, Qt::Key_X, QString::fromUtf8("\xD0\xB6"));
            report("second key", clock.lap());
            key(pane, Qt::Key_Down);
            report("Down", clock.lap());
        }
    }
    TextPane::setScreenReaderForTests({});
    untilIdle();
}

void wrap(long count) {
    std::printf("wrapping pane, %ld lines\n", count);
    const std::string list = bench::makeList(count);
    TextPane pane;
    pane.setWordWrap(true);
    pane.resize(400, 300);
    showPane(pane);
    Clock clock;
    pane.setText(list);
    pane.viewport()->repaint();
    report("text set and first paint", clock.lap());
    untilIdle();
    report("until idle (rows counted)", clock.lap());
    std::printf("  rows %llu, counted %d\n", (unsigned long long)pane.rowCount(),
                int(pane.rowsCounted()));
}

}  // namespace

int main(int argc, char** argv) {
    int exitCode = 0;
    if (bench::handleGenerate(argc, argv, exitCode)) return exitCode;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    long only = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--single") == 0) {
            singleLine(false);
            singleLine(true);
            return 0;
        }
        if (i + 1 < argc && std::strcmp(argv[i], "--reader") == 0) {
            readerKeys(std::atol(argv[i + 1]));
            return 0;
        }
        if (i + 1 < argc && std::strcmp(argv[i], "--first") == 0) {
            firstKeys(std::atol(argv[i + 1]), false);
            firstKeys(std::atol(argv[i + 1]), true);
            return 0;
        }
        if (i + 1 < argc && std::strcmp(argv[i], "--lines") == 0) only = std::atol(argv[i + 1]);
    }
    if (only) {
        lines(only);
        return 0;
    }
    lines(1'000'000);
    lines(10'000'000);
    longLine();
    wrap(300'000);
    return 0;
}
