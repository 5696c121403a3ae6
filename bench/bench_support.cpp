// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench_support.h"

#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace bench {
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

}  // namespace

std::string makeList(long lineCount, bool utf8) {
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
            if (cyrillic && r < 6) {
                text.push_back(' ');
            } else if (cyrillic) {
                // А..я: 0xC0.. in Windows-1251, U+0410.. in Unicode.
                const uint32_t letter = rng.below(64);
                if (utf8) {
                    const uint32_t u = 0x410 + letter;
                    text.push_back(char(0xC0 | (u >> 6)));
                    text.push_back(char(0x80 | (u & 0x3F)));
                } else {
                    text.push_back(char(0xC0 + letter));
                }
            } else {
                text.push_back(latin[r % (sizeof latin - 1)]);
            }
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

void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

bool generateList(long lineCount, const QString& path, bool utf8) {
    const std::string make = quoted(QFile::symLinkTarget("/proc/self/exe")) +
                             (utf8 ? " --generate-utf8 " : " --generate ") +
                             std::to_string(lineCount) + " " + quoted(path);
    return std::system(make.c_str()) == 0;
}

bool handleGenerate(int argc, char** argv, int& exitCode) {
    const std::string mode = argc == 4 ? argv[1] : "";
    if (mode != "--generate" && mode != "--generate-utf8") return false;
    const std::string list = makeList(std::strtol(argv[2], nullptr, 10), mode == "--generate-utf8");
    std::ofstream out(argv[3], std::ios::binary);
    out.write(list.data(), long(list.size()));
    exitCode = out ? 0 : 1;
    return true;
}

}  // namespace bench
