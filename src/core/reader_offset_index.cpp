// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/reader_offset_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "core/char_walk.h"

namespace core {

namespace {

// UTF-16 units and line feeds of UTF-8 bytes, as the pane reads them (a byte of no well-formed
// sequence a character of its own, one past U+FFFF two units), eight ASCII bytes at a time.
uint64_t countChars(std::string_view bytes, uint64_t* lineFeeds) {
    constexpr uint64_t kHigh = 0x8080808080808080ULL, kLow = 0x7F7F7F7F7F7F7F7FULL;
    constexpr uint64_t kFeeds = 0x0A0A0A0A0A0A0A0AULL;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    uint64_t chars = 0, feeds = 0;
    while (p < end) {
        if (end - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            if ((w & kHigh) == 0) {
                // A byte equal to LF becomes zero; a zero byte is the one whose low seven bits
                // plus 0x7F stay below 0x80.
                const uint64_t x = w ^ kFeeds;
                feeds += uint64_t(std::popcount(~(((x & kLow) + kLow) | x) & kHigh));
                chars += 8;
                p += 8;
                continue;
            }
        }
        if (*p < 0x80) {
            feeds += *p == '\n';
            ++p;
        } else {
            const size_t n = utf8::sequenceLength(p, end);
            p += n ? n : 1;
            chars += n == 4;
        }
        ++chars;
    }
    if (lineFeeds) *lineFeeds = feeds;
    return chars;
}

}  // namespace

ReaderOffsetIndex::ReaderOffsetIndex(TextDocument& doc) : m_doc(doc) {
    m_doc.addListener(this);
}

ReaderOffsetIndex::~ReaderOffsetIndex() {
    m_doc.removeListener(this);
}

void ReaderOffsetIndex::edited(const TextDocument&, const EditNotice& notice) {
    if (notice.kind != EditNotice::Kind::Edit) {
        m_chunks.clear();
        m_built = false;
        m_stale = true;
        return;
    }
    if (!m_built) return;
    const uint64_t size = m_doc.size();
    if (m_chunks.empty()) {
        appendChunks(0, size, m_chunks);
        m_stale = true;
        return;
    }
    sums();
    const uint64_t pos = notice.pos.v, removed = notice.removed;
    size_t first = chunkOf(pos);
    // An edit at a chunk's start may join the character before it.
    if (first > 0 && pos == m_byteSum[first]) --first;
    size_t last = chunkOf(pos + removed);
    if (pos + removed == m_byteSum[last] && last > first) --last;
    const uint64_t start = m_byteSum[first];
    const uint64_t newEnd = m_byteSum[last + 1] - removed + notice.inserted;
    std::vector<Chunk> fresh;
    appendChunks(start, newEnd, fresh);
    m_chunks.erase(m_chunks.begin() + ptrdiff_t(first), m_chunks.begin() + ptrdiff_t(last + 1));
    m_chunks.insert(m_chunks.begin() + ptrdiff_t(first), fresh.begin(), fresh.end());
    m_stale = true;
}

void ReaderOffsetIndex::build() {
    if (m_built) return;
    m_chunks.clear();
    appendChunks(0, m_doc.size(), m_chunks);
    m_built = true;
    m_stale = true;
}

uint64_t ReaderOffsetIndex::count(uint64_t from, uint64_t to) const {
    m_scratch.resize(to - from);
    m_doc.buffer().copy(from, to, m_scratch.data());
    return countChars(m_scratch, nullptr);
}

void ReaderOffsetIndex::appendChunks(uint64_t from, uint64_t to, std::vector<Chunk>& out) const {
    const TextBuffer& buf = m_doc.buffer();
    while (from < to) {
        uint64_t end = std::min(to, from + kChunk);
        // A byte that continues a character never starts one.
        while (end < to && continuation(static_cast<unsigned char>(buf.at(end)))) ++end;
        Chunk chunk{end - from, 0, 0};
        m_scratch.resize(end - from);
        buf.copy(from, end, m_scratch.data());
        chunk.chars = countChars(m_scratch, &chunk.breaks);
        out.push_back(chunk);
        from = end;
    }
}

void ReaderOffsetIndex::sums() {
    if (!m_stale) return;
    const size_t n = m_chunks.size();
    m_byteSum.resize(n + 1);
    m_charSum.resize(n + 1);
    m_offsetSum.resize(n + 1);
    m_byteSum[0] = m_charSum[0] = m_offsetSum[0] = 0;
    for (size_t i = 0; i < n; ++i) {
        const Chunk& c = m_chunks[i];
        m_byteSum[i + 1] = m_byteSum[i] + c.bytes;
        m_charSum[i + 1] = m_charSum[i] + c.chars;
        m_offsetSum[i + 1] = m_offsetSum[i] + c.chars - c.breaks;
    }
    m_stale = false;
}

// The chunk holding `pos`; the last one for the end of the text.
size_t ReaderOffsetIndex::chunkOf(uint64_t pos) const {
    if (m_chunks.empty()) return 0;
    const auto k =
        size_t(std::upper_bound(m_byteSum.begin(), m_byteSum.end(), pos) - m_byteSum.begin());
    return std::min(k == 0 ? 0 : k - 1, m_chunks.size() - 1);
}

CharIndex ReaderOffsetIndex::charsBefore(BytePos at) {
    const uint64_t pos = std::min(at.v, m_doc.size());
    if (m_doc.encoding() == Encoding::SingleByte) return {pos};
    build();
    if (m_chunks.empty()) return {0};
    sums();
    const size_t k = chunkOf(pos);
    return {m_charSum[k] + count(m_byteSum[k], pos)};
}

CharIndex ReaderOffsetIndex::offsetOf(BytePos at) {
    const BytePos pos{std::min(at.v, m_doc.size())};
    // A break's CR and LF are two characters and one offset: less one for each line before.
    return {charsBefore(pos).v - m_doc.lineOf(pos).v};
}

BytePos ReaderOffsetIndex::positionOf(CharIndex offset) {
    const uint64_t target = offset.v;
    const TextBuffer& buf = m_doc.buffer();
    if (m_doc.encoding() == Encoding::SingleByte) {
        // The last line whose start's offset (its start less the lines before) is not past it.
        uint64_t lo = 0, hi = buf.lineCount() - 1;
        while (lo < hi) {
            const uint64_t mid = lo + (hi - lo + 1) / 2;
            if (buf.lineStart(mid) - mid <= target)
                lo = mid;
            else
                hi = mid - 1;
        }
        const uint64_t start = buf.lineStart(lo);
        return {std::min(start + (target - (start - lo)), buf.lineEnd(lo))};
    }
    build();
    if (m_chunks.empty()) return {0};
    sums();
    // Offsets never fall along the text: the last chunk that starts at or before the target,
    // then the last boundary in it whose offset is not past the target.
    size_t k = size_t(std::upper_bound(m_offsetSum.begin(), m_offsetSum.end() - 1, target) -
                      m_offsetSum.begin());
    k = k == 0 ? 0 : k - 1;
    const uint64_t end = m_byteSum[k + 1];
    uint64_t at = m_offsetSum[k], found = m_byteSum[k];
    bool past = false;
    forEachChar(buf, Encoding::Utf8, m_byteSum[k], end, [&](uint64_t pos, const Ch& ch) {
        if (at > target) {
            past = true;
            return false;
        }
        found = pos;
        at += ch.u == '\n' ? 0 : ch.u > 0xFFFF ? 2 : 1;
        return true;
    });
    if (!past && at <= target) found = end;
    return {found};
}

}  // namespace core
