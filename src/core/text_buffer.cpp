// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/text_buffer.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "core/byte_scan.h"
#include "core/system_memory.h"

namespace core {

namespace {

// Elements with a gap at the edit point: an edit costs the distance the gap moves, not the
// size. Logical index i is at i before the gap and at i + gap length after it.
template <typename T>
class GapArray {
public:
    uint64_t size() const { return m_size; }
    uint64_t gapStart() const { return m_gapStart; }
    uint64_t gapLength() const { return m_capacity - m_size; }
    T* raw() const { return reinterpret_cast<T*>(m_map.data()); }
    T* gapBegin() const { return raw() + m_gapStart; }

    T get(uint64_t i) const { return raw()[i < m_gapStart ? i : i + gapLength()]; }

    void moveGap(uint64_t to) {
        if (to == m_gapStart) return;
        if (m_gapStart == m_size && to < m_gapStart && shiftTail(to)) return;
        // Room at the end is only address space; carried into the text it would be written
        // to, so it is given back first, all but what typing needs.
        if (m_gapStart == m_size && gapLength() > kMovingGap) {
            m_map.shrink(size_t(m_size + kMovingGap) * sizeof(T));
            m_capacity = m_map.bytes() / sizeof(T);
        }
        const uint64_t gap = gapLength();
        if (gap && to < m_gapStart)
            std::memmove(raw() + to + gap, raw() + to, size_t(m_gapStart - to) * sizeof(T));
        else if (gap && to > m_gapStart)
            std::memmove(raw() + m_gapStart, raw() + m_gapStart + gap,
                         size_t(to - m_gapStart) * sizeof(T));
        m_gapStart = to;
    }

