// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>

// The core's only calls to the system: its memory. Everything else in the core is plain C++.
namespace core {

// The process's allocator policy, set once at start by each face of the program (and by the
// benchmarks, which measure what the program holds).
void applyMemoryPolicy();

// Bytes the system can still give without taking them from others (memory it counts as
// available, and free swap); UINT64_MAX where it does not tell.
uint64_t availableMemory();

// Asks for huge pages under a big allocation not yet written (one of its own, as every big
// one is): its first touch then faults 2 MiB at a time rather than 4 KiB.
void preferHugePages(const void* data, size_t bytes);

// Zero-filled memory straight from the system, for the big tables: pages are given back whole
// when freed, and growing moves pages instead of copying bytes.
class PageBlock {
public:
    PageBlock() = default;
    ~PageBlock();
    PageBlock(const PageBlock&) = delete;
    PageBlock& operator=(const PageBlock&) = delete;

    void* data() const { return m_data; }
    size_t bytes() const { return m_bytes; }
    void swap(PageBlock& other) noexcept;
    // Makes room for at least `bytes`, keeping the content; the rest reads as zero. Throws
    // std::bad_alloc.
    void grow(size_t bytes);
    // Gives the whole pages inside [from, to) back to the system; they read as zero afterwards.
    void discard(size_t from, size_t to);
    // Keeps the first `bytes` (rounded up to whole pages) and unmaps the rest.
    void shrink(size_t bytes);
    // Moves the bytes of [from, end) up by `by` by moving their pages, not copying them; the
    // block may move and then holds end + by bytes, [from, from + by) reading as zero, as does
    // what lay past the block's old size. end and by must be whole 2 MiB steps, from a whole
    // page (the huge page it splits moves as small ones), and the block must start on a step.
    // Returns false, with nothing changed, when these do not hold or the system has no room (the
    // caller then copies).
    bool shiftPages(size_t from, size_t end, size_t by);
    static constexpr size_t kShiftStep = size_t(2) << 20;
    // Maps `by` fresh bytes just before the block, which then begins there: its content moves
    // up by `by` without a page being touched. by must be whole 2 MiB steps. False, with
    // nothing changed, when that address space is taken.
    bool growFront(size_t by);
    // Faults the pages of [from, to) in with one call, for room about to be written whole.
    void prefault(size_t from, size_t to);
    void release();

private:
    void* m_data = nullptr;
    size_t m_bytes = 0;
};

}  // namespace core
