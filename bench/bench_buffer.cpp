// SPDX-License-Identifier: GPL-3.0-or-later
// The panes' text buffer alone: loading a list the way opening does, then the edits a user
// makes and the look-ups the view makes, in CPU time of this thread.
//
//   bench_buffer                       1M and 10M lines
//   bench_buffer --lines N [--data DIR] one size (lists in DIR, default the temp folder)
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/text_buffer.h"

using core::TextBuffer;

namespace {

// Counts only time this thread spends on the CPU, kernel work such as page faults included, so
// waiting for the disk or for other processes does not show in a figure.
double cpuNow() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Reads the whole file into `out`, which has room for it; returns the bytes read.
size_t readAll(const std::string& path, char* out, size_t room) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        perror(path.c_str());
        std::exit(1);
    }
    size_t done = 0;
    // One read() may return less than was asked for, so the loop goes on until the room is full.
    // End of file and a read error both end it, and the caller gets the count that arrived.
    while (done < room) {
        const ssize_t n = read(fd, out + done, room - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    close(fd);
    return done;
}

// The rows of a run; the figures printed are the least of several runs, as other work on the
// machine only ever adds to them.
struct Row {
    // A copy, since some callers pass the characters of a temporary string. The unit is kept as a
    // bare pointer and must outlive the table, as a string literal does.
    std::string what;
    // Always in seconds; the unit only chooses the scale at printing.
    double seconds;
    const char* unit;
};
std::vector<Row> g_rows;
// The place of the next figure within the current run. Rows of different runs are matched by this
// place and not by name, so each run must set it to 0 first and then make the same row() calls in
// the same order.
size_t g_row = 0;

// The first run adds the rows and later runs only lower their figures. The measurement is an
// argument, so it has finished before this bookkeeping starts.
void row(const char* what, double seconds, const char* unit = "ms") {
    if (g_row == g_rows.size())
        g_rows.push_back({what, seconds, unit});
    else
        g_rows[g_row].seconds = std::min(g_rows[g_row].seconds, seconds);
    ++g_row;
}

void printRows() {
    for (const Row& r : g_rows) {
        // Made a std::string so that == compares the text and not two pointers. A unit other than
        // "ms" is scaled as microseconds: 0.000002 s prints as 2.000.
        const std::string unit = r.unit;
        const double scale = unit == "ms" ? 1e3 : 1e6;
        std::printf("  %-52s %10.3f %s\n", r.what.c_str(), r.seconds * scale, r.unit);
    }
    // Empties the table for the next group of runs, which must set g_row back to 0 before its
    // first row.
    g_rows.clear();
}

// `count` calls of op(i); CPU seconds of one, on average.
template <class Op>
double each(long count, Op op) {
    // The loop itself is in the figure too, spread over the calls; count must be above zero.
    const double start = cpuNow();
    for (long i = 0; i < count; ++i) op(i);
    return (cpuNow() - start) / double(count);
}

template <class Op>
double once(Op op) {
    return each(1, [&](long) { op(); });
}

// Changes the buffer for good, and later steps use positions worked out from earlier edits, so the
// order of the steps matters.
void editsAndLookUps(TextBuffer& buffer) {
    const uint64_t lines = buffer.lineCount();
    const uint64_t middle = buffer.lineStart(lines / 2) + 5;

    row("type a byte at the end, first", once([&] { buffer.insert(buffer.size(), "x"); }), "us");
    row("type a byte at the end", each(10000, [&](long) { buffer.insert(buffer.size(), "x"); }),
        "us");
    row("type a byte in the middle, first", once([&] { buffer.insert(middle, "y"); }), "us");
    // Each byte goes right behind the one before, as in typing: the first edit put one at middle,
    // so these start at middle + 1.
    row("type a byte in the middle",
        each(10000, [&](long i) { buffer.insert(middle + 1 + uint64_t(i), "y"); }), "us");
    // Just behind the typed run: 1 + 10000 bytes.
    const uint64_t after = middle + 10001;
    row("Return in the middle, first", once([&] { buffer.insert(after, "\r\n"); }), "us");
    // The first break took 2 bytes and each further piece takes 3, so piece i starts at after + 2
    // + 3 * i.
    row("Return in the middle",
        each(10000, [&](long i) { buffer.insert(after + 2 + 3 * uint64_t(i), "z\r\n"); }), "us");
    // The line that the first inserted break ends. Each erase joins the next line to it, so its
    // number stays right throughout. 10001 breaks went in and 10000 come out, so the list's own
    // breaks are not reached.
    const uint64_t line = buffer.lineOf(after);
    row("erase a break in the middle",
        each(10000, [&](long) { buffer.erase(buffer.lineEnd(line), buffer.lineStart(line + 1)); }),
        "us");
    // The shift left behind one place is carried over to the other each time.
    const uint64_t quarter = buffer.lineStart(lines / 4), three = buffer.lineStart(3 * lines / 4);
    row("type at a quarter and at three quarters by turns",
        each(100, [&](long i) { buffer.insert(i % 2 ? three : quarter, "q"); }), "us");

    // A fixed seed gives every run the same look-ups, and the positions are drawn beforehand so
    // that the generator is not timed.
    std::mt19937_64 random(1);
    std::vector<uint64_t> at(1000000);
    // Taken after the edits, so that the random positions and line numbers cover the text as it
    // now is.
    const uint64_t n = buffer.lineCount(), size = buffer.size();
    for (auto& a : at) a = random() % size;
    uint64_t sum = 0;
    row("lineOf at a random position",
        each(long(at.size()), [&](long i) { sum += buffer.lineOf(at[size_t(i)]); }), "us");
    for (auto& a : at) a = random() % n;
    row("lineStart of a random line",
        each(long(at.size()), [&](long i) { sum += buffer.lineStart(at[size_t(i)]); }), "us");
    row("lineEnd of a random line",
        each(long(at.size()), [&](long i) { sum += buffer.lineEnd(at[size_t(i)]); }), "us");
    // Uses the sum, so the look-ups cannot be optimised away as having no effect.
    if (sum == 42) std::puts("");
    std::string_view whole;
    row("view of the whole text, first", once([&] { whole = buffer.view(); }));
    if (whole.size() != buffer.size()) std::abort();
}

void runList(long lineCount, const QString& dataDir) {
    const QString path = bench::listPath(dataDir, lineCount, bench::Shape::Repeats);
    if (!bench::generateList(lineCount, bench::Shape::Repeats, path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    const std::string file = QFile::encodeName(path).toStdString();
    const auto fileSize = size_t(QFile(path).size());
    std::printf("%ld lines, %.1f MB (%s)\n", lineCount, double(fileSize) / 1e6, file.c_str());

    // Into the page cache first, then the bare read into fresh memory for comparison.
    {
        // Without this pass the first timed read could include the work of fetching the file from
        // disk.
        std::unique_ptr<char[]> warm(new char[1 << 20]);
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        while (read(fd, warm.get(), 1 << 20) > 0) {
        }
        close(fd);
    }
    double resident = 0, indexBytes = 0;
    for (int run = 0; run < 3; ++run) {
        g_row = 0;
        {
            // As cat does it, through one small buffer; and into fresh memory the file's size.
            std::unique_ptr<char[]> small(new char[1 << 17]);
            row("read() from the page cache, 128 KiB at a time", once([&] {
                    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
                    while (read(fd, small.get(), 1 << 17) > 0) {
                    }
                    close(fd);
                }));
            // The mapping has no pages behind it yet; read() brings them in as it fills them, so
            // their cost falls inside the timed part.
            void* fresh =
                mmap(nullptr, fileSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            row("read() from the page cache into fresh memory",
                once([&] { readAll(file, static_cast<char*>(fresh), fileSize); }));
            munmap(fresh, fileSize);
        }
        const long rssBefore = bench::statusKb("VmRSS:");
        TextBuffer buffer;
        row("load: appendRoom, read(), commit", once([&] {
                char* room = buffer.appendRoom(fileSize);
                buffer.commit(readAll(file, room, fileSize));
            }));
        // Taken before the second copy, the edits and the view can add memory of their own. The
        // last run's value is the one printed.
        resident = double(bench::statusKb("VmRSS:") - rssBefore) * 1024;
        indexBytes = double(buffer.indexBytes()) / double(buffer.lineCount());
        {
            TextBuffer appended;
            const std::string_view text = buffer.view();
            row("the same by append() in 64 KiB pieces", once([&] {
                    // Pieces are cut by size alone, so a line break may fall across two of them;
                    // substr shortens the last one.
                    for (size_t at = 0; at < text.size(); at += 65536)
                        appended.append(text.substr(at, 65536));
                }));
        }
        editsAndLookUps(buffer);
        // The first key into a text just opened as the window opens one, a fresh text for
        // each place.
        for (const char* where : {"start", "middle", "end"}) {
            TextBuffer fresh;
            // Loading is left untimed here, so the rows below show the edits alone.
            const size_t got = readAll(file, fresh.appendRoom(fileSize), fileSize);
            fresh.commitWithCrLf(got);
            fresh.trim();
            const uint64_t lines = fresh.lineCount();
            uint64_t at = 0;
            if (where[0] == 'm') at = fresh.lineStart(lines / 2);
            // The last line but one, so the text needs at least two lines.
            if (where[0] == 'e') at = fresh.lineStart(lines - 2);
            row((std::string("the first key into a text just opened, ") + where).c_str(),
                once([&] { fresh.insert(at, "x"); }), "us");
            row("  the second key beside it", once([&] { fresh.insert(at + 1, "x"); }), "us");
        }
    }
    std::printf(
        "  index: %.2f bytes a line; text and index resident after loading: %.3f x the "
        "file\n",
        indexBytes, resident / double(fileSize));
    printRows();
}

void longLine();

void runLongLine() {
    std::printf("a single line of 10 MB among 1000 short ones\n");
    for (int run = 0; run < 3; ++run) {
        g_row = 0;
        longLine();
    }
    printRows();
}

void longLine() {
    std::string text;
    for (int i = 0; i < 500; ++i) text += "short line " + std::to_string(i) + "\r\n";
    text += std::string(10'000'000, 'w') + "\r\n";
    for (int i = 0; i < 500; ++i) text += "short line " + std::to_string(i) + "\r\n";
    TextBuffer buffer;
    row("load", once([&] { buffer.append(text); }));
    // Lines count from 0 and 500 short ones come first, so 500 is the long line, and 5,000,000
    // bytes on is its middle.
    const uint64_t line = 500, middle = buffer.lineStart(line) + 5'000'000;
    row("type a byte into its middle, first", once([&] { buffer.insert(middle, "x"); }), "us");
    row("type a byte into its middle",
        each(10000, [&](long i) { buffer.insert(middle + 1 + uint64_t(i), "x"); }), "us");
    row("its end (lineEnd)",
        each(100000,
             [&](long) {
                 if (buffer.lineEnd(line) == 0) std::abort();
             }),
        "us");
    row("copy out 200 bytes at its end",
        each(100000,
             [&](long) {
                 // The figure includes two lineEnd look-ups besides the copy.
                 char out[200];
                 buffer.copy(buffer.lineEnd(line) - 200, buffer.lineEnd(line), out);
             }),
        "us");
}

}  // namespace

int main(int argc, char** argv) {
    int exitCode = 0;
    if (bench::handleGenerate(argc, argv, exitCode)) return exitCode;
    QString dataDir = QDir::tempPath();
    long lineCount = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--lines" && i + 1 < argc)
            lineCount = std::atol(argv[++i]);
        else if (arg == "--data" && i + 1 < argc)
            dataDir = QString::fromLocal8Bit(argv[++i]);
    }
    QDir().mkpath(dataDir);
    // Without --lines, or with a value that atol reads as 0, both default sizes run. The long line
    // is measured in either case.
    if (lineCount > 0) {
        runList(lineCount, dataDir);
    } else {
        runList(1'000'000, dataDir);
        runList(10'000'000, dataDir);
    }
    runLongLine();
    return 0;
}
