// SPDX-License-Identifier: GPL-3.0-or-later
// The bare kernel of the filter: split, hash and table over the text a pane would hold, with
// no pane, no progress row and no output; the floor the filtering command is measured against.
//
//   bench_kernel FILE [--utf8] [--no-huge|--huge]
//
// Reads FILE as Windows-1251 (as UTF-8 with --utf8), turns it into the pane's UTF-8 with CR LF
// breaks (not timed),
// then times finding the distinct lines in order with their counts and the longest length.
// Prints "cpu S wall S faults N peak-kb N lines N distinct N repeated N longest N huge 0|1";
// without a flag it runs both ways in fresh processes and prints the faster.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "core/code_page.h"
#include "core/filter_core.h"

namespace {

bool g_huge = true;

// Zeroed memory from the system, on huge pages when asked; never freed (the process ends).
void* pages(size_t bytes) {
    constexpr size_t kHuge = size_t(2) << 20;
    bytes = (bytes + kHuge - 1) / kHuge * kHuge;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        std::perror("mmap");
        std::exit(1);
    }
    if (g_huge) madvise(p, bytes, MADV_HUGEPAGE);
    return p;
}

double cpuSeconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double wallSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

long faults() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_minflt + r.ru_majflt;
}

struct Entry {
    const char* data;
    uint32_t size;
    uint32_t count;
};

struct Table {
    uint64_t* slots = nullptr;
    size_t capacity = 0;
    Entry* entries = nullptr;
    size_t size = 0;

    size_t slotOf(uint64_t h) const { return size_t((uint64_t(uint32_t(h)) * capacity) >> 32); }

    void resize(size_t wanted) {
        auto* fresh = static_cast<uint64_t*>(pages(wanted * 8));
        for (size_t i = 0; i < size; ++i) {
            const uint64_t h = core::hashBytes({entries[i].data, entries[i].size});
            size_t s = size_t((uint64_t(uint32_t(h)) * wanted) >> 32);
            while (fresh[s])
                if (++s == wanted) s = 0;
            fresh[s] = (h & ~0xFFFFFFFFull) | (i + 1);
        }
        if (slots) munmap(slots, capacity * 8);
        slots = fresh;
        capacity = wanted;
    }

    bool add(const char* p, uint32_t n, uint64_t h) {
        const uint64_t tag = h & ~0xFFFFFFFFull;
        size_t s = slotOf(h);
        while (const uint64_t v = slots[s]) {
            if ((v & ~0xFFFFFFFFull) == tag) {
                Entry& e = entries[uint32_t(v) - 1];
                if (e.size == n && core::sameBytes(e.data, p, n)) {
                    ++e.count;
                    return false;
                }
            }
            if (++s == capacity) s = 0;
        }
        entries[size] = {p, n, 1};
        slots[s] = tag | (size + 1);
        if (++size * 4 > capacity * 3) resize(capacity * 2);
        return true;
    }
};

struct Outcome {
    size_t lines = 0, distinct = 0, repeated = 0, longest = 0;
};

