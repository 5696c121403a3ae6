// SPDX-License-Identifier: GPL-3.0-or-later
// The filtering command on real panes without the window, beside mawk, sort -u and the bare
// kernel (bench_kernel) on the same file.
//
//   bench_filter                      100000 and 1000000 lines, each in a fresh process
//   bench_filter --lines N [DIR]      one size in this process (one table row)
//   bench_filter ... --shape S        repeats (30 %, the default), values1000 or distinct
//   bench_filter ... --data DIR       folder for the generated lists (default: the temp folder)
//   bench_filter ... --no-tools       skips the other programs
//   bench_filter ... --choices "..."  F2 under these choices ("--ignore-case --trim" ...)
//
// Times are CPU seconds (user + system); ratios are taken on them.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QWidget>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "app/command_line.h"
#include "bench_choices.h"
#include "app/desktop_collation.h"
#include "app/panel_roles.h"
#include "analysis/filter_command.h"
#include "files/text_file.h"
#include "toolkit/memo.h"
#include "toolkit/status_bar.h"
#include "core/filter_core.h"

namespace {

using bench::quoted;
using bench::statusKb;

// A hash of its own, so digests stay comparable when the program's hashing changes.
uint64_t digest(const TMemo& memo) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (const char c : memo.bytes()) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    return h;
}

void printHeader() {
    std::printf("%9s %10s %7s %7s %7s %7s %7s %7s %7s %7s %7s %8s %9s\n", "lines", "shape",
                "file MB", "load s", "F2 s", "awk s", "sort s", "kernel", "F2/awk", "F2/sort",
                "F2/krn", "peak MB", "peak/file");
    std::fflush(stdout);
}

double ratio(double a, double b) {
    return b > 0 ? a / b : 0;
}

int runOne(int argc, char** argv, long lineCount, bench::Shape shape, const QString& dataDir,
           bool tools, const Choices& choices) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QDir().mkpath(dataDir);
    const QString path = bench::listPath(dataDir, lineCount, shape);
    if (!bench::generateList(lineCount, shape, path)) return 1;

    QWidget window;
    window.resize(800, 600);
    TMemo source(&window), result(&window), report(&window);
    source.setGeometry(0, 0, 260, 560);
    result.setGeometry(270, 0, 260, 560);
    report.setGeometry(540, 0, 260, 560);
    report.SetWordWrap(true);
    TStatusBar bar(&window);
    bar.setGeometry(0, 600 - TStatusBar::kHeight, 800, TStatusBar::kHeight);
    for (int i = 0; i < 6; ++i) bar.addPanel("", 50);
    window.show();
    QCoreApplication::processEvents();
    const long baseKb = statusKb("VmRSS:");

    bench::Usage t = bench::usageNow();
    // Read as the open command reads.
    std::string bytes = files::readTextFile(path);
    const double readSeconds = (bench::usageNow() - t).cpu;
    t = bench::usageNow();
    source.Lines->SetText(bytes);
    QCoreApplication::processEvents();
    const double loadSeconds = (bench::usageNow() - t).cpu;
    const double fileMb = double(bytes.size()) / 1e6;
    std::string().swap(bytes);
    const long loadPeakKb = statusKb("VmHWM:");
    const long loadedKb = statusKb("VmRSS:");
    // Restart the peak, so the filter's own peak shows as well; the run's peak is the larger.
    bench::resetPeak();

    t = bench::usageNow();
    TPanelProgress progress(bar, ProgressPanel);
    DesktopCollation collation;
    analysis::filterDuplicates(source, result, report, progress, choices.filter, &collation);
    QCoreApplication::processEvents();
    const bench::Usage filter = bench::usageNow() - t;
    const long filterPeakKb = statusKb("VmHWM:");
    const long peakKb = std::max(loadPeakKb, filterPeakKb);
    const long filteredKb = statusKb("VmRSS:");

    bench::ToolRun awk, sort, kernel;
    if (tools) {
        awk = bench::runAwk(path);
        sort = bench::runSort(path);
        kernel = bench::runKernel(path);
    }

    const double peakMb = double(peakKb) * 1024 / 1e6;
    const double f2 = filter.cpu;
    std::printf("%9ld %10s %7.1f %7.3f %7.3f %7.3f %7.3f %7.3f %7.2f %7.2f %7.2f %8.0f %9.2f\n",
                lineCount, bench::shapeName(shape), fileMb, loadSeconds, f2, awk.usage.cpu,
                sort.usage.cpu, kernel.usage.cpu, ratio(f2, awk.usage.cpu),
                ratio(f2, sort.usage.cpu), ratio(f2, kernel.usage.cpu), peakMb, peakMb / fileMb);
    std::fflush(stdout);
    // Pane digests: a change made for speed must leave them as they are.
    std::fprintf(stderr,
                 "  %ld lines: read %.3f s; F2 wall %.3f s, %ld page faults; RSS MB: base %ld, "
                 "loaded %ld (peak %ld), filtered %ld (peak %ld since load); result %d lines, "
                 "report %d lines; digests %016llx %016llx %016llx\n  kernel: %s",
                 lineCount, readSeconds, filter.wall, filter.faults, baseKb / 1024, loadedKb / 1024,
                 loadPeakKb / 1024, filteredKb / 1024, filterPeakKb / 1024, result.Lines->Count(),
                 report.Lines->Count(), (unsigned long long)digest(source),
                 (unsigned long long)digest(result), (unsigned long long)digest(report),
                 kernel.output.empty() ? "-\n" : kernel.output.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (int code = 0; bench::handleGenerate(argc, argv, code)) return code;
    long lineCount = 0;
    bool header = true;
    bool tools = true;
    bench::Shape shape = bench::Shape::Repeats;
    QString dataDir = QDir::tempPath();
    Choices choices;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--lines" && i + 1 < argc)
            lineCount = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--data" && i + 1 < argc)
            dataDir = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--shape" && i + 1 < argc) {
            if (!bench::shapeFromName(argv[++i], shape)) {
                std::fprintf(stderr, "shapes: repeats, values1000, distinct\n");
                return 2;
            }
        } else if (arg == "--no-tools")  // the program alone, for a profiler
            tools = false;
        else if (arg == "--choices" && i + 1 < argc) {
            const std::optional<Choices> read = bench::choicesFromArgument(argv[++i]);
            if (!read) return 2;
            choices = *read;
        } else if (arg == "--no-header")
            header = false;
        else if (!arg.empty() && arg[0] != '-')
            dataDir = QString::fromLocal8Bit(argv[i]);
    }
    if (lineCount > 0) {
        if (header) printHeader();
        return runOne(argc, argv, lineCount, shape, dataDir, tools, choices);
    }

    // Each size in a fresh process, so its peak memory is its own.
    const QString self = QFile::symLinkTarget("/proc/self/exe");
    printHeader();
    for (long n : {100000L, 1000000L}) {
        const std::string command = quoted(self) + " --no-header --lines " + std::to_string(n) +
                                    " --data " + quoted(dataDir);
        if (std::system(command.c_str()) != 0) return 1;
    }
    return 0;
}
