// SPDX-License-Identifier: GPL-3.0-or-later
// The user's road in the real main window (offscreen): open, F2, F4, save both panes, beside
// mawk, sort -u and the bare kernel (bench_kernel) on the same file in the same run.
//
//   bench_road                          1M and 5M lines of 30 % repeats, Windows-1251 and UTF-8,
//                                       breaks CR LF and LF; 1M in UTF-16; one line of 10 MB
//   bench_road --big                    adds 10M lines of repeats, values1000, distinct and
//                                       digits, and 1000 lines of 100 KB (long), each with CR LF
//                                       and with LF, and 2M lines of UTF-16; takes many minutes
//                                       and about 2 GB
//   bench_road --past-2g                adds 75M lines of repeats with LF (2.3 GB); about 6 GB
//   bench_road --lines N [--shape S] [--utf8 | --utf16] [--lf]  one list (one table row)
//   bench_road ... --data DIR           folder of the generated lists, kept for later runs
//   bench_road --single-line MB         one line of MB megabytes: open, first paint, F2, scroll
//   bench_road ... --choices "..."      F2 and the save under these choices ("--trim" ...)
//   bench_road --lines N ... --first-key  the first key at the start, middle and end of the list
//                                       just opened in the window, until idle (run it under
//                                       QT_QPA_PLATFORM=xcb for a real window)
//
// Figures are CPU seconds (user + system) of this process or of the tool; wall seconds and
// page faults follow on the detail line. Ratios are taken on CPU seconds. Each step of the road
// counts until the window is idle again (half a second of events without CPU), as work a
// widget goes on doing after a command is the user's wait too; the road is open, F2, F4 and
// save so counted, beside mawk and a read of the file from the page cache (cat).
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "bench_support.h"
#include "app/command_line.h"
#include "bench_choices.h"
#include "app/form1.h"
#include "toolkit/application.h"
#include "core/system_memory.h"

