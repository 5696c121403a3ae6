// SPDX-License-Identifier: GPL-3.0-or-later
// Opening and saving in the real main window (offscreen): time, CPU, page faults and the memory
// each step takes beyond what the process held before it.
//
//   bench_files                        1M and 5M lines, each in a fresh process
//   bench_files --lines N [--data DIR] one size
//   bench_files --large [--data DIR]   a Windows-1251 list of about 1.5 GB, mostly Cyrillic, so
//                                      its text in the pane is past 2 GiB: open, the last line,
//                                      Ctrl+End, F4, F2, save, each checked (about 5 GB of
//                                      memory and a few minutes)
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "bench_support.h"
#include "app/form1.h"
#include "app/panel_roles.h"
#include "files/text_file.h"
#include "toolkit/application.h"
#include "core/code_page.h"
#include "core/text_codec.h"
#include "core/system_memory.h"

namespace {

struct Step {
    double wall = 0, cpu = 0;
    long faults = 0;
    double extraMb = 0;  // peak during the step beyond the resident size before it
};

// The process's peak over the whole run, kept across the resets each step makes.
long g_peakKb = 0;

long peakKb() {
    g_peakKb = std::max(g_peakKb, bench::statusKb("VmHWM:"));
    return g_peakKb;
}

class Measure {
public:
    Measure() {
        peakKb();
        bench::resetPeak();
        m_rssKb = bench::statusKb("VmRSS:");
        getrusage(RUSAGE_SELF, &m_usage);
        m_clock.start();
    }
    Step done() const {
        rusage now{};
        getrusage(RUSAGE_SELF, &now);
        const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
        Step s;
        s.wall = double(m_clock.nsecsElapsed()) / 1e9;
        s.cpu = seconds(now.ru_utime) + seconds(now.ru_stime) - seconds(m_usage.ru_utime) -
                seconds(m_usage.ru_stime);
        s.faults = now.ru_minflt + now.ru_majflt - m_usage.ru_minflt - m_usage.ru_majflt;
        s.extraMb = double(bench::statusKb("VmHWM:") - m_rssKb) * 1024 / 1e6;
        peakKb();
        return s;
    }

private:
    long m_rssKb;
    rusage m_usage{};
    QElapsedTimer m_clock;
};

// Runs a menu command as the user does, its dialogs answered with the given names.
void command(TMenuItem* item, std::optional<QString> first = std::nullopt,
             std::optional<QString> second = std::nullopt) {
    TFileDialog::setNextAnswer([first, second](const TFileDialog&) {
        TFileDialog::setNextAnswer([second](const TFileDialog&) { return second; });
        return first;
    });
    item->action()->trigger();
    QCoreApplication::processEvents();
    TFileDialog::setNextAnswer(nullptr);
}

int g_errors = 0;

struct Window {
    TApplication app;
    Window() {
        TApplication::setMessageHook([](const QString&, const QString& text) {
            std::fprintf(stderr, "error box: %s\n", qPrintable(text));
            ++g_errors;
        });
        app.SetTitle(QStringLiteral("Вельтран"));
        app.createForm(Form1);
        Form1->show();
        QCoreApplication::processEvents();
    }
};

void printStep(const char* name, const Step& s) {
    std::printf("  %-6s wall %6.2f s  cpu %6.2f s  faults %8ld  extra peak %7.0f MB\n", name,
                s.wall, s.cpu, s.faults, s.extraMb);
}

int runOne(int argc, char** argv, long lineCount, const QString& dataDir) {
    QApplication qapp(argc, argv);
    QDir().mkpath(dataDir);
    const QString path = QDir(dataDir).filePath(QString("veltran-road-%1.txt").arg(lineCount));
    if (!QFile::exists(path) && !bench::generateList(lineCount, bench::Shape::Repeats, path))
        return 1;
    Window window;
    Measure m;
    command(Form1->N3, path);
    const Step open = m.done();
    // F2 fills the result and report panes: what a pane's document costs shows here too.
    Measure f;
    command(Form1->N7);
    const Step filter = f.done();
    Measure s;
    command(Form1->N4, path + ".result", path + ".report");
    const Step save = s.done();
    std::printf("%ld lines, %.1f MB, peak %.0f MB\n", lineCount, double(QFile(path).size()) / 1e6,
                double(peakKb()) * 1024 / 1e6);
    printStep("open", open);
    printStep("F2", filter);
    printStep("save", save);
    std::fflush(stdout);
    QFile::remove(path + ".result");
    QFile::remove(path + ".report");
    return g_errors == 0 ? 0 : 1;
}

// --- the text past 2 GiB -------------------------------------------------------------------

// 1000 distinct lines, mostly Cyrillic and with commas, repeated; a last line of its own.
std::string largeLine(long i) {
    return core::cp1251::fromUtf8("Строка списка номер ") + std::to_string(i % 1000) +
           core::cp1251::fromUtf8(", клиент, адрес и телефон");
}
const long kLargeLines = 36'000'000;

bool check(bool ok, const char* what) {
    std::printf("  %-58s %s\n", what, ok ? "ok" : "FAILED");
    if (!ok) ++g_errors;
    return ok;
}

int runLarge(int argc, char** argv, const QString& dataDir) {
    QApplication qapp(argc, argv);
    QDir().mkpath(dataDir);
    const QString path = QDir(dataDir).filePath("veltran-large.txt");
    const std::string last = core::cp1251::fromUtf8("последняя строка, её нет выше");
    if (!QFile::exists(path)) {
        std::ofstream out(path.toStdString(), std::ios::binary);
        std::string block;
        for (long i = 0; i < kLargeLines; ++i) {
            block += largeLine(i) + "\r\n";
            if (block.size() > (8 << 20)) {
                out.write(block.data(), long(block.size()));
                block.clear();
            }
        }
        block += last + "\r\n";
        out.write(block.data(), long(block.size()));
        if (!out) return 1;
    }
    const qint64 fileSize = QFile(path).size();
    std::printf("file %.2f GB (limit %.2f GB)\n", double(fileSize) / 1e9, double(1LL << 31) / 1e9);

    Window window;
    TMemo& pane = *Form1->Memo1;
    Measure m;
    command(Form1->N3, path);
    printStep("open", m.done());
    const long length = pane.SendScintilla(TMemo::SCI_GETLENGTH);
    std::printf("  text in the pane: %.2f GB of UTF-8\n", double(length) / 1e9);
    check(length > (1L << 31), "the pane's text is past 2 GiB");
    check(pane.Lines->Count() == kLargeLines + 1, "line count");
    check(pane.Lines->strings(kLargeLines) == last, "the last line reads back");
    check(pane.Lines->strings(kLargeLines - 1) == largeLine(kLargeLines - 1),
          "the line before it reads back");

    // Ctrl+End: the caret at the very end, on the last line's empty piece.
    pane.setFocus();
    pane.SendScintilla(TMemo::SCI_DOCUMENTEND);
    pane.viewport()->repaint();
    const long caret = pane.SendScintilla(TMemo::SCI_GETCURRENTPOS);
    check(caret == length, "Ctrl+End puts the caret at the end");
    check(pane.SendScintilla(TMemo::SCI_LINEFROMPOSITION, (unsigned long)caret) == kLargeLines + 1,
          "the caret's line is the last one");
    const long lastStart = pane.SendScintilla(TMemo::SCI_POSITIONFROMLINE, kLargeLines);
    check(lastStart == length - long(core::cp1251::toUtf8(last).size()) - 2,
          "the last line starts where it should");

    Measure c;
    command(Form1->N8);
    printStep("F4", c.done());
    check(Form1->StatusBar1->panel(CommaCountPanel).Text() == "2", "F4 counts the commas");

    Measure f;
    command(Form1->N7);
    printStep("F2", f.done());
    check(Form1->Memo2->Lines->Count() == 1001, "F2 gives every distinct line once");
    check(Form1->Memo2->Lines->strings(1000) == last, "the last distinct line is the new one");
    check(
        Form1->Memo3->Lines->strings(0).find(std::to_string(kLargeLines + 1)) != std::string::npos,
        "the report counts every line");

    // The source pane saved as the save command saves a pane, and compared with the file.
    Measure s;
    const std::string_view text = pane.utf8View();
    std::optional<core::TextEncoder> encoder;
    bool saved = true;
    try {
        files::writeTextFile(path + ".saved",
                             core::TextEncoder(text, core::Encoding::SingleByte).size(),
                             [&](uint64_t at, char* out, size_t room) {
                                 if (at == 0) encoder.emplace(text, core::Encoding::SingleByte);
                                 return encoder->next(out, room);
                             });
    } catch (const std::exception& e) {
        std::printf("  save failed: %s\n", e.what());
        saved = false;
    }
    printStep("save", s.done());
    check(
        saved &&
            std::system(
                ("cmp -s " + bench::quoted(path) + " " + bench::quoted(path + ".saved")).c_str()) ==
                0,
        "the saved file equals the opened one byte for byte");
    QFile::remove(path + ".saved");
    std::printf("peak %.2f GB\n", double(peakKb()) * 1024 / 1e9);
    return g_errors == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // As the program sets it at start.
    core::applyMemoryPolicy();
    if (int code = 0; bench::handleGenerate(argc, argv, code)) return code;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Each figure and check shows at once, also when a later step crashes.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    long lineCount = 0;
    bool large = false;
    QString dataDir = QDir::tempPath();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--lines" && i + 1 < argc)
            lineCount = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--data" && i + 1 < argc)
            dataDir = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--large")
            large = true;
    }
    if (large) return runLarge(argc, argv, dataDir);
    if (lineCount > 0) return runOne(argc, argv, lineCount, dataDir);
    // Each size in a fresh process, so its memory is its own.
    const QString self = QFile::symLinkTarget("/proc/self/exe");
    for (long n : {1000000L, 5000000L}) {
        const std::string run = bench::quoted(self) + " --lines " + std::to_string(n) + " --data " +
                                bench::quoted(dataDir);
        if (std::system(run.c_str()) != 0) return 1;
    }
    return 0;
}