    // A gap of at least n, where it is.
    void reserveGap(uint64_t n) {
        if (gapLength() >= n) return;
        constexpr uint64_t kMinGrowth = (uint64_t(1) << 16) / sizeof(T);
        constexpr uint64_t kMaxGrowth = (uint64_t(1) << 28) / sizeof(T);
        const uint64_t tail = m_size - m_gapStart;
        if (n > UINT64_MAX / 2 / sizeof(T) - m_size) throw std::bad_alloc();
        const uint64_t need = m_size + n;
        // At the end, room grows by half, which costs address space only; inside the text the
        // gap is written to, so it stays small. Room for a moving gap is always left past the
        // end: the first key near the end of a list just opened had to move the whole block
        // when something lay right after it.
        const uint64_t capacity =
            tail ? need + kMovingGap
                 : std::max(need + kMovingGap,
                            m_capacity + std::clamp(m_capacity / 2, kMinGrowth, kMaxGrowth));
        if (capacity > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        const uint64_t oldCapacity = m_capacity;
        m_map.grow(size_t(capacity) * sizeof(T));
        m_capacity = m_map.bytes() / sizeof(T);
        if (tail) {
            std::memmove(raw() + m_capacity - tail, raw() + oldCapacity - tail,
                         size_t(tail) * sizeof(T));
            // Only the tail's old copy: the front of the gap may hold elements being written
            // (the breaks of a paste, found as the gap grows).
            discard(oldCapacity - tail, std::min(oldCapacity, m_capacity - tail));
        }
    }

    void makeRoom(uint64_t at, uint64_t n) {
        // Leaving the end, the gap takes room for some typing along, so the next key does not
        // move the rest of the text again.
        // A shift of the pages brings its own, and growing first could move the whole block.
        if (at != m_gapStart && m_gapStart == m_size && gapLength() < kMovingGap &&
            !(at < m_gapStart && shiftTail(at))) {
            m_map.grow(size_t(m_size + kMovingGap) * sizeof(T));
            m_capacity = m_map.bytes() / sizeof(T);
        }
        moveGap(at);
        reserveGap(n);
    }

    // The first n elements of the gap, written by the caller, join the array.
    void commitGap(uint64_t n) {
        m_gapStart += n;
        m_size += n;
    }

    void erase(uint64_t from, uint64_t to) {
        if (from == to) return;
        // Whichever end of the range is nearer the gap moves it the least.
        const uint64_t toFrom = from > m_gapStart ? from - m_gapStart : m_gapStart - from;
        const uint64_t toTo = to > m_gapStart ? to - m_gapStart : m_gapStart - to;
        const uint64_t n = to - from;
        // Where the erased elements lay, now part of the gap: its pages go back if many.
        uint64_t dropFrom;
        if (toFrom <= toTo) {
            moveGap(from);
            dropFrom = m_gapStart + gapLength();
        } else {
            moveGap(to);
            m_gapStart = from;
            dropFrom = from;
        }
        m_size -= n;
        discard(dropFrom, dropFrom + n);
    }

    void clear() {
        m_map.release();
        m_size = m_gapStart = m_capacity = 0;
    }

    // The pages of a gap at the end go back: a huge page the last elements end in no longer
    // holds two megabytes for them. Written again, they fault in anew.
    void trim() {
        if (m_gapStart == m_size) m_map.discard(size_t(m_size) * sizeof(T), m_map.bytes());
    }

    // Faults the first n elements of the gap in at once.
    void populateGap(uint64_t n) {
        m_map.prefault(size_t(m_gapStart) * sizeof(T), size_t(m_gapStart + n) * sizeof(T));
    }

private:
    // The first move of a gap at the end far into a big text (the first key in a list just
    // opened): the pages after `to` move up by a few megabytes, or near the top the block
    // begins that much earlier, instead of every byte being copied. Only the bytes between
    // `to` and the nearest page or step are copied. False when the text is too short for it to
    // pay or the block cannot do it.
    bool shiftTail(uint64_t to) {
        constexpr size_t kStep = PageBlock::kShiftStep, kShift = 4 * kStep;
        const size_t toBytes = size_t(to) * sizeof(T), sizeBytes = size_t(m_size) * sizeof(T);
        if (sizeBytes - toBytes < 2 * kShift) return false;
        // Near the top, room mapped in front of the block takes the few bytes before `to`,
        // and no page moves.
        if (toBytes < kStep && m_map.growFront(kShift)) {
            char* base = static_cast<char*>(m_map.data());
            m_map.prefault(0, toBytes);
            std::memmove(base, base + kShift, toBytes);
            m_gapStart = to;
            m_capacity = m_size + kShift / sizeof(T);
            return true;
        }
        // Split at the page after `to`: copying up to the next 2 MiB step instead cost more
        // than the moves themselves.
        constexpr size_t kPage = 4096;
        const size_t from = (toBytes + kPage - 1) / kPage * kPage;
        const size_t end = (sizeBytes + kStep - 1) / kStep * kStep;
        if (end > SIZE_MAX - kShift) return false;
        if (!m_map.shiftPages(from, end, kShift)) return false;
        char* base = static_cast<char*>(m_map.data());
        std::memmove(base + toBytes + kShift, base + toBytes, from - toBytes);
        m_gapStart = to;
        // The gap is exactly the shift.
        m_capacity = m_size + kShift / sizeof(T);
        return true;
    }

    // Gives the pages of [from, to) back, where they are many enough to be worth a call.
    void discard(uint64_t from, uint64_t to) {
        constexpr uint64_t kDiscardAtLeast = (uint64_t(1) << 18) / sizeof(T);
        if (to - from >= kDiscardAtLeast)
            m_map.discard(size_t(from) * sizeof(T), size_t(to) * sizeof(T));
    }

    // The most of a gap carried along inside the text.
    static constexpr uint64_t kMovingGap = (uint64_t(1) << 18) / sizeof(T);

    PageBlock m_map;
    uint64_t m_size = 0, m_gapStart = 0, m_capacity = 0;
};

// Where each LF of `n` bytes at `p` is, as the start of the line after it (`base` + offset + 1),
// written at the front of `out`'s gap, which grows as needed. Returns how many.
template <typename T>
uint64_t scanBreaks(const char* p, size_t n, uint64_t base, GapArray<T>& out) {
    ++base;
    size_t i = 0;
    T* w = out.gapBegin();
    T* end = w + out.gapLength();
    // Room for a block's breaks at most, made before the block.
    const auto room = [&] {
        if (end - w >= 16) return;
        const uint64_t written = uint64_t(w - out.gapBegin());
        out.reserveGap(written + 16);
        w = out.gapBegin() + written;
        end = out.gapBegin() + out.gapLength();
    };
    if constexpr (Block::kVector) {
        for (; i + 16 <= n; i += 16) {
            room();
            unsigned found = Block::load(p + i).equal('\n');
            // The first two are written whether there or not, as a list has one or two breaks
            // in most blocks: a loop on their number would be mispredicted half the time.
            const unsigned count = bitCount16(found);
            w[0] = T(base + i + unsigned(std::countr_zero(found | 0x10000)));
            found &= found - 1;
            w[1] = T(base + i + unsigned(std::countr_zero(found | 0x10000)));
            found &= found - 1;
            for (T* more = w + 2; found; found &= found - 1)
                *more++ = T(base + i + unsigned(std::countr_zero(found)));
            w += count;
        }
    }
    for (; i < n; ++i) {
        if (p[i] != '\n') continue;
        room();
        *w++ = T(base + i);
    }
    return uint64_t(w - out.gapBegin());
}

// The starts of lines 1.. (the position after each LF). An edit shifts every start after it;
// that shift is kept as one pending step (entries from m_stepFrom on lack m_step) and applied
// only as far as later edits need, so typing at one place costs nothing per line. Sums wrap
// modulo the width, which is exact as long as every position fits it.
template <typename T>
class LineStarts {
public:
    uint64_t count() const { return m_starts.size(); }

