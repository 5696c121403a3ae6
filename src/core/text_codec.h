// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/code_page.h"

namespace core {

// A file's bytes, handed over in pieces, turned into what a pane holds: every line break
// CR LF, in UTF-8 (a NUL is a character like any other). A CR LF split across two pieces stays
// one break. UTF-16 is held losslessly: a lone surrogate as its three-byte form, an odd final
// byte b as the form of utf8::kOddByte + b (see utf8::unitAt).
class TextDecoder {
public:
    explicit TextDecoder(Encoding encoding) : m_file(fileEncodingOf(encoding, false)) {}
    explicit TextDecoder(FileEncoding file) : m_file(file) {}

    // Room that decode needs for n bytes, and finish for what it held back.
    static constexpr size_t maxDecoded(size_t n) { return 3 * n + 4; }
    static constexpr size_t kFinishRoom = 8;
    // The most a whole UTF-16 file of n bytes decodes to, finish included: a unit takes three
    // bytes at most (a pair of surrogates four, a CR or LF two).
    static constexpr uint64_t maxDecodedUtf16(uint64_t n) { return n / 2 * 3 + kFinishRoom; }

    // Writes the pane's form of the bytes to `out` and returns its length.
    size_t decode(std::string_view bytes, char* out);
    // After the last piece: writes what was held back for the next one (the start of a UTF-16
    // unit, a high surrogate waiting for its pair) and returns its length.
    size_t finish(char* out);
    // The length that decode (and finish) would make of the bytes, without making it. Use one
    // decoder for measuring and another for decoding.
    uint64_t measure(std::string_view bytes);
    uint64_t measureFinish();

private:
    size_t decodeUtf8(std::string_view bytes, char* out);
    size_t decodeUtf16(std::string_view bytes, char* out);
    uint64_t measureUtf16(std::string_view bytes);
    void takeUnit(char16_t unit, char*& o);
    // A LF after a CR that ended the last piece was written with the CR: skipped.
    void skipPairedLf(const char*& p, const char* end);
    // At a CR or LF just taken: writes CR LF, taking the LF of a CR LF pair with it.
    void lineBreak(char c, const char*& p, const char* end, char*& o);

    FileEncoding m_file;
    bool m_afterCr = false;  // the last piece ended with a CR, already given as CR LF
    // UTF-16: the first byte of a unit that the piece cut, and a high surrogate waiting.
    bool m_hasOdd = false;
    unsigned char m_odd = 0;
    char16_t m_high = 0;
};

// Tells a list's file encoding from its bytes handed over in pieces, as
// utf8::detectFileEncoding does from all of them: a character cut at a piece's end is taken
// up with the next piece.
class EncodingDetector {
public:
    // `totalBytes`, the file's size when known, lets the answer come before the end: once the
    // stray bytes are too many for the rest of the file to make up for.
    explicit EncodingDetector(uint64_t totalBytes = UINT64_MAX) : m_total(totalBytes) {}

    // Returns false once the answer is known: at once for a file that opens with a byte-order
    // mark, as soon as it cannot be UTF-8 any more, else after the last piece.
    bool add(std::string_view bytes);
    // The answer, once the last piece is in.
    FileEncoding result() const;

private:
    bool tooManyStray() const;

    uint64_t m_total;
    uint64_t m_seen = 0;
    bool m_started = false;
    bool m_singleByte = false;  // told before the end
    FileEncoding m_marked = FileEncoding::SingleByte;
    utf8::Tally m_tally;
    std::string m_carry;  // the start of a character cut at the last piece's end
};

// A pane's UTF-8 in a file's encoding (the byte-order mark not included), produced piece by
// piece so no copy of the whole text is held. In Windows-1251, characters the code page lacks
// become '?'; in UTF-16, the lossless forms TextDecoder makes become what they stand for, and a
// byte that belongs to no character, which a UTF-16 file never gives, becomes U+FFFD.
class TextEncoder {
public:
    TextEncoder(std::string_view utf8, Encoding encoding)
        : TextEncoder(utf8, fileEncodingOf(encoding, false)) {}
    TextEncoder(std::string_view utf8, FileEncoding file) : m_text(utf8), m_file(file) {}

    // Bytes the whole text takes in the file.
    uint64_t size() const;
    // Fills `out` with the next bytes, at most `room` of them; returns how many, 0 at the end.
    size_t next(char* out, size_t room);

private:
    size_t nextUtf16(char* out, size_t room);

    std::string_view m_text;
    size_t m_at = 0;
    FileEncoding m_file;
    // UTF-16 bytes of a character that did not fit in the last room.
    char m_held[4] = {};
    size_t m_heldAt = 0, m_heldEnd = 0;
};

}  // namespace core
