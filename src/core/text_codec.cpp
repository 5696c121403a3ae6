// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/text_codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "core/byte_scan.h"
#include "core/code_page.h"
#include "core/filter_core.h"

namespace core {

namespace {

// What one file byte becomes in the pane. A length of 0 marks the bytes that need a decision
// of their own: CR, LF and NUL.
struct Piece {
    char bytes[3];
    uint8_t length;
};
static_assert(sizeof(Piece) == 4);

struct DecodeTable {
    std::array<Piece, 256> pieces{};
    std::array<uint8_t, 256> lengths{};  // with CR and LF as the two bytes they become
    // The bytes above 0x7F that take three bytes in the pane; the others there take two.
    std::array<uint8_t, 128> longSigns{};
    size_t longSignCount = 0;

    explicit DecodeTable(Encoding encoding) {
        for (int b = 0; b < 256; ++b) {
            Piece& p = pieces[size_t(b)];
            if (encoding == Encoding::SingleByte) {
                const std::string_view u = cp1251::utf8Of(static_cast<unsigned char>(b));
                std::memcpy(p.bytes, u.data(), u.size());
                p.length = uint8_t(u.size());
            } else {
                p.bytes[0] = char(b);
                p.length = 1;
            }
            if (b == '\r' || b == '\n' || b == 0) p.length = 0;
            lengths[size_t(b)] = b == '\r' || b == '\n' ? 2 : p.length;
            if (b >= 0x80 && p.length == 3) longSigns[longSignCount++] = uint8_t(b);
        }
    }
};

const DecodeTable& decodeTable(Encoding encoding) {
    static const DecodeTable singleByte(Encoding::SingleByte);
    static const DecodeTable utf8Table(Encoding::Utf8);
    return encoding == Encoding::SingleByte ? singleByte : utf8Table;
}

// Code-page byte of every code point below U+0800, the one- and two-byte UTF-8 forms.
struct EncodeTable {
    std::array<char, 0x800> bytes{};
    EncodeTable() {
        for (char32_t u = 0; u < 0x800; ++u) {
            const int b = cp1251::fromUnicode(u);
            bytes[u] = b < 0 ? '?' : char(b);
        }
    }
};

const EncodeTable& encodeTable() {
    static const EncodeTable table;
    return table;
}

// The code-page byte of one UTF-8 sequence of n bytes.
char codePageByte(const unsigned char* p, size_t n) {
    if (n == 2 && (p[0] & 0xE0) == 0xC0)
        return encodeTable().bytes[((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu)];
    if (n == 3 && (p[0] & 0xF0) == 0xE0) {
        const char32_t u = ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
        const int b = cp1251::fromUnicode(u);
        return b < 0 ? '?' : char(b);
    }
    return '?';
}

// Bytes of the UTF-8 character that the byte starts, 1 for a byte that starts none.
size_t leadLength(unsigned char c) {
    return c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 1;
}

bool anyHighByte(std::string_view bytes) {
    unsigned char all = 0;
    for (const unsigned char c : bytes) all |= c;
    return all & 0x80;
}

}  // namespace

void EncodingDetector::decide(Encoding encoding) {
    m_decided = true;
    m_result = encoding;
}

bool EncodingDetector::add(std::string_view bytes) {
    if (m_decided) return false;
    if (!m_started) {
        m_started = true;
        if (bytes.starts_with(utf8::kByteOrderMark)) {
            decide(Encoding::Utf8);
            return false;
        }
    }
    const size_t nul = bytes.find('\0');
    const bool ended = nul != std::string_view::npos;
    bytes = bytes.substr(0, nul);
    if (!m_carry.empty()) {
        const size_t length = leadLength(static_cast<unsigned char>(m_carry[0]));
        const size_t taken = std::min(length - m_carry.size(), bytes.size());
        m_carry.append(bytes.substr(0, taken));
        bytes.remove_prefix(taken);
        if (m_carry.size() < length) {
            if (ended) decide(Encoding::SingleByte);  // a character cut short by the NUL
            return !m_decided;
        }
        if (utf8::detectEncoding(m_carry) != Encoding::Utf8) {
            decide(Encoding::SingleByte);
            return false;
        }
        m_multiByte = true;
        m_carry.clear();
    }
    if (!ended) {
        // A character cut at the end waits for the rest of it.
        for (size_t back = 1; back <= std::min<size_t>(3, bytes.size()); ++back) {
            const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
            if (c < 0x80) break;
            if (c < 0xC0) continue;
            if (leadLength(c) > back) {
                m_carry.assign(bytes.substr(bytes.size() - back));
                bytes.remove_suffix(back);
            }
            break;
        }
    }
    // A mark past the start is a character (U+FEFF) like any other, and the whole-text test
    // would take it for the start of a UTF-8 file.
    while (bytes.starts_with(utf8::kByteOrderMark)) {
        bytes.remove_prefix(utf8::kByteOrderMark.size());
        m_multiByte = true;
    }
    if (anyHighByte(bytes)) {
        if (utf8::detectEncoding(bytes) != Encoding::Utf8) {
            decide(Encoding::SingleByte);
            return false;
        }
        m_multiByte = true;
    }
    if (ended) decide(m_multiByte ? Encoding::Utf8 : Encoding::SingleByte);
    return !m_decided;
}

Encoding EncodingDetector::result() const {
    if (m_decided) return m_result;
    // A character cut short by the end of the file is no UTF-8.
    return m_multiByte && m_carry.empty() ? Encoding::Utf8 : Encoding::SingleByte;
}

size_t TextDecoder::decode(std::string_view bytes, char* out) {
    if (m_ended) return 0;
    if (m_encoding == Encoding::Utf8) return decodeUtf8(bytes, out);
    const DecodeTable& table = decodeTable(m_encoding);
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    char* o = out;
    skipPairedLf(p, end);
    while (p < end) {
        const char c = *p++;
        const Piece& piece = table.pieces[static_cast<unsigned char>(c)];
        if (piece.length != 0) {
            std::memcpy(o, &piece, sizeof piece);
            o += piece.length;
            continue;
        }
        if (!lineBreak(c, p, end, o)) break;
    }
    return size_t(o - out);
}

void TextDecoder::skipPairedLf(const char*& p, const char* end) {
    if (m_afterCr && p < end) {
        m_afterCr = false;
        if (*p == '\n') ++p;
    }
}

bool TextDecoder::lineBreak(char c, const char*& p, const char* end, char*& o) {
    if (c == 0) {
        m_ended = true;
        return false;
    }
    *o++ = '\r';
    *o++ = '\n';
    if (c == '\r') {
        if (p == end)
            m_afterCr = true;
        else if (*p == '\n')
            ++p;
    }
    return true;
}

size_t TextDecoder::decodeUtf8(std::string_view bytes, char* out) {
    // The bytes stay as they are; only the line breaks become CR LF, in runs between them,
    // and a NUL ends the text.
    const size_t nul = bytes.find('\0');
    const char* p = bytes.data();
    const char* end = p + std::min(nul, bytes.size());
    char* o = out;
    skipPairedLf(p, end);
    while (p < end) {
        const char* lineEnd = findBreak(p, end);
        std::memcpy(o, p, size_t(lineEnd - p));
        o += lineEnd - p;
        if (lineEnd == end) break;
        p = lineEnd + 1;
        lineBreak(*lineEnd, p, end, o);
    }
    if (nul != std::string_view::npos) m_ended = true;
    return size_t(o - out);
}

uint64_t TextDecoder::measure(std::string_view bytes) {
    if (m_ended || bytes.empty()) return 0;
    if (const void* nul = std::memchr(bytes.data(), 0, bytes.size())) {
        bytes = bytes.substr(0, size_t(static_cast<const char*>(nul) - bytes.data()));
        m_ended = true;
    }
    const DecodeTable& table = decodeTable(m_encoding);
    const auto& lengths = table.lengths;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();
    uint64_t n = 0, pairs = 0;
    unsigned char previous = m_afterCr ? '\r' : 0;
    // CR and LF are counted as two bytes each; together they make only two.
    auto byByte = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            const unsigned char c = p[i];
            n += lengths[c];
            pairs += unsigned(previous == '\r') & unsigned(c == '\n');
            previous = c;
        }
    };
    size_t i = 0;
    // Sixteen bytes at a time: a byte above 0x7F takes two bytes in the pane, or three for
    // the code page's few signs that need them; CR and LF take two each.
    const bool singleByte = m_encoding == Encoding::SingleByte;
    for (; i + 16 <= size; i += 16) {
        const Block v = Block::load(reinterpret_cast<const char*>(p + i));
        const unsigned crs = v.equal('\r'), lfs = v.equal('\n');
        n += 16 + bitCount16(crs) + bitCount16(lfs);
        if (singleByte) {
            n += bitCount16(v.high());
            // The signs all lie below the letters (0xC0 and up).
            if (v.below(static_cast<signed char>(0xC0)) != 0) {
                unsigned longOnes = 0;
                for (size_t k = 0; k < table.longSignCount; ++k)
                    longOnes |= v.equal(char(table.longSigns[k]));
                n += bitCount16(longOnes);
            }
        }
        pairs += bitCount16(crs & (lfs >> 1)) + ((lfs & 1u) & unsigned(previous == '\r'));
        previous = p[i + 15];
    }
    byByte(i, size);
    if (size) m_afterCr = previous == '\r';
    return n - 2 * pairs;
}

