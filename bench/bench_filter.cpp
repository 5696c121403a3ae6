// SPDX-License-Identifier: GPL-3.0-or-later
// The filtering command on real panes, beside awk and sort on the same file.
//
//   bench_filter                      runs 100000 and 1000000 lines, each in a fresh process
//   bench_filter --lines N [DIR]      one size in this process (one table row)
//   bench_filter ... --data DIR       folder for the generated lists (default: the temp folder)
//   bench_filter ... --no-tools       skips awk and sort
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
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

#include "filter_command.h"
#include "filter_core.h"
#include "memo.h"
#include "status_bar.h"
#include "text_file.h"

namespace {

struct Rng {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return uint32_t(next() % n); }
};

// About 30 bytes a line with CR LF, half Cyrillic (Windows-1251 bytes), 30 % repeats of
// earlier lines.
std::string makeList(long lineCount) {
    Rng rng{12345};
    std::string text;
    text.reserve(size_t(lineCount) * 32);
    struct Span {
        size_t at, size;
    };
    std::vector<Span> distinct;
    distinct.reserve(size_t(lineCount));
    static const char latin[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ";
    for (long i = 0; i < lineCount; ++i) {
        if (!distinct.empty() && rng.below(100) < 30) {
            const Span s = distinct[rng.below(uint32_t(distinct.size()))];
            text.append(text, s.at, s.size).append("\r\n");
            continue;
        }
        const size_t at = text.size();
        const int length = 20 + int(rng.below(19));
        const bool cyrillic = rng.below(2) == 0;
        for (int k = 0; k < length; ++k) {
            const uint32_t r = rng.below(64);
            if (cyrillic)
                text.push_back(r < 6 ? ' ' : char(0xC0 + rng.below(64)));
            else
                text.push_back(latin[r % (sizeof latin - 1)]);
        }
        distinct.push_back({at, text.size() - at});
        text.append("\r\n");
    }
    return text;
}

long statusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + strlen(key), nullptr, 10);
    return -1;
}

double runShell(const std::string& command) {
    QElapsedTimer t;
    t.start();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
    return double(t.nsecsElapsed()) / 1e9;
}

std::string quoted(const QString& path) {
    return "'" + path.toStdString() + "'";
}

uint64_t digest(const TMemo& memo) {
    return analysis::hashBytes(memo.utf8View());
}

void printHeader() {
    std::printf("%9s %8s %7s %7s %7s %7s %7s %9s %9s\n", "lines", "file MB", "load s", "F2 s",
                "awk s", "sort s", "F2/awk", "peak MB", "peak/file");
    std::fflush(stdout);
}

int runOne(int argc, char** argv, long lineCount, const QString& dataDir, bool tools) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QDir().mkpath(dataDir);
    const QString path = QDir(dataDir).filePath(QString("veltran-bench-%1.txt").arg(lineCount));
    // Made by a child process, so the list's own memory stays out of this one's.
    const std::string make = quoted(QFile::symLinkTarget("/proc/self/exe")) + " --generate " +
                             std::to_string(lineCount) + " " + quoted(path);
    if (std::system(make.c_str()) != 0) return 1;

    QWidget window;
    window.resize(800, 600);
    TMemo source(&window), result(&window), report(&window);
    source.setGeometry(0, 0, 260, 560);
    result.setGeometry(270, 0, 260, 560);
    report.setGeometry(540, 0, 260, 560);
    report.SetWordWrap(true);
    TStatusBar bar(&window);
    bar.setGeometry(0, 600 - TStatusBar::kHeight, 800, TStatusBar::kHeight);
    for (int i = 0; i < 6; ++i) bar.AddPanel("", 50);
    window.show();
    QCoreApplication::processEvents();
    const long baseKb = statusKb("VmRSS:");

    QElapsedTimer t;
    t.start();
    // Read as the open command reads.
    std::string bytes = files::readTextFile(path);
    const double readSeconds = double(t.nsecsElapsed()) / 1e9;
    t.restart();
    source.Lines->SetText(bytes);
    QCoreApplication::processEvents();
    const double loadSeconds = double(t.nsecsElapsed()) / 1e9;
    const double fileMb = double(bytes.size()) / 1e6;
    std::string().swap(bytes);
    const long loadPeakKb = statusKb("VmHWM:");
    const long loadedKb = statusKb("VmRSS:");
    // Restart the peak, so the filter's own peak shows as well; the run's peak is the larger.
    std::ofstream("/proc/self/clear_refs") << "5";

    t.restart();
    analysis::filterDuplicates(source, result, report, bar);
    QCoreApplication::processEvents();
    const double filterSeconds = double(t.nsecsElapsed()) / 1e9;
    const long filterPeakKb = statusKb("VmHWM:");
    const long peakKb = std::max(loadPeakKb, filterPeakKb);
    const long filteredKb = statusKb("VmRSS:");

    const double awkSeconds =
        tools ? runShell("awk '!seen[$0]++' " + quoted(path) + " > /dev/null") : 0;
    const double sortSeconds =
        tools ? runShell("LC_ALL=C sort -u " + quoted(path) + " > /dev/null") : 0;

    const double peakMb = double(peakKb) * 1024 / 1e6;
    std::printf("%9ld %8.1f %7.3f %7.3f %7.3f %7.3f %7.2f %9.0f %9.2f\n", lineCount, fileMb,
                loadSeconds, filterSeconds, awkSeconds, sortSeconds, filterSeconds / awkSeconds,
                peakMb, peakMb / fileMb);
    std::fflush(stdout);
    // Pane digests: a change made for speed must leave them as they are.
    std::fprintf(stderr,
                 "  %ld lines: read %.3f s; RSS MB: base %ld, loaded %ld (peak %ld), filtered %ld "
                 "(peak %ld since load); result %d lines, report %d lines; digests %016llx %016llx "
                 "%016llx\n",
                 lineCount, readSeconds, baseKb / 1024, loadedKb / 1024, loadPeakKb / 1024,
                 filteredKb / 1024, filterPeakKb / 1024, result.Lines->Count(),
                 report.Lines->Count(), (unsigned long long)digest(source),
                 (unsigned long long)digest(result), (unsigned long long)digest(report));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--generate") {
        const std::string list = makeList(std::strtol(argv[2], nullptr, 10));
        std::ofstream out(argv[3], std::ios::binary);
        out.write(list.data(), long(list.size()));
        return out ? 0 : 1;
    }
    long lineCount = 0;
    bool header = true;
    bool tools = true;
    QString dataDir = QDir::tempPath();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--lines" && i + 1 < argc)
            lineCount = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--data" && i + 1 < argc)
            dataDir = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--no-tools")  // the program alone, for a profiler
            tools = false;
        else if (arg == "--no-header")
            header = false;
        else if (!arg.empty() && arg[0] != '-')
            dataDir = QString::fromLocal8Bit(argv[i]);
    }
    if (lineCount > 0) {
        if (header) printHeader();
        return runOne(argc, argv, lineCount, dataDir, tools);
    }

    // Each size in a fresh process, so its peak memory is its own.
    const QString self = QFile::symLinkTarget("/proc/self/exe");
    printHeader();
    for (long n : {100000L, 1000000L}) {
        const std::string command = quoted(self) + " --no-header" + " --lines " +
                                    std::to_string(n) + " --data " + quoted(dataDir);
        if (std::system(command.c_str()) != 0) return 1;
    }
    return 0;
}
