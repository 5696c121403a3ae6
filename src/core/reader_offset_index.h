// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/text_document.h"
#include "core/text_positions.h"

namespace core {

// The offsets a screen reader counts in: UTF-16 units, as a QString holds the text (a character
// past U+FFFF two of them), a CR LF break one. In a
// Windows-1251 text a byte is a character, so the line index gives them. A UTF-8 text is cut
// into chunks of about 16 KB at character boundaries, each knowing its bytes, characters and
// breaks; a position's offset is what the chunks before it hold plus a count inside its chunk,
// and an edit recounts only the chunks it touched. Built on the first question.
class ReaderOffsetIndex : public EditListener {
public:
    static constexpr uint64_t kChunk = 16 * 1024;

    explicit ReaderOffsetIndex(TextDocument& doc);
    ~ReaderOffsetIndex() override;
    ReaderOffsetIndex(const ReaderOffsetIndex&) = delete;
    ReaderOffsetIndex& operator=(const ReaderOffsetIndex&) = delete;

    // The offset of a character boundary.
    CharIndex offsetOf(BytePos pos);
    // The boundary at an offset (the text's end past the last).
    BytePos positionOf(CharIndex offset);
    // UTF-16 units before a character boundary, a CR LF two.
    CharIndex charsBefore(BytePos pos);

    void edited(const TextDocument& doc, const EditNotice& notice) override;

    // Chunks held, for tests.
    size_t chunks() const { return m_chunks.size(); }

private:
    struct Chunk {
        uint64_t bytes, chars, breaks;
    };
    void build();
    void sums();
    size_t chunkOf(uint64_t pos) const;
    void appendChunks(uint64_t from, uint64_t to, std::vector<Chunk>& out) const;
    uint64_t count(uint64_t from, uint64_t to) const;

    TextDocument& m_doc;
    std::vector<Chunk> m_chunks;
    // Sums of the chunks before each: bytes, characters, and offsets (characters less breaks).
    std::vector<uint64_t> m_byteSum, m_charSum, m_offsetSum;
    bool m_built = false, m_stale = true;
    // Bytes copied out for counting.
    mutable std::string m_scratch;
};

}  // namespace core
