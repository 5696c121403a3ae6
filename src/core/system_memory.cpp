// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/system_memory.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include <malloc.h>
#include <sys/mman.h>

namespace core {
namespace {

constexpr size_t kPageBytes = 4096;
constexpr size_t kHugePageBytes = size_t(2) << 20;
// Allocations of this size and more get a mapping of their own.
constexpr int kOwnMappingBytes = 4 << 20;

}  // namespace

void applyMemoryPolicy() {
    // The panes' text and line index are big buffers that grow by copying. A fixed threshold
    // keeps each of them in its own mapping, given back to the system when it is replaced;
    // glibc's moving threshold would leave the old copies in the heap, up to a tenth more
    // memory held after a command on millions of lines.
    mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
}

uint64_t availableMemory() {
    std::FILE* info = std::fopen("/proc/meminfo", "re");
    if (!info) return UINT64_MAX;
    uint64_t available = 0, swapFree = 0;
    bool told = false;
    char line[256];
    while (std::fgets(line, sizeof line, info)) {
        unsigned long long kb = 0;
        if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
            available = kb * 1024;
            told = true;
        } else if (std::sscanf(line, "SwapFree: %llu kB", &kb) == 1) {
            swapFree = kb * 1024;
        }
    }
    std::fclose(info);
    return told ? available + swapFree : UINT64_MAX;
}

PageBlock::~PageBlock() {
    release();
}

void PageBlock::swap(PageBlock& other) noexcept {
    std::swap(m_data, other.m_data);
    std::swap(m_bytes, other.m_bytes);
}

namespace {

// Fresh address space of `bytes` starting on a 2 MiB boundary, where huge pages can back it
// from its first byte. nullptr when there is none.
void* alignedSpace(size_t bytes) {
    if (bytes > SIZE_MAX - kHugePageBytes) return nullptr;
    const size_t mapped = bytes + kHugePageBytes;
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const auto at = reinterpret_cast<uintptr_t>(p);
    const uintptr_t aligned = (at + kHugePageBytes - 1) & ~uintptr_t(kHugePageBytes - 1);
    if (aligned > at) munmap(p, aligned - at);
    if (const size_t after = at + mapped - (aligned + bytes))
        munmap(reinterpret_cast<void*>(aligned + bytes), after);
    return reinterpret_cast<void*>(aligned);
}

}  // namespace

