// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

// Makes the benchmarks' input lists and measures what work on them costs, here and in child
// processes. A list that is not there yet is made by starting this program again through the
// shell: handleGenerate in that child builds the text from a fixed seed, converts it if asked and
// renames it into place once written, so later runs reuse it by name. Outside tools are forked,
// and their time, faults and peak memory come from wait4, except where bench_kernel prints its
// own. For work in this process, callers subtract two usageNow readings.
extern char** environ;

namespace bench {
namespace {

// SplitMix64: the state moves by a fixed step and the output is a mix of it, so one seed gives the
// same sequence on every machine.
struct Rng {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // n must not be zero.
    uint32_t below(uint32_t n) { return uint32_t(next() % n); }
};

// One fresh line of 20 to 38 characters, Latin or Cyrillic with spaces, without its break.
void appendFreshLine(std::string& text, Rng& rng, bool utf8) {
    static const char latin[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ";
    const int length = 20 + int(rng.below(19));
    const bool cyrillic = rng.below(2) == 0;
    for (int k = 0; k < length; ++k) {
        const uint32_t r = rng.below(64);
        if (cyrillic && r < 6) {
            text.push_back(' ');
        } else if (cyrillic) {
            // А..я: 0xC0.. in Windows-1251, U+0410.. in Unicode.
            const uint32_t letter = rng.below(64);
            // The encoding draws nothing from rng, so from the same state both branches give the
            // same letters. Letter 0 is U+0410, bytes D0 90; letter 63 is U+044F, bytes D1 8F.
            if (utf8) {
                const uint32_t u = 0x410 + letter;
                text.push_back(char(0xC0 | (u >> 6)));
                text.push_back(char(0x80 | (u & 0x3F)));
            } else {
                text.push_back(char(0xC0 + letter));
            }
        } else {
            // The table has 63 characters without its closing NUL, so r = 63 wraps round to 'a'.
            text.push_back(latin[r % (sizeof latin - 1)]);
        }
    }
}

// Offsets, not pointers: the string they refer to may move as it grows.
struct Span {
    size_t at, size;
};

double seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

double monotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// In the order of Shape, since its values index this table both ways. The names also go into file
// names and the child's command line.
const char* const kShapeNames[] = {"repeats", "values1000", "distinct", "digits", "long"};

}  // namespace

const char* shapeName(Shape shape) {
    return kShapeNames[int(shape)];
}

bool shapeFromName(const std::string& name, Shape& shape) {
    for (int i = 0; i < int(std::size(kShapeNames)); ++i)
        if (name == kShapeNames[i]) {
            shape = Shape(i);
            return true;
        }
    return false;
}

std::string makeList(long lineCount, Shape shape, bool utf8) {
    Rng rng{12345};
    std::string text;
    text.reserve(size_t(lineCount) * 32);
    std::vector<Span> distinct;
    if (shape == Shape::Values1000) {
        // The values themselves, then lines drawn from them at random.
        std::string values;
        for (int i = 0; i < 1000; ++i) {
            const size_t at = values.size();
            appendFreshLine(values, rng, utf8);
            distinct.push_back({at, values.size() - at});
        }
        for (long i = 0; i < lineCount; ++i) {
            // Here the spans refer to values; in the repeating shapes below they refer to text
            // itself.
            const Span s = distinct[rng.below(1000)];
            text.append(values, s.at, s.size).append("\r\n");
        }
        return text;
    }
    if (shape == Shape::Digits) {
        for (long i = 0; i < lineCount; ++i)
            text.append(1, char('0' + rng.below(10))).append("\r\n");
        return text;
    }
    const bool repeats = shape == Shape::Repeats || shape == Shape::Long;
    if (repeats) distinct.reserve(size_t(lineCount));
    for (long i = 0; i < lineCount; ++i) {
        // The first line is always fresh, as there is nothing to repeat yet. Repeats are not
        // recorded again, so each earlier fresh line stays equally likely.
        if (repeats && !distinct.empty() && rng.below(100) < 30) {
            const Span s = distinct[rng.below(uint32_t(distinct.size()))];
            text.append(text, s.at, s.size).append("\r\n");
            continue;
        }
        const size_t at = text.size();
        appendFreshLine(text, rng, utf8);
        // A long line: fresh pieces with a space between them.
        while (shape == Shape::Long && text.size() - at < 100000) {
            text.push_back(' ');
            appendFreshLine(text, rng, utf8);
        }
        // Recorded before the break is added, so a repeat copies the line alone and gets a break
        // of its own.
        if (repeats) distinct.push_back({at, text.size() - at});
        text.append("\r\n");
    }
    return text;
}

QString listPath(const QString& dataDir, long lineCount, Shape shape, bool utf8) {
    // The arguments fill the literal before it is joined to dataDir, so a % in the directory name
    // is left alone.
    return dataDir + QString("/veltran-%1-%2%3.txt")
                         .arg(lineCount)
                         .arg(shapeName(shape))
                         .arg(utf8 ? "-utf8" : "");
}

const char* formName(ListForm form) {
    static const char* const names[] = {"1251", "1251LF", "UTF-8", "UTF8LF", "UTF16", "U16LF"};
    // Two names per encoding, CR LF first: UTF-16 with LF is 2 * 2 + 1 = 5, "U16LF".
    return names[int(form.encoding) * 2 + (form.lf ? 1 : 0)];
}

QString listPath(const QString& dataDir, long lineCount, Shape shape, ListForm form) {
    static const char* const suffixes[] = {"", "-utf8", "-utf16"};
    // With CR LF, the Windows-1251 and UTF-8 names equal those of the other overload, so both
    // share the same files.
    return dataDir + QString("/veltran-%1-%2%3%4.txt")
                         .arg(lineCount)
                         .arg(shapeName(shape))
                         .arg(suffixes[int(form.encoding)])
                         .arg(form.lf ? "-lf" : "");
}

// The key must start the line and include its colon; strtol then skips the blanks and stops at "
// kB". Returns -1 if no line matches or the file can't be read.
long statusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + strlen(key), nullptr, 10);
    return -1;
}