    uint64_t get(uint64_t k) const {
        T v = m_starts.get(k);
        if (k >= m_stepFrom) v = T(v + m_step);
        return v;
    }

    // How many starts lie at or before pos: the line that holds pos.
    uint64_t countUpTo(uint64_t pos) const {
        // At the end, where appending and typing at the end ask.
        if (count() == 0 || get(count() - 1) <= pos) return count();
        uint64_t lo = 0, hi = count() - 1;
        while (lo < hi) {
            const uint64_t mid = lo + (hi - lo) / 2;
            if (get(mid) <= pos)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

    // `n` bytes at `p` are about to sit at pos (the text is not changed yet). On an exception
    // nothing has changed.
    void insert(uint64_t pos, const char* p, size_t n) {
        const uint64_t k = countUpTo(pos);
        uint64_t added = 0;
        // Most typing has no break, and then the index's gap stays where it is.
        if (std::memchr(p, '\n', n)) {
            // New starts go in as real values before the pending step.
            if (m_stepFrom < k) moveStep(k);
            m_starts.moveGap(k);
            added = scanBreaks(p, n, pos, m_starts);
            m_starts.commitGap(added);
            m_stepFrom += added;
        }
        shift(k + added, n);
    }

    // Room for n more starts at the end, faulted in at once: a whole text is to be indexed.
    void reserveAtEnd(uint64_t n) {
        m_starts.moveGap(count());
        m_starts.reserveGap(n);
        m_starts.populateGap(n);
    }

    // The same, for starts the caller writes there in any order (all later than the last
    // one), and then adds with commitAppended.
    T* appendRoom(uint64_t n) {
        if (m_stepFrom < count()) moveStep(count());
        reserveAtEnd(n);
        return m_starts.gapBegin();
    }
    void commitAppended(uint64_t n) {
        m_starts.commitGap(n);
        m_stepFrom += n;
        settle();
    }

    void erase(uint64_t from, uint64_t to) {
        const uint64_t k0 = countUpTo(from), k1 = countUpTo(to);
        if (m_stepFrom > k0) m_stepFrom = m_stepFrom >= k1 ? m_stepFrom - (k1 - k0) : k0;
        m_starts.erase(k0, k1);
        shift(k0, T(T(0) - T(to - from)));
    }

    void clear() {
        m_starts.clear();
        m_stepFrom = 0;
        m_step = 0;
    }

    // All of `other`'s starts, into an empty index.
    template <typename U>
    void assign(const LineStarts<U>& other) {
        clear();
        m_starts.reserveGap(other.count());
        T* w = m_starts.gapBegin();
        for (uint64_t k = 0; k < other.count(); ++k) w[k] = T(other.get(k));
        m_starts.commitGap(other.count());
        m_stepFrom = count();
    }

    uint64_t bytes() const { return count() * sizeof(T); }
    void trim() { m_starts.trim(); }

private:
    void shift(uint64_t from, T delta) {
        if (from >= count()) {
            settle();
            return;
        }
        moveStep(from);
        m_step = T(m_step + delta);
    }

    void settle() {
        if (m_stepFrom >= count()) {
            m_stepFrom = count();
            m_step = 0;
        }
    }

    // The pending step begins at k afterwards; values stay the same.
    void moveStep(uint64_t k) {
        settle();
        if (m_step == 0) {
            m_stepFrom = k;
        } else if (k > m_stepFrom) {
            add(m_stepFrom, k, m_step);
            m_stepFrom = k;
        } else if (k < m_stepFrom) {
            // Take the step back over the few entries before it, or finish it off.
            if (m_stepFrom - k <= count() - m_stepFrom) {
                add(k, m_stepFrom, T(T(0) - m_step));
            } else {
                add(m_stepFrom, count(), m_step);
                m_step = 0;
            }
            m_stepFrom = k;
        }
    }

    void add(uint64_t from, uint64_t to, T delta) {
        T* raw = m_starts.raw();
        const uint64_t gapStart = m_starts.gapStart(), gap = m_starts.gapLength();
        for (uint64_t i = from; i < std::min(to, gapStart); ++i) raw[i] = T(raw[i] + delta);
        for (uint64_t i = std::max(from, gapStart); i < to; ++i)
            raw[i + gap] = T(raw[i + gap] + delta);
    }

    GapArray<T> m_starts;
    uint64_t m_stepFrom = 0;
    T m_step = 0;
};

constexpr uint64_t kDefaultWideFrom = uint64_t(1) << 32;

}  // namespace

// Starts held in 32 bits while the text is shorter than m_wideFrom (4 GiB), half the memory;
// widened once to 64 bits when it grows past.
struct TextBuffer::Impl {
    GapArray<char> text;
    LineStarts<uint32_t> narrow;
    LineStarts<uint64_t> wide;
    bool isWide = false;
    uint64_t wideFrom = kDefaultWideFrom;