void preferHugePages(const void* data, size_t bytes) {
    const auto from = (uintptr_t(data) + kHugePageBytes - 1) & ~uintptr_t(kHugePageBytes - 1);
    const auto to = (uintptr_t(data) + bytes) & ~uintptr_t(kHugePageBytes - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

void PageBlock::grow(size_t bytes) {
    bytes = (bytes + kPageBytes - 1) / kPageBytes * kPageBytes;
    if (bytes <= m_bytes) return;
    void* p = MAP_FAILED;
    if (bytes < kHugePageBytes) {
        p = m_data ? mremap(m_data, m_bytes, bytes, MREMAP_MAYMOVE)
                   : mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    } else if (m_data && reinterpret_cast<uintptr_t>(m_data) % kHugePageBytes == 0 &&
               mremap(m_data, m_bytes, bytes, 0) != MAP_FAILED) {
        // Grown where it lies.
        p = m_data;
    } else if (void* space = alignedSpace(bytes)) {
        // A big table moves only to a 2 MiB boundary: at any other address its pages would
        // be small ones from then on (a text that grew past its file's size lost nine tenths
        // of its huge pages, and the filter over it a third of its speed).
        p = m_data ? mremap(m_data, m_bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, space) : space;
        // A block whose pages were shifted is several mappings, which the system may not
        // resize as one: its pages move at their size, or are copied, into the fresh space.
        if (p == MAP_FAILED &&
            mremap(m_data, m_bytes, m_bytes, MREMAP_MAYMOVE | MREMAP_FIXED, space) != MAP_FAILED) {
            p = space;
        } else if (p == MAP_FAILED) {
            madvise(space, bytes, MADV_HUGEPAGE);
            std::memcpy(space, m_data, m_bytes);
            munmap(m_data, m_bytes);
            p = space;
        }
    }
    if (p == MAP_FAILED) throw std::bad_alloc();
    // Huge pages for a big table: a fault and a TLB entry per 2 MiB instead of per 4 KiB; also
    // for one that grew big from small, as a text filled piece by piece does.
    if (bytes >= kHugePageBytes) madvise(p, bytes, MADV_HUGEPAGE);
    m_data = p;
    m_bytes = bytes;
}

void PageBlock::discard(size_t from, size_t to) {
    from = (from + kPageBytes - 1) / kPageBytes * kPageBytes;
    to = std::min(to, m_bytes) / kPageBytes * kPageBytes;
    if (to > from) madvise(static_cast<char*>(m_data) + from, to - from, MADV_DONTNEED);
}

void PageBlock::shrink(size_t bytes) {
    bytes = (bytes + kPageBytes - 1) / kPageBytes * kPageBytes;
    if (bytes >= m_bytes) return;
    if (bytes == 0) return release();
    if (mremap(m_data, m_bytes, bytes, 0) == MAP_FAILED) return;
    m_bytes = bytes;
}

bool PageBlock::shiftPages(size_t from, size_t end, size_t by) {
    char* base = static_cast<char*>(m_data);
    if (!base || reinterpret_cast<uintptr_t>(base) % kShiftStep || from % kPageBytes ||
        end % kShiftStep || by % kShiftStep || by == 0 || from >= std::min(end, m_bytes) ||
        end > SIZE_MAX - kHugePageBytes - by)
        return false;
    // Fresh space takes the front where it was and the rest `by` further on: two moves of
    // page tables whatever the size, where shifting in place took one per step and, when the
    // block could not grow where it lay, a move of the whole block before them.
    const size_t bytes = end + by;
    char* space = static_cast<char*>(alignedSpace(bytes));
    if (!space) return false;
    // Moved pages leave their old addresses free to any thread: nothing goes back there, and
    // only the old block's room past `end` is unmapped at the end.
    const int fixed = MREMAP_MAYMOVE | MREMAP_FIXED;
    const size_t tail = std::min(end, m_bytes) - from;
    if (mremap(base + from, tail, tail, fixed, space + from + by) == MAP_FAILED) {
        munmap(space, bytes);
        return false;
    }
    if (from && mremap(base, from, from, fixed, space) == MAP_FAILED) {
        // The front stays where it is and is copied instead.
        madvise(space, from, MADV_HUGEPAGE);
        std::memcpy(space, base, from);
        munmap(base, from);
    }
    if (m_bytes > from + tail) munmap(base + from + tail, m_bytes - from - tail);
    // The hole is left to small pages: typing writes a few bytes at a time into it, where a
    // huge page cost a 2 MiB fault, often with compaction, on the first key.
    m_data = space;
    m_bytes = bytes;
    return true;
}

bool PageBlock::growFront(size_t by) {
    char* base = static_cast<char*>(m_data);
    if (!base || by % kShiftStep || by == 0 || reinterpret_cast<uintptr_t>(base) < by) return false;
    // Small pages, as in a hole a shift leaves: typing writes there a little at a time.
    void* p = mmap(base - by, by, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED) return false;
    // An older system takes the address as a hint only.
    if (p != base - by) {
        munmap(p, by);
        return false;
    }
    m_data = p;
    m_bytes += by;
    return true;
}

void PageBlock::prefault(size_t from, size_t to) {
    from = from / kPageBytes * kPageBytes;
    to = std::min(to, m_bytes);
    // Older kernels lack it; the pages then fault in one by one as they are written.
    if (to > from) madvise(static_cast<char*>(m_data) + from, to - from, MADV_POPULATE_WRITE);
}

void PageBlock::release() {
    if (m_data) munmap(m_data, m_bytes);
    m_data = nullptr;
    m_bytes = 0;
}

}  // namespace core