void resetPeak() {
    // Writing 5 makes the kernel set VmHWM back to the present resident size. The temporary stream
    // is flushed as it is destroyed, at the end of this statement.
    std::ofstream("/proc/self/clear_refs") << "5";
}

Usage usageNow() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    Usage u;
    u.wall = monotonicSeconds();
    u.cpu = seconds(r.ru_utime) + seconds(r.ru_stime);
    u.faults = r.ru_minflt + r.ru_majflt;
    return u;
}

Usage operator-(const Usage& a, const Usage& b) {
    return {a.wall - b.wall, a.cpu - b.cpu, a.faults - b.faults};
}

ToolRun runTool(const std::vector<std::string>& argv, bool captureOutput,
                const std::vector<std::string>& environment) {
    ToolRun run;
    int pipeFds[2] = {-1, -1};
    if (captureOutput && pipe(pipeFds) != 0) return run;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), environment.begin(), environment.end());

    const double start = monotonicSeconds();
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = captureOutput ? pipeFds[1] : open("/dev/null", O_WRONLY);
        dup2(out, 1);
        if (captureOutput) close(pipeFds[0]);
        std::vector<char*> args, envp;
        // exec wants arrays of pointers ended by a null; they point into argv and env, which live
        // until the call.
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        execvpe(args[0], args.data(), envp.data());
        // Reached only if exec failed. _exit keeps the child from flushing stdio buffers copied
        // from the parent or running its exit handlers.
        _exit(127);
    }
    if (pid < 0) return run;
    if (captureOutput) {
        // While the parent holds a write end, read would never report the end of the output.
        // Reading comes before wait4 because a child facing a full pipe blocks and would never
        // exit.
        close(pipeFds[1]);
        char buffer[4096];
        ssize_t n;
        while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, n);
        close(pipeFds[0]);
    }
    int status = 0;
    rusage r{};
    wait4(pid, &status, 0, &r);
    // Wall time covers fork, exec and the reading of captured output, not just the tool's own
    // work.
    run.usage.wall = monotonicSeconds() - start;
    run.usage.cpu = seconds(r.ru_utime) + seconds(r.ru_stime);
    run.usage.faults = r.ru_minflt + r.ru_majflt;
    run.peakKb = r.ru_maxrss;
    // Death by a signal counts as failure too; the figures are filled in either way.
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!run.ok) std::fprintf(stderr, "failed: %s\n", argv[0].c_str());
    return run;
}

ToolRun runAwk(const QString& path) {
    return runTool({"mawk", "!seen[$0]++", path.toStdString()});
}

ToolRun runSort(const QString& path) {
    return runTool({"sort", "-u", path.toStdString()}, false, {"LC_ALL=C"});
}