uint64_t TextEncoder::size() const {
    if (m_encoding == Encoding::Utf8) return m_text.size();
    // One code-page byte per character.
    return utf8Characters(m_text);
}

size_t TextEncoder::next(char* out, size_t room) {
    const size_t left = m_text.size() - m_at;
    if (m_encoding == Encoding::Utf8) {
        const size_t n = std::min(room, left);
        // An empty pane's text may have no storage at all.
        if (n) std::memcpy(out, m_text.data() + m_at, n);
        m_at += n;
        return n;
    }
    const auto& twoBytes = encodeTable().bytes;
    const auto* begin = reinterpret_cast<const unsigned char*>(m_text.data());
    const auto* p = begin + m_at;
    const auto* end = begin + m_text.size();
    char* o = out;
    char* const oEnd = out + room;
    while (o < oEnd && p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            *o++ = char(c);
            ++p;
            continue;
        }
        // Cyrillic letters: two bytes.
        if ((c & 0xE0) == 0xC0 && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
            *o++ = twoBytes[((c & 0x1Fu) << 6) | (p[1] & 0x3Fu)];
            p += 2;
            continue;
        }
        // Three bytes or more: a few punctuation marks and signs.
        const auto* q = p + 1;
        while (q < end && (*q & 0xC0) == 0x80) ++q;
        *o++ = codePageByte(p, size_t(q - p));
        p = q;
    }
    m_at = size_t(p - begin);
    return size_t(o - out);
}

}  // namespace core