    template <class F>
    decltype(auto) index(F f) const {
        return isWide ? f(wide) : f(narrow);
    }
    template <class F>
    decltype(auto) index(F f) {
        return isWide ? f(wide) : f(narrow);
    }

    // Before the text reaches `size` bytes.
    void prepareFor(uint64_t size) {
        if (isWide || size < wideFrom) return;
        // Copied out of the narrow starts (positions below 4 GiB) to the wide ones.
        wide.assign(narrow);
        narrow.clear();
        isWide = true;
    }
};

TextBuffer::TextBuffer() : TextBuffer(kDefaultWideFrom) {}

TextBuffer::TextBuffer(uint64_t wideIndexFrom) : m_impl(new Impl) {
    m_impl->wideFrom = std::min(wideIndexFrom, kDefaultWideFrom);
    m_impl->isWide = m_impl->wideFrom == 0;
}

TextBuffer::~TextBuffer() {
    delete m_impl;
}

uint64_t TextBuffer::size() const {
    return m_impl->text.size();
}

char TextBuffer::at(uint64_t pos) const {
    assert(pos < size());
    return m_impl->text.get(pos);
}

uint64_t TextBuffer::lineCount() const {
    return m_impl->index([](const auto& starts) { return starts.count(); }) + 1;
}

uint64_t TextBuffer::lineStart(uint64_t line) const {
    if (line == 0) return 0;
    return m_impl->index([&](const auto& starts) -> uint64_t {
        return line <= starts.count() ? uint64_t(starts.get(line - 1)) : size();
    });
}

void TextBuffer::lineStarts(uint64_t first, uint64_t n, uint64_t* out) const {
    assert(first + n <= lineCount());
    if (n == 0) return;
    if (first == 0) {
        *out++ = 0;
        ++first;
        --n;
    }
    m_impl->index([&](const auto& starts) {
        for (uint64_t k = first - 1; k < first - 1 + n; ++k) *out++ = uint64_t(starts.get(k));
    });
}

void TextBuffer::lineLengths(uint64_t first, uint64_t n, uint64_t* out) const {
    assert(first + n <= lineCount());
    if (n == 0) return;
    const GapArray<char>& text = m_impl->text;
    const uint64_t breaks = lineCount() - 1;
    uint64_t start = lineStart(first);
    m_impl->index([&](const auto& starts) {
        for (uint64_t line = first; line < first + n; ++line) {
            if (line == breaks) {
                *out++ = size() - start;
                break;
            }
            const uint64_t next = uint64_t(starts.get(line)), lf = next - 1;
            *out++ = lf - start - (lf > start && text.get(lf - 1) == '\r');
            start = next;
        }
    });
}

uint64_t TextBuffer::lineEnd(uint64_t line) const {
    if (line + 1 >= lineCount()) return size();
    const uint64_t start = lineStart(line), lf = lineStart(line + 1) - 1;
    return lf > start && m_impl->text.get(lf - 1) == '\r' ? lf - 1 : lf;
}

uint64_t TextBuffer::lineOf(uint64_t pos) const {
    if (pos >= size()) return lineCount() - 1;
    return m_impl->index([&](const auto& starts) { return starts.countUpTo(pos); });
}

uint64_t TextBuffer::indexBytes() const {
    return m_impl->index([](const auto& starts) { return starts.bytes(); });
}

void TextBuffer::copy(uint64_t from, uint64_t to, char* out) const {
    assert(from <= to && to <= size());
    const GapArray<char>& text = m_impl->text;
    const char* raw = text.raw();
    const uint64_t gapStart = text.gapStart(), gap = text.gapLength();
    if (from < gapStart) {
        const uint64_t before = std::min(to, gapStart);
        std::memcpy(out, raw + from, size_t(before - from));
        out += before - from;
        from = before;
    }
    if (from < to) std::memcpy(out, raw + from + gap, size_t(to - from));
}

std::string TextBuffer::text(uint64_t from, uint64_t to) const {
    std::string out(size_t(to - from), '\0');
    copy(from, to, out.data());
    return out;
}

std::string_view TextBuffer::range(uint64_t from, uint64_t to) const {
    assert(from <= to && to <= size());
    GapArray<char>& text = m_impl->text;
    if (from == to) return {};
    const uint64_t gapStart = text.gapStart();
    if (from < gapStart && to > gapStart) {
        // Out of the way by the shorter move.
        text.moveGap(gapStart - from <= to - gapStart ? from : to);
    }
    const uint64_t at = from < text.gapStart() ? from : from + text.gapLength();
    return std::string_view(text.raw() + at, size_t(to - from));
}

void TextBuffer::insert(uint64_t pos, std::string_view bytes) {
    assert(pos <= size());
    if (bytes.empty()) return;
    Impl& d = *m_impl;
    if (bytes.size() > UINT64_MAX - size()) throw std::bad_alloc();
    d.prepareFor(size() + bytes.size());
    d.text.makeRoom(pos, bytes.size());
    // Copied into the gap first, indexed from there, and only then part of the text, so a
    // failure on the way leaves the text as it was.
    char* room = d.text.gapBegin();
    std::memcpy(room, bytes.data(), bytes.size());
    d.index([&](auto& starts) { starts.insert(pos, room, bytes.size()); });
    d.text.commitGap(bytes.size());
}

void TextBuffer::erase(uint64_t from, uint64_t to) {
    assert(from <= to && to <= size());
    if (from == to) return;
    m_impl->index([&](auto& starts) { starts.erase(from, to); });
    m_impl->text.erase(from, to);
}

void TextBuffer::clear() {
    Impl& d = *m_impl;
    d.text.clear();
    d.narrow.clear();
    d.wide.clear();
    d.isWide = d.wideFrom == 0;
}

void TextBuffer::reserve(uint64_t bytes) {
    Impl& d = *m_impl;
    if (bytes > UINT64_MAX - size()) throw std::bad_alloc();
    d.prepareFor(size() + bytes);
    d.text.makeRoom(size(), bytes);
}

void TextBuffer::append(std::string_view bytes) {
    insert(size(), bytes);
}

char* TextBuffer::appendRoom(size_t n) {
    reserve(n);
    // It is about to be written whole: one call faults its pages in rather than one fault each.
    m_impl->text.populateGap(n);
    return m_impl->text.gapBegin();
}

void TextBuffer::commit(size_t written) {
    Impl& d = *m_impl;
    assert(d.text.gapStart() == size() && written <= d.text.gapLength());
    if (written == 0) return;
    d.prepareFor(size() + written);
    const char* room = d.text.gapBegin();
    d.index([&](auto& starts) { starts.insert(size(), room, written); });
    d.text.commitGap(written);
}

void TextBuffer::commitWithCrLf(size_t written) {
    Impl& d = *m_impl;
    assert(d.text.gapStart() == size() && written <= d.text.gapLength());
    const BreakCounts breaks = countBreaks({d.text.gapBegin(), written});
    const uint64_t growth = breaks.growth();
    if (growth == 0) {
        d.prepareFor(size() + written);
        d.index([&](auto& starts) { starts.reserveAtEnd(breaks.lineFeeds); });
        return commit(written);
    }
    if (growth > SIZE_MAX - written) throw std::bad_alloc();
    // At the end, the gap grows with what it holds.
    d.text.reserveGap(written + growth);
    d.prepareFor(size() + written + growth);
    const uint64_t base = size();
    const uint64_t count = breaks.lineFeeds + breaks.loneCr;
    d.index([&](auto& starts) {
        using T = std::remove_reference_t<decltype(*starts.appendRoom(0))>;
        T* const room = starts.appendRoom(count);
        // The breaks are indexed as they are widened, from the last one: no second pass over
        // the text. The front the widening left as it was is indexed after it.
        T* back = room + count;
        char* const p = d.text.gapBegin();
        const size_t front =
            spreadBreaks(p, written, growth, [&](size_t at) { *--back = T(base + at); });
        T* w = room;
        for (const char* lf = p;
             (lf = static_cast<const char*>(std::memchr(lf, '\n', size_t(p + front - lf))));)
            *w++ = T(base + uint64_t(++lf - p));
        assert(w == back);
        starts.commitAppended(count);
    });
    d.text.commitGap(written + size_t(growth));
}

TextBuffer::LinesRoom TextBuffer::appendLinesRoom(size_t n, uint64_t breaks) {
    reserve(n);
    Impl& d = *m_impl;
    LinesRoom room{d.text.gapBegin(), size()};
    if (d.isWide)
        room.wideStarts = d.wide.appendRoom(breaks);
    else
        room.narrowStarts = d.narrow.appendRoom(breaks);
    return room;
}

void TextBuffer::commitLines(size_t n, uint64_t breaks) {
    Impl& d = *m_impl;
    assert(d.text.gapStart() == size() && n <= d.text.gapLength());
    d.index([&](auto& starts) { starts.commitAppended(breaks); });
    d.text.commitGap(n);
}

void TextBuffer::trim() {
    m_impl->text.trim();
    m_impl->index([](auto& starts) { starts.trim(); });
}

void TextBuffer::swap(TextBuffer& other) noexcept {
    std::swap(m_impl, other.m_impl);
}

}  // namespace core