ToolRun runKernel(const QString& path, bool utf8) {
    const QString kernel =
        QFileInfo(QFile::symLinkTarget("/proc/self/exe")).dir().filePath("bench_kernel");
    std::vector<std::string> argv{kernel.toStdString(), path.toStdString()};
    if (utf8) argv.push_back("--utf8");
    ToolRun run = runTool(argv, true);
    // Its own figures, of the timed part: "cpu S wall S faults N peak-kb N ...".
    std::istringstream in(run.output);
    std::string key;
    // Unknown words and their values are passed over. A figure that isn't printed keeps the
    // whole-process value from runTool.
    while (in >> key) {
        if (key == "cpu")
            in >> run.usage.cpu;
        else if (key == "wall")
            in >> run.usage.wall;
        else if (key == "faults")
            in >> run.usage.faults;
        else if (key == "peak-kb")
            in >> run.peakKb;
    }
    return run;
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

bool generateList(long lineCount, Shape shape, const QString& path, bool utf8) {
    // A missing file has size 0, so missing and empty files are both generated. The content isn't
    // compared: after a change to makeList, delete the old lists.
    if (QFileInfo(path).size() > 0) return true;
    const std::string make = quoted(QFile::symLinkTarget("/proc/self/exe")) +
                             (utf8 ? " --generate-utf8 " : " --generate ") +
                             std::to_string(lineCount) + " " + shapeName(shape) + " " +
                             quoted(path);
    return std::system(make.c_str()) == 0;
}

bool generateList(long lineCount, Shape shape, const QString& path, ListForm form) {
    if (QFileInfo(path).size() > 0) return true;
    static const char* const modes[] = {" --generate", " --generate-utf8", " --generate-utf16"};
    // The mode and "-lf" join into one word, such as --generate-utf16-lf, which handleGenerate
    // takes apart again.
    const std::string make = quoted(QFile::symLinkTarget("/proc/self/exe")) +
                             modes[int(form.encoding)] + (form.lf ? "-lf " : " ") +
                             std::to_string(lineCount) + " " + shapeName(shape) + " " +
                             quoted(path);
    return std::system(make.c_str()) == 0;
}

namespace {

// Code points of UTF-8 text (well formed, as makeList writes it) as UTF-16 LE with its mark.
std::string toUtf16(const std::string& utf8) {
    std::string out("\xFF\xFE", 2);
    // Enough for any input: one UTF-8 byte never gives more than two bytes here, and the mark
    // takes two.
    out.reserve(utf8.size() * 2 + 2);
    const auto unit = [&](uint32_t u) {
        out.push_back(char(u & 0xFF));
        out.push_back(char(u >> 8));
    };
    for (size_t i = 0; i < utf8.size();) {
        const auto b = uint8_t(utf8[i]);
        uint32_t c;
        if (b < 0x80) {
            c = b;
            i += 1;
        } else if (b < 0xE0) {
            // D0 90 gives 0x10 << 6 | 0x10 = 0x410, written as 10 04.
            c = (b & 0x1Fu) << 6 | (uint8_t(utf8[i + 1]) & 0x3Fu);
            i += 2;
        } else if (b < 0xF0) {
            c = (b & 0x0Fu) << 12 | (uint8_t(utf8[i + 1]) & 0x3Fu) << 6 |
                (uint8_t(utf8[i + 2]) & 0x3Fu);
            i += 3;
        } else {
            c = (b & 0x07u) << 18 | (uint8_t(utf8[i + 1]) & 0x3Fu) << 12 |
                (uint8_t(utf8[i + 2]) & 0x3Fu) << 6 | (uint8_t(utf8[i + 3]) & 0x3Fu);
            i += 4;
        }
        if (c < 0x10000) {
            unit(c);
        } else {
            // Above U+FFFF a surrogate pair is needed: U+1F600 leaves 0xF600, giving D83D and
            // DE00.
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return out;
}

}  // namespace

bool handleGenerate(int argc, char** argv, int& exitCode) {
    // Program, mode, count, shape and path make five. With any other count the mode stays empty
    // and the caller goes on as usual, exitCode untouched.
    std::string mode = argc == 5 ? argv[1] : "";
    const bool lf = mode.size() > 3 && mode.compare(mode.size() - 3, 3, "-lf") == 0;
    if (lf) mode.resize(mode.size() - 3);
    if (mode != "--generate" && mode != "--generate-utf8" && mode != "--generate-utf16")
        return false;
    Shape shape = Shape::Repeats;
    if (!shapeFromName(argv[3], shape)) {
        exitCode = 2;
        return true;
    }
    std::string list = makeList(std::strtol(argv[2], nullptr, 10), shape, mode != "--generate");
    // Must come before toUtf16: there a CR is two bytes, 0D 00, and removing one would shift all
    // that follows.
    if (lf) list.erase(std::remove(list.begin(), list.end(), '\r'), list.end());
    if (mode == "--generate-utf16") list = toUtf16(list);
    const std::string temporary = std::string(argv[4]) + ".part";
    std::ofstream out(temporary, std::ios::binary);
    out.write(list.data(), long(list.size()));
    // Closing flushes the rest, so a late write error shows in the test of out below.
    out.close();
    // The final name appears only after a complete write, so generateList can't take an
    // interrupted list for a finished one.
    exitCode = out && std::rename(temporary.c_str(), argv[4]) == 0 ? 0 : 1;
    return true;
}

}  // namespace bench
