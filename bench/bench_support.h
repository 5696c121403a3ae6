// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstdint>
#include <string>

// What the benchmarks share: the generated lists, the clock for outside tools, memory figures.
namespace bench {

// About 30 characters a line with CR LF, half Cyrillic, 30 % repeats of earlier lines; the
// same list for the same count. Windows-1251 bytes, or the same characters in UTF-8 (without
// the byte-order mark).
std::string makeList(long lineCount, bool utf8 = false);

// Writes the list for lineCount lines to path from a child process (this very program called
// with --generate), so the list's own memory stays out of the measuring process. Returns false
// on failure. A main() calls handleGenerate first.
bool generateList(long lineCount, const QString& path, bool utf8 = false);
bool handleGenerate(int argc, char** argv, int& exitCode);

// A figure of /proc/self/status in kB ("VmHWM:", "VmRSS:").
long statusKb(const char* key);
// Restarts the peak so a later step's own peak can be read.
void resetPeak();

// Wall-clock seconds of a shell command.
double runShell(const std::string& command);
std::string quoted(const QString& path);

}  // namespace bench
