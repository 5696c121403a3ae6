// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

// What the benchmarks share: the generated lists, the clocks, memory figures, outside tools.
namespace bench {

// Shapes of list, about 30 characters a line with CR LF, half Cyrillic: 30 % repeats of
// earlier lines; lines drawn from 1000 distinct values; all lines distinct. Then lines of one
// digit each; and lines of about 100 KB, 30 % of them repeats.
enum class Shape { Repeats, Values1000, Distinct, Digits, Long };
const char* shapeName(Shape shape);
bool shapeFromName(const std::string& name, Shape& shape);

// The same list for the same count and shape; Windows-1251 bytes, or the same characters in
// UTF-8 (without the byte-order mark).
std::string makeList(long lineCount, Shape shape = Shape::Repeats, bool utf8 = false);

// Writes the list to path from a child process (this very program called with --generate),
// so the list's own memory stays out of the measuring process; an existing file of the same
// name is kept. Returns false on failure. A main() calls handleGenerate first.
bool generateList(long lineCount, Shape shape, const QString& path, bool utf8 = false);
bool handleGenerate(int argc, char** argv, int& exitCode);
// File name for a list in dataDir: veltran-<count>-<shape>[-utf8].txt.
QString listPath(const QString& dataDir, long lineCount, Shape shape, bool utf8 = false);

// The same lists in the other forms a file takes: breaks LF alone (the usual on Linux), and
// UTF-16 LE with its mark (made from the UTF-8 list).
enum class ListEncoding { Cp1251, Utf8, Utf16 };
struct ListForm {
    ListEncoding encoding = ListEncoding::Cp1251;
    bool lf = false;
};
const char* formName(ListForm form);
// veltran-<count>-<shape>[-utf8|-utf16][-lf].txt, written as generateList does.
QString listPath(const QString& dataDir, long lineCount, Shape shape, ListForm form);
bool generateList(long lineCount, Shape shape, const QString& path, ListForm form);

// A figure of /proc/self/status in kB ("VmHWM:", "VmRSS:").
long statusKb(const char* key);
// Restarts the peak so a later step's own peak can be read.
void resetPeak();

// CPU (user + system) and wall seconds and page faults of this process, to take differences.
struct Usage {
    double wall = 0, cpu = 0;
    long faults = 0;
};
Usage usageNow();
Usage operator-(const Usage& a, const Usage& b);

// Another program's run: its CPU, wall, page faults, peak memory, and what it printed.
struct ToolRun {
    Usage usage;
    long peakKb = 0;
    std::string output;
    bool ok = false;
};
// Runs argv with its output to /dev/null (or captured), with extra environment entries
// "NAME=value".
ToolRun runTool(const std::vector<std::string>& argv, bool captureOutput = false,
                const std::vector<std::string>& environment = {});

// awk '!seen[$0]++' (mawk) and LC_ALL=C sort -u on the file.
ToolRun runAwk(const QString& path);
ToolRun runSort(const QString& path);
// The bare kernel of bench_kernel beside this program, on the file: its figures are those of
// its timed part only (it prints them).
ToolRun runKernel(const QString& path, bool utf8 = false);

// Wall-clock seconds of a shell command.
double runShell(const std::string& command);
std::string quoted(const QString& path);

}  // namespace bench