namespace {

double seconds(QElapsedTimer& t) {
    const double s = double(t.nsecsElapsed()) / 1e9;
    t.restart();
    return s;
}

struct Step {
    bench::Usage usage;
    long peakKb = 0;
    // Until the command returned and its outcome was painted, without the work after it.
    bench::Usage firstPaint;
};

// Runs events until half a second of them passes without CPU of this process; returns when
// the last busy tick (20 ms with more than a millisecond of CPU) ended, so a tail is timed to
// a tick. Gives up after ten minutes.
bench::Usage untilIdle() {
    constexpr int kTickMs = 20, kQuietMs = 500;
    constexpr double kBusyCpu = 0.001;
    QElapsedTimer total;
    total.start();
    bench::Usage lastBusy = bench::usageNow(), tick = lastBusy;
    for (;;) {
        QEventLoop loop;
        QTimer::singleShot(kTickMs, &loop, &QEventLoop::quit);
        loop.exec();
        const bench::Usage now = bench::usageNow();
        if ((now - tick).cpu > kBusyCpu) lastBusy = now;
        tick = now;
        if ((now - lastBusy).wall * 1000 >= kQuietMs || total.elapsed() > 600000) return lastBusy;
    }
}

// Runs a menu command as the user does, its dialogs answered with the given names, and waits
// for the window to have painted the outcome. The peak is the step's own.
Step command(TMenuItem* item, std::optional<QString> first = std::nullopt,
             std::optional<QString> second = std::nullopt) {
    TFileDialog::setNextAnswer([first, second](const TFileDialog&) {
        TFileDialog::setNextAnswer([second](const TFileDialog&) { return second; });
        return first;
    });
    bench::resetPeak();
    const bench::Usage before = bench::usageNow();
    item->action()->trigger();
    QCoreApplication::processEvents();
    Step step;
    step.firstPaint = bench::usageNow() - before;
    step.usage = untilIdle() - before;
    step.peakKb = bench::statusKb("VmHWM:");
    TFileDialog::setNextAnswer(nullptr);
    return step;
}

// The choices the window runs with.
Choices benchChoices;

struct Window {
    TApplication app;
    Window() {
        TApplication::setMessageHook([](const QString&, const QString& text) {
            std::fprintf(stderr, "error box: %s\n", qPrintable(text));
        });
        app.SetTitle(QStringLiteral("Вельтран"));
        app.createForm(Form1);
        Form1->setChoices(benchChoices);
        Form1->show();
        QCoreApplication::processEvents();
    }
};

void printHeader() {
    std::printf(
        "%8s %10s %6s %6s | %5s %6s %5s %5s %6s | %6s %6s %6s %5s | %6s %6s %6s %5s %7s | %6s "
        "%5s\n",
        "lines", "shape", "list", "MB", "open", "F2", "F4", "save", "road", "mawk", "sort",
        "kernel", "cat", "rd/awk", "F2/awk", "F2/krn", "o/awk", "o/cat", "peakMB", "×file");
    std::fflush(stdout);
}

double ratio(double a, double b) {
    return b > 0 ? a / b : 0;
}

int runOne(int argc, char** argv, long lineCount, bench::Shape shape, bench::ListForm form,
           const QString& dataDir, bool tools) {
    QApplication qapp(argc, argv);
    QDir().mkpath(dataDir);
    const QString path = bench::listPath(dataDir, lineCount, shape, form);
    if (!bench::generateList(lineCount, shape, path, form)) return 1;
    const double fileMb = double(QFile(path).size()) / 1e6;
    const bool utf8 = form.encoding == bench::ListEncoding::Utf8;
    const core::FileEncoding expected = form.encoding == bench::ListEncoding::Cp1251
                                            ? core::FileEncoding::SingleByte
                                        : utf8 ? core::FileEncoding::Utf8
                                               : core::FileEncoding::Utf16Le;

    Window window;
    const Step open = command(Form1->N3, path);
    if (Form1->Memo1->fileEncoding() != expected) {
        std::fprintf(stderr, "the list was not read in the encoding it was written in\n");
        return 1;
    }
    const Step filter = command(Form1->N7);
    const Step commas = command(Form1->N8);
    const Step save = command(Form1->N4, path + ".result", path + ".report");
    const long peakKb = std::max({open.peakKb, filter.peakKb, commas.peakKb, save.peakKb});
    const double peakMb = double(peakKb) * 1024 / 1e6;
    const int resultLines = Form1->Memo2->Lines->Count();
    // The first key at the top of the list, whose text was last taken whole (so its gap is at
    // the end, as after opening), with its paint.
    Form1->Memo1->setFocus();
    QTest::keyClick(Form1->Memo1, Qt::Key_Home, Qt::ControlModifier);
    const bench::Usage beforeKey = bench::usageNow();
    QTest::keyClick(Form1->Memo1, Qt::Key_X);
    Form1->Memo1->viewport()->repaint();
    const double firstKeyMs = (bench::usageNow() - beforeKey).cpu * 1000;
    QElapsedTimer t;
    t.start();
    // Typing at the end of the big source pane: ten keys, each with its paint.
    QTest::keyClick(Form1->Memo1, Qt::Key_End, Qt::ControlModifier);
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
    QFile::remove(path + ".result");
    QFile::remove(path + ".report");

    bench::ToolRun awk, sort, kernel, cat;
    if (tools) {
        awk = bench::runAwk(path);
        sort = bench::runSort(path);
        // The kernel reads code-page or UTF-8 bytes only.
        if (form.encoding != bench::ListEncoding::Utf16) kernel = bench::runKernel(path, utf8);
        // The file from the page cache (it is there: the steps above read it).
        cat = bench::runTool({"cat", path.toStdString()});
    }
    const double f2 = filter.usage.cpu;
    const double road = open.usage.cpu + f2 + commas.usage.cpu + save.usage.cpu;
    std::printf(
        "%8ld %10s %6s %6.0f | %5.2f %6.2f %5.2f %5.2f %6.2f | %6.2f %6.2f %6.2f %5.3f | %6.2f "
        "%6.2f %6.2f %5.2f %7.1f | %6.0f %5.2f\n",
        lineCount, bench::shapeName(shape), bench::formName(form), fileMb, open.usage.cpu, f2,
        commas.usage.cpu, save.usage.cpu, road, awk.usage.cpu, sort.usage.cpu, kernel.usage.cpu,
        cat.usage.cpu, ratio(road, awk.usage.cpu), ratio(f2, awk.usage.cpu),
        ratio(f2, kernel.usage.cpu), ratio(open.usage.cpu, awk.usage.cpu),
        ratio(open.usage.cpu, cat.usage.cpu), peakMb, peakMb / fileMb);
    std::fflush(stdout);
    std::fprintf(
        stderr,
        "  until the first paint, CPU s: open %.2f F2 %.2f F4 %.2f save %.2f; cat wall %.3f s\n"
        "  after the first paint until idle, wall s: open %.2f F2 %.2f F4 %.2f save %.2f\n"
        "  wall s: open %.2f F2 %.2f F4 %.2f save %.2f mawk %.2f sort %.2f kernel %.2f "
        "(F2/mawk %.2f, F2/sort %.2f)\n"
        "  page faults: open %ld F2 %ld F4 %ld save %ld mawk %ld sort %ld kernel %ld\n"
        "  peak MB: open %.0f F2 %.0f F4 %.0f save %.0f; mawk %.0f sort %.0f kernel %.0f\n"
        "  result %d lines; kernel: %s  the first key at the top %.2f ms CPU; a key typed at the "
        "end "
        "of the source pane %.2f ms, %.2f ms with accessibility on\n",
        open.firstPaint.cpu, filter.firstPaint.cpu, commas.firstPaint.cpu, save.firstPaint.cpu,
        cat.usage.wall, open.usage.wall - open.firstPaint.wall,
        filter.usage.wall - filter.firstPaint.wall, commas.usage.wall - commas.firstPaint.wall,
        save.usage.wall - save.firstPaint.wall, open.usage.wall, filter.usage.wall,
        commas.usage.wall, save.usage.wall, awk.usage.wall, sort.usage.wall, kernel.usage.wall,
        ratio(filter.usage.wall, awk.usage.wall), ratio(filter.usage.wall, sort.usage.wall),
        open.usage.faults, filter.usage.faults, commas.usage.faults, save.usage.faults,
        awk.usage.faults, sort.usage.faults, kernel.usage.faults, open.peakKb / 1e3 * 1.024,
        filter.peakKb / 1e3 * 1.024, commas.peakKb / 1e3 * 1.024, save.peakKb / 1e3 * 1.024,
        awk.peakKb / 1e3 * 1.024, sort.peakKb / 1e3 * 1.024, kernel.peakKb / 1e3 * 1.024,
        resultLines, kernel.output.empty() ? "-\n" : kernel.output.c_str(), firstKeyMs, keyMs,
        keyA11yMs);
    return 0;
}

// The first key typed into a list just opened, at its start, middle and end: the list is opened
// afresh for each place, and the key's CPU counts until the window has been idle a while.
int runFirstKeys(int argc, char** argv, long lineCount, bench::Shape shape, bench::ListForm form,
                 const QString& dataDir) {
    QApplication qapp(argc, argv);
    QDir().mkpath(dataDir);
    const QString path = bench::listPath(dataDir, lineCount, shape, form);
    if (!bench::generateList(lineCount, shape, path, form)) return 1;
    Window window;
    std::printf("%ld lines %s %s, the first key in the list just opened, CPU ms until idle:",
                lineCount, bench::shapeName(shape), bench::formName(form));
    for (const char* where : {"start", "middle", "end"}) {
        command(Form1->N3, path);
        TMemo* pane = Form1->Memo1;
        pane->setFocus();
        const core::TextBuffer& text = pane->buffer();
        uint64_t at = 0;
        if (std::strcmp(where, "middle") == 0) at = text.lineStart(text.lineCount() / 2);
        if (std::strcmp(where, "end") == 0) at = text.lineStart(text.lineCount() - 2);
        pane->setCaret(at);
        pane->ensureCaretVisible();
        untilIdle();
        const bench::Usage before = bench::usageNow();
        QTest::keyClick(pane, Qt::Key_X);
        // All the CPU of the next half second, paint included: an idle window uses none.
        QEventLoop settle;
        QTimer::singleShot(500, &settle, &QEventLoop::quit);
        settle.exec();
        const double ms = (bench::usageNow() - before).cpu * 1000;
        std::printf(" %s %.2f", where, ms);
    }
    std::printf("\n");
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
    const Step openStep = command(Form1->N3, path);
    const double open = openStep.usage.wall;
    const double filter = command(Form1->N7).usage.wall;
    QElapsedTimer t;
    t.start();
    // Scrolling to the far end of the line and back, with a paint each way.
    QTest::keyClick(Form1->Memo1, Qt::Key_End);
    Form1->Memo1->viewport()->repaint();
    QTest::keyClick(Form1->Memo1, Qt::Key_Home);
    Form1->Memo1->viewport()->repaint();
    const double scroll = seconds(t);
    // A key typed at the end of the line, and its paint.
    Form1->Memo1->setFocus();
    QTest::keyClick(Form1->Memo1, Qt::Key_End);
    QTest::keyClick(Form1->Memo1, Qt::Key_X);
    Form1->Memo1->viewport()->repaint();
    const double typing = seconds(t);
    // Since F2's start: the scrolling and the key count too.
    const long beforeSaveKb = bench::statusKb("VmHWM:");
    const Step saveStep = command(Form1->N4, path + ".result", path + ".report");
    const double save = saveStep.usage.wall;
    // Each step starts its own peak: the road's is the highest of them.
    const long peakKb = std::max({openStep.peakKb, beforeSaveKb, saveStep.peakKb});
    std::printf(
        "one line of %ld MB (wall s): open + paint %.2f, F2 + paint %.2f, scroll to end and "
        "back %.2f, a key typed %.2f, save %.2f, peak %.0f MB\n",
        megabytes, open, filter, scroll, typing, save, double(peakKb) * 1024 / 1e6);
    QFile::remove(path + ".result");
    QFile::remove(path + ".report");
    QFile::remove(path);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // As the program sets it at start.
    core::applyMemoryPolicy();
    if (int code = 0; bench::handleGenerate(argc, argv, code)) return code;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    long lineCount = 0, singleLine = 0;
    bool header = true, tools = true, big = false, past2g = false, firstKey = false;
    bench::ListForm form;
    bench::Shape shape = bench::Shape::Repeats;
    QString dataDir = QDir::tempPath();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--lines" && i + 1 < argc)
            lineCount = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--shape" && i + 1 < argc) {
            if (!bench::shapeFromName(argv[++i], shape)) {
                std::fprintf(stderr, "shapes: repeats, values1000, distinct, digits, long\n");
                return 2;
            }
        } else if (arg == "--single-line" && i + 1 < argc)
            singleLine = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--data" && i + 1 < argc)
            dataDir = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--choices" && i + 1 < argc) {
            const std::optional<Choices> read = bench::choicesFromArgument(argv[++i]);
            if (!read) return 2;
            benchChoices = *read;
        } else if (arg == "--no-header")
            header = false;
        else if (arg == "--no-tools")  // the program alone, for a profiler
            tools = false;
        else if (arg == "--big")
            big = true;
        else if (arg == "--past-2g")
            past2g = true;
        else if (arg == "--utf8")
            form.encoding = bench::ListEncoding::Utf8;
        else if (arg == "--utf16")
            form.encoding = bench::ListEncoding::Utf16;
        else if (arg == "--lf")
            form.lf = true;
        else if (arg == "--first-key")
            firstKey = true;
    }
    if (singleLine > 0) return runSingleLine(argc, argv, singleLine, dataDir);
    if (lineCount > 0 && firstKey) return runFirstKeys(argc, argv, lineCount, shape, form, dataDir);
    if (lineCount > 0) {
        if (header) printHeader();
        return runOne(argc, argv, lineCount, shape, form, dataDir, tools);
    }
    // Each list in a fresh process, so its peak memory is its own.
    const QString self = QFile::symLinkTarget("/proc/self/exe");
    printHeader();
    struct Case {
        long lines;
        const char* shape;
        std::string form;
    };
    std::vector<Case> cases;
    for (const long lines : {1000000, 5000000})
        for (const char* encoding : {"", " --utf8"})
            for (const char* breaks : {"", " --lf"})
                cases.push_back({lines, "repeats", (std::string(encoding) + breaks)});
    cases.push_back({1000000, "repeats", " --utf16"});
    if (big) {
        for (const char* kind : {"repeats", "values1000", "distinct", "digits"})
            for (const char* breaks : {"", " --lf"}) cases.push_back({10000000, kind, breaks});
        cases.push_back({1000, "long", ""});
        cases.push_back({1000, "long", " --lf"});
        cases.push_back({2000000, "repeats", " --utf16"});
        cases.push_back({2000000, "repeats", " --utf16 --lf"});
    }
    if (past2g) cases.push_back({75000000, "repeats", " --lf"});
    for (const Case& c : cases) {
        const std::string run = bench::quoted(self) + " --no-header --lines " +
                                std::to_string(c.lines) + " --shape " + c.shape + c.form +
                                " --data " + bench::quoted(dataDir);
        if (std::system(run.c_str()) != 0) return 1;
    }
    return std::system((bench::quoted(self) + " --single-line 10").c_str()) == 0 ? 0 : 1;
}