// Sized from the first lines; lines split and hashed in one pass, ahead of the one being
// added, and their slots, entries and first copies fetched early.
Outcome run(std::string_view text) {
    constexpr size_t kSample = 1 << 15, kAhead = 16;
    Table t;
    // Room for every line there can be; only what is used is ever touched.
    t.entries = static_cast<Entry*>(pages((text.size() / 2 + 2) * sizeof(Entry)));
    t.resize(kSample * 2);

    struct Pending {
        const char* p;
        uint32_t n;
        uint64_t h;
    };
    Pending ring[kAhead] = {};
    const char* p = text.data();
    const char* const end = p + text.size();
    auto next = [&](Pending& it) {
        if (p == end) return false;
        uint64_t h;
        const char* q = core::scanLine(p, end, h);
        it = {p, uint32_t(q - p), h};
        __builtin_prefetch(t.slots + t.slotOf(it.h));
        p = q == end ? end : (*q == '\r' && q + 1 < end && q[1] == '\n') ? q + 2 : q + 1;
        return true;
    };
    size_t pending = 0;
    while (pending < kAhead && next(ring[pending])) ++pending;
    Outcome o;
    size_t at = 0, atHalf = 0;
    while (pending) {
        if (t.capacity > (1 << 16)) {
            const uint64_t v = t.slots[t.slotOf(ring[(at + kAhead / 2) % kAhead].h)];
            if (v) __builtin_prefetch(t.entries + uint32_t(v) - 1);
            const Pending& near = ring[(at + kAhead / 4) % kAhead];
            const uint64_t w = t.slots[t.slotOf(near.h)];
            if (w && (w >> 32) == (near.h >> 32))
                __builtin_prefetch(t.entries[uint32_t(w) - 1].data);
        }
        const Pending it = ring[at];
        if (!next(ring[at])) --pending;
        at = (at + 1) % kAhead;
        if (o.lines == kSample / 2) atHalf = t.size;
        if (o.lines == kSample) {
            // Lines to come, from the bytes left and the lines' mean length so far.
            const double rate = double(t.size - atHalf) / double(kSample / 2);
            const double left = double(end - p) * double(kSample) / double(p - text.data());
            const size_t wanted = size_t((double(t.size) + rate * left) * 5 / 3) + 16;
            if (wanted > t.capacity) t.resize(wanted);
        }
        ++o.lines;
        // Only a new line can be the longest, and only when it has more bytes than the
        // longest has characters.
        if (t.add(it.p, it.n, it.h) && it.n > o.longest)
            o.longest =
                std::max(o.longest, core::characterCount({it.p, it.n}, core::Encoding::Utf8));
    }
    o.distinct = t.size;
    for (size_t i = 0; i < t.size; ++i) o.repeated += t.entries[i].count > 1;
    return o;
}

std::string readFile(const char* name) {
    const int fd = open(name, O_RDONLY);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        std::perror(name);
        std::exit(1);
    }
    std::string bytes(size_t(st.st_size), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n <= 0) break;
        got += size_t(n);
    }
    close(fd);
    bytes.resize(got);
    return bytes;
}

long peakKb() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_kernel FILE [--utf8] [--huge|--no-huge]\n");
        return 2;
    }
    bool utf8List = false;
    std::string pageMode;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--utf8")
            utf8List = true;
        else
            pageMode = arg;
    }
    if (pageMode.empty()) {
        // Both ways, each in a fresh process; the faster one is the floor.
        std::string best;
        double bestCpu = 1e300;
        for (const char* flag : {"--huge", "--no-huge"}) {
            const std::string command = std::string("'") + argv[0] + "' '" + argv[1] + "' " + flag +
                                        (utf8List ? " --utf8" : "");
            FILE* out = popen(command.c_str(), "r");
            char line[512] = {};
            if (!out || !std::fgets(line, sizeof line, out)) return 1;
            pclose(out);
            double cpu = 0;
            if (std::sscanf(line, "cpu %lf", &cpu) == 1 && cpu < bestCpu) {
                bestCpu = cpu;
                best = line;
            }
        }
        std::fputs(best.c_str(), stdout);
        return best.empty() ? 1 : 0;
    }
    g_huge = pageMode == "--huge";

    // The pane's text: UTF-8, every break CR LF.
    std::string utf8;
    {
        const std::string bytes = readFile(argv[1]);
        utf8.reserve(bytes.size() * 3 / 2);
        for (size_t i = 0; i < bytes.size(); ++i) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            if (c == '\r' || c == '\n') {
                utf8.append("\r\n");
                if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
            } else if (utf8List) {
                utf8.push_back(char(c));
            } else {
                utf8.append(core::cp1251::utf8Of(c));
            }
        }
    }
    auto* text = static_cast<char*>(pages(utf8.size() + 64));
    std::memcpy(text, utf8.data(), utf8.size());
    const size_t size = utf8.size();
    std::string().swap(utf8);

    const double cpu0 = cpuSeconds(), wall0 = wallSeconds();
    const long faults0 = faults();
    const Outcome o = run({text, size});
    const double cpu = cpuSeconds() - cpu0, wall = wallSeconds() - wall0;
    std::printf(
        "cpu %.3f wall %.3f faults %ld peak-kb %ld lines %zu distinct %zu repeated %zu "
        "longest %zu huge %d\n",
        cpu, wall, faults() - faults0, peakKb(), o.lines, o.distinct, o.repeated, o.longest,
        int(g_huge));
    return 0;
}
