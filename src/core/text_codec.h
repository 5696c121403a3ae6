// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/code_page.h"

namespace core {

// A file's bytes, handed over in pieces, turned into what a pane holds: every line break
// CR LF, the text ended by its first NUL, in UTF-8. A CR LF split across two pieces stays one
// break.
class TextDecoder {
public:
    explicit TextDecoder(Encoding encoding) : m_encoding(encoding) {}

    // Room that decode needs for n bytes.
    static constexpr size_t maxDecoded(size_t n) { return 3 * n + 4; }

    // Writes the pane's form of the bytes to `out` and returns its length.
    size_t decode(std::string_view bytes, char* out);
    // The length that decode would make of the bytes, without making it. Use one decoder for
    // measuring and another for decoding.
    uint64_t measure(std::string_view bytes);
    // A NUL has ended the text; later bytes count for nothing.
    bool ended() const { return m_ended; }

private:
    size_t decodeUtf8(std::string_view bytes, char* out);
    // A LF after a CR that ended the last piece was written with the CR: skipped.
    void skipPairedLf(const char*& p, const char* end);
    // At a CR, LF or NUL just taken: writes CR LF for a break, taking the LF of a CR LF pair
    // with it; false at a NUL, which ends the text.
    bool lineBreak(char c, const char*& p, const char* end, char*& o);

    Encoding m_encoding;
    bool m_afterCr = false;  // the last piece ended with a CR, already given as CR LF
    bool m_ended = false;
};

// Tells a list's encoding from its bytes handed over in pieces, as utf8::detectEncoding does
// from all of them: a character cut at a piece's end is taken up with the next piece.
class EncodingDetector {
public:
    // Returns false once the answer is known (at a NUL, or at bytes that are no UTF-8).
    bool add(std::string_view bytes);
    // The answer, once the last piece is in.
    Encoding result() const;

private:
    void decide(Encoding encoding);

    bool m_started = false;
    bool m_decided = false;
    bool m_multiByte = false;
    Encoding m_result = Encoding::SingleByte;
    std::string m_carry;  // the start of a character cut at the last piece's end
};

// A pane's UTF-8 in a file's encoding, produced piece by piece so no copy of the whole text is
// held. Characters the encoding lacks become '?'.
class TextEncoder {
public:
    TextEncoder(std::string_view utf8, Encoding encoding) : m_text(utf8), m_encoding(encoding) {}

    // Bytes the whole text takes in the file.
    uint64_t size() const;
    // Fills `out` with the next bytes, at most `room` of them; returns how many, 0 at the end.
    size_t next(char* out, size_t room);

private:
    std::string_view m_text;
    size_t m_at = 0;
    Encoding m_encoding;
};

}  // namespace core
