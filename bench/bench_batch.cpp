// SPDX-License-Identifier: GPL-3.0-or-later
// veltran --batch on lists bigger than memory would like, beside mawk '!seen[$0]++' and a read
// of the file from the page cache (cat), interleaved in one run.
//
//   bench_batch                         a list of 1 GB
//   bench_batch --gb 1 --gb 6           one row per size
//   bench_batch ... --data DIR          where the lists are made and kept (default
//                                       /work/bigfiles); --remove deletes each after its row
//   bench_batch ... --rounds N          runs of each program per row (default 2; the best CPU
//                                       and the highest peak are shown)
//
// A list is UTF-8 with LF breaks, about 45 bytes a line, a tenth of its lines distinct (each
// new line is repeated at random later). Figures are CPU seconds (user + system) and the peak
// resident memory of each process; ratios are taken on CPU seconds.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A line that only its value gives, so a repeat is written again without keeping any line.
void appendLine(std::string& out, uint64_t value) {
    char line[128];
    const int n = std::snprintf(
        line, sizeof line, "Запись %llu %016llx код %llu\n", static_cast<unsigned long long>(value),
        static_cast<unsigned long long>(mix(value)), static_cast<unsigned long long>(value % 977));
    out.append(line, size_t(n));
}

bool makeList(const QString& path, uint64_t bytes) {
    if (QFileInfo(path).size() >= qint64(bytes)) return true;
    const QString part = path + QStringLiteral(".part");
    std::FILE* file = std::fopen(QFile::encodeName(part).constData(), "wb");
    if (!file) return false;
    std::string buffer;
    uint64_t written = 0, distinct = 0, random = 1;
    while (written < bytes) {
        buffer.clear();
        while (buffer.size() < (size_t(1) << 20)) {
            random = mix(random);
            const bool fresh = distinct == 0 || random % 10 == 0;
            appendLine(buffer, fresh ? distinct++ : (random >> 8) % distinct);
        }
        if (std::fwrite(buffer.data(), 1, buffer.size(), file) != buffer.size()) {
            std::fclose(file);
            return false;
        }
        written += buffer.size();
    }
    if (std::fclose(file) != 0) return false;
    return QFile::rename(part, path);
}

struct Best {
    double cpu = 1e300, wall = 1e300;
    long peakKb = 0;
    bool ok = true;
    void take(const bench::ToolRun& run) {
        cpu = std::min(cpu, run.usage.cpu);
        wall = std::min(wall, run.usage.wall);
        peakKb = std::max(peakKb, run.peakKb);
        ok = ok && run.ok;
    }
};

double mb(long kb) {
    return double(kb) * 1024 / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<double> sizes;
    QString data = QStringLiteral("/work/bigfiles");
    int rounds = 2;
    bool remove = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--gb" && i + 1 < argc)
            sizes.push_back(std::atof(argv[++i]));
        else if (arg == "--data" && i + 1 < argc)
            data = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--remove")
            remove = true;
        else {
            std::fprintf(stderr,
                         "usage: bench_batch [--gb N]... [--data DIR] [--rounds N] "
                         "[--remove]\n");
            return 2;
        }
    }
    if (sizes.empty()) sizes.push_back(1);
    QDir().mkpath(data);
    const QString out = data + QStringLiteral("/batch-out");

    std::printf("%6s %11s %9s %9s %9s %8s %8s %9s %9s %7s\n", "GB", "lines", "batch s", "mawk s",
                "cat s", "b/mawk", "b/cat", "peak MB", "mawk MB", "pk/file");
    for (const double gb : sizes) {
        const auto bytes = uint64_t(gb * 1e9);
        const QString list = data + QStringLiteral("/batch-%1gb.txt").arg(gb);
        if (!makeList(list, bytes)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(list));
            return 1;
        }
        const double fileMb = double(QFileInfo(list).size()) / 1e6;
        Best batch, awk, cat;
        std::string lines;
        for (int round = 0; round < rounds; ++round) {
            QDir(out).removeRecursively();
            QDir().mkpath(out);
            const bench::ToolRun run =
                bench::runTool({VELTRAN_EXECUTABLE, "--batch", "--output-dir", out.toStdString(),
                                list.toStdString()},
                               true);
            batch.take(run);
            lines = run.output;
            QDir(out).removeRecursively();
            awk.take(bench::runAwk(list));
            cat.take(bench::runTool({"cat", list.toStdString()}));
        }
        // The batch's line: list, lines, result lines, the two files.
        const size_t tab = lines.find('\t');
        const std::string count = tab == std::string::npos
                                      ? "?"
                                      : lines.substr(tab + 1, lines.find('\t', tab + 1) - tab - 1);
        std::printf("%6.2f %11s %9.2f %9.2f %9.2f %8.3f %8.2f %9.0f %9.0f %7.3f%s\n", gb,
                    count.c_str(), batch.cpu, awk.cpu, cat.cpu, batch.cpu / awk.cpu,
                    batch.cpu / cat.cpu, mb(batch.peakKb), mb(awk.peakKb),
                    mb(batch.peakKb) / fileMb, batch.ok ? "" : "  (batch FAILED)");
        std::printf("       wall s: batch %.2f mawk %.2f cat %.2f\n", batch.wall, awk.wall,
                    cat.wall);
        std::fflush(stdout);
        if (remove) QFile::remove(list);
    }
    return 0;
}
