// SPDX-License-Identifier: GPL-3.0-or-later
// The user's road in the real main window (offscreen): open, F2, F4, save both panes, beside
// awk and sort on the same file.
//
//   bench_road                        1M and 5M lines, Windows-1251 and UTF-8, each in a fresh
//                                     process
//   bench_road --lines N [--utf8] [--data DIR]  one size and encoding (one table row)
//   bench_road --single-line MB       one line of MB megabytes: open, first paint, F2, scroll
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "application.h"
#include "bench_support.h"
#include "form1.h"

namespace {

double seconds(QElapsedTimer& t) {
    const double s = double(t.nsecsElapsed()) / 1e9;
    t.restart();
    return s;
}

// Runs a menu command as the user does, its dialogs answered with the given names, and waits
// for the window to have painted the outcome.
double command(TMenuItem* item, std::optional<QString> first = std::nullopt,
               std::optional<QString> second = std::nullopt) {
    TFileDialog::setNextAnswer([first, second](const TFileDialog&) {
        TFileDialog::setNextAnswer([second](const TFileDialog&) { return second; });
        return first;
    });
    QElapsedTimer t;
    t.start();
    item->action()->trigger();
    QCoreApplication::processEvents();
    TFileDialog::setNextAnswer(nullptr);
    return seconds(t);
}

struct Window {
    TApplication app;
    Window() {
        TApplication::setMessageHook([](const QString&, const QString& text) {
            std::fprintf(stderr, "error box: %s\n", qPrintable(text));
        });
        app.SetTitle(QStringLiteral("Вельтран"));
        app.CreateForm(Form1);
        Form1->show();
        QCoreApplication::processEvents();
    }
};

void printHeader() {
    std::printf("%8s %6s %7s %6s %6s %6s %6s %6s %6s %8s %7s %8s %7s %9s\n", "lines", "list",
                "file MB", "open", "F2", "F4", "save", "awk", "sort", "open/awk", "F2/awk",
                "save/awk", "peak MB", "peak/file");
    std::fflush(stdout);
}

int runOne(int argc, char** argv, long lineCount, bool utf8, const QString& dataDir) {
    QApplication qapp(argc, argv);
    QDir().mkpath(dataDir);
    const QString path = QDir(dataDir).filePath(
        QString("veltran-road-%1%2.txt").arg(lineCount).arg(utf8 ? "-utf8" : ""));
    if (!bench::generateList(lineCount, path, utf8)) return 1;
    const double fileMb = double(QFile(path).size()) / 1e6;

    Window window;
    const double open = command(Form1->N3, path);
    if (Form1->Memo1->encoding() != (utf8 ? Encoding::Utf8 : Encoding::SingleByte)) {
        std::fprintf(stderr, "the list was not read in the encoding it was written in\n");
        return 1;
    }
    const double filter = command(Form1->N7);
    const double commas = command(Form1->N8);
    const double save = command(Form1->N4, path + ".result", path + ".report");
    const double peakMb = double(bench::statusKb("VmHWM:")) * 1024 / 1e6;
    // Typing at the end of the big source pane: ten keys, each with its paint.
    QElapsedTimer t;
    t.start();
    Form1->Memo1->setFocus();
    Form1->Memo1->SendScintilla(TMemo::SCI_DOCUMENTEND);
    for (int i = 0; i < 10; ++i) {
        QTest::keyClick(Form1->Memo1, Qt::Key_X);
        Form1->Memo1->viewport()->repaint();
    }
    const double keyMs = seconds(t) * 100;
    // Again with accessibility on and a screen reader's questions after every key: the pane's
    // name, role, state and place, and its text interface where it has one.
    QAccessible::setActive(true);
    t.restart();
    for (int i = 0; i < 10; ++i) {
        QTest::keyClick(Form1->Memo1, Qt::Key_X);
        Form1->Memo1->viewport()->repaint();
        if (QAccessibleInterface* pane = QAccessible::queryAccessibleInterface(Form1->Memo1)) {
            (void)pane->text(QAccessible::Name);
            (void)pane->role();
            (void)pane->state();
            (void)pane->rect();
            if (QAccessibleTextInterface* text = pane->textInterface())
                (void)text->cursorPosition();
        }
    }
    const double keyA11yMs = seconds(t) * 100;
    QAccessible::setActive(false);

    const std::string file = bench::quoted(path);
    const double awk = bench::runShell("awk '!seen[$0]++' " + file + " > /dev/null");
    const double sort = bench::runShell("LC_ALL=C sort -u " + file + " > /dev/null");
    std::printf(
        "%8ld %6s %7.1f %6.2f %6.2f %6.2f %6.2f %6.2f %6.2f %8.2f %7.2f %8.2f %7.0f %9.2f\n",
        lineCount, utf8 ? "UTF-8" : "1251", fileMb, open, filter, commas, save, awk, sort,
        open / awk, filter / awk, save / awk, peakMb, peakMb / fileMb);
    std::fprintf(stderr,
                 "%ld lines (%s): a key typed at the end of the source pane %.2f ms, %.2f ms with "
                 "accessibility on\n",
                 lineCount, utf8 ? "UTF-8" : "1251", keyMs, keyA11yMs);
    std::fflush(stdout);
    QFile::remove(path + ".result");
    QFile::remove(path + ".report");
    return 0;
}

int runSingleLine(int argc, char** argv, long megabytes, const QString& dataDir) {
    QApplication qapp(argc, argv);
    QDir().mkpath(dataDir);
    const QString path = QDir(dataDir).filePath(QString("veltran-line-%1mb.txt").arg(megabytes));
    {
        std::string line;
        for (long i = 0; i < megabytes * 1024 * 1024; ++i)
            line += char(i % 9 ? 0xC0 + i % 64 : ',');
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write(line.data(), qint64(line.size()));
    }
    Window window;
    const double open = command(Form1->N3, path);
    const double filter = command(Form1->N7);
    QElapsedTimer t;
    t.start();
    // Scrolling to the far end of the line and back, with a paint each way.
    Form1->Memo1->SendScintilla(TMemo::SCI_LINEEND);
    Form1->Memo1->viewport()->repaint();
    Form1->Memo1->SendScintilla(TMemo::SCI_HOME);
    Form1->Memo1->viewport()->repaint();
    const double scroll = seconds(t);
    // A key typed at the end of the line, and its paint.
    Form1->Memo1->setFocus();
    Form1->Memo1->SendScintilla(TMemo::SCI_LINEEND);
    QTest::keyClick(Form1->Memo1, Qt::Key_X);
    Form1->Memo1->viewport()->repaint();
    const double typing = seconds(t);
    const double save = command(Form1->N4, path + ".result", path + ".report");
    std::printf(
        "one line of %ld MB: open + paint %.2f s, F2 + paint %.2f s, scroll to end and "
        "back %.2f s, a key typed %.2f s, save %.2f s, peak %.0f MB\n",
        megabytes, open, filter, scroll, typing, save,
        double(bench::statusKb("VmHWM:")) * 1024 / 1e6);
    QFile::remove(path + ".result");
    QFile::remove(path + ".report");
    QFile::remove(path);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (int code = 0; bench::handleGenerate(argc, argv, code)) return code;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    long lineCount = 0, singleLine = 0;
    bool header = true, utf8 = false;
    QString dataDir = QDir::tempPath();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--lines" && i + 1 < argc)
            lineCount = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--single-line" && i + 1 < argc)
            singleLine = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--data" && i + 1 < argc)
            dataDir = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--no-header")
            header = false;
        else if (arg == "--utf8")
            utf8 = true;
    }
    if (singleLine > 0) return runSingleLine(argc, argv, singleLine, dataDir);
    if (lineCount > 0) {
        if (header) printHeader();
        return runOne(argc, argv, lineCount, utf8, dataDir);
    }
    // Each size in a fresh process, so its peak memory is its own.
    const QString self = QFile::symLinkTarget("/proc/self/exe");
    printHeader();
    for (long n : {1000000L, 5000000L}) {
        for (const char* encoding : {"", " --utf8"}) {
            const std::string run = bench::quoted(self) + " --no-header --lines " +
                                    std::to_string(n) + encoding + " --data " +
                                    bench::quoted(dataDir);
            if (std::system(run.c_str()) != 0) return 1;
        }
    }
    return std::system((bench::quoted(self) + " --single-line 10").c_str()) == 0 ? 0 : 1;
}
