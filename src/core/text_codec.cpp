// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/text_codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <tmmintrin.h>
#endif

#include "core/byte_scan.h"
#include "core/code_page.h"
#include "core/filter_core.h"

namespace core {

namespace {

// What one file byte becomes in the pane. A length of 0 marks the bytes that need a decision
// of their own: CR and LF.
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
            if (b == '\r' || b == '\n') p.length = 0;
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

}  // namespace

bool EncodingDetector::tooManyStray() const {
    if (m_tally.invalid == 0 || m_total == UINT64_MAX) return false;
    // Each character yet to come takes two bytes at least; the stray bytes only grow.
    const uint64_t most =
        m_tally.multiByte + (m_total - std::min(m_total, m_seen) + m_carry.size()) / 2;
    return most < utf8::kFewest || most / utf8::kPerInvalid < m_tally.invalid;
}

bool EncodingDetector::add(std::string_view bytes) {
    if (bytes.empty()) return !m_singleByte && m_marked == FileEncoding::SingleByte;
    if (!m_started) {
        // The mark is looked for in the first piece, which holds it whole.
        m_started = true;
        m_marked = markedEncoding(bytes);
    }
    if (m_marked != FileEncoding::SingleByte || m_singleByte) return false;
    m_seen += bytes.size();
    if (!m_carry.empty()) {
        // The rest of the cut character lies within the next three bytes.
        const size_t before = m_carry.size();
        m_carry.append(bytes.substr(0, 3));
        const size_t taken = utf8::tally(m_carry, m_tally, false);
        if (taken < before) return true;  // a piece too short to finish it
        bytes.remove_prefix(taken - before);
        m_carry.clear();
    }
    m_carry.assign(bytes.substr(utf8::tally(bytes, m_tally, false)));
    m_singleByte = tooManyStray();
    return !m_singleByte;
}

FileEncoding EncodingDetector::result() const {
    if (m_marked != FileEncoding::SingleByte) return m_marked;
    if (m_singleByte) return FileEncoding::SingleByte;
    utf8::Tally counts = m_tally;
    // A character cut short by the end of the file is stray bytes.
    utf8::tally(m_carry, counts, true);
    return counts.isUtf8() ? FileEncoding::Utf8 : FileEncoding::SingleByte;
}

size_t TextDecoder::decode(std::string_view bytes, char* out) {
    switch (m_file) {
        case FileEncoding::Utf8:
        case FileEncoding::Utf8WithMark:
            return decodeUtf8(bytes, out);
        case FileEncoding::Utf16Le:
        case FileEncoding::Utf16Be:
            return decodeUtf16(bytes, out);
        case FileEncoding::SingleByte:
            break;
    }
    const DecodeTable& table = decodeTable(Encoding::SingleByte);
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
        lineBreak(c, p, end, o);
    }
    return size_t(o - out);
}

void TextDecoder::skipPairedLf(const char*& p, const char* end) {
    if (m_afterCr && p < end) {
        m_afterCr = false;
        if (*p == '\n') ++p;
    }
}

void TextDecoder::lineBreak(char c, const char*& p, const char* end, char*& o) {
    *o++ = '\r';
    *o++ = '\n';
    if (c == '\r') {
        if (p == end)
            m_afterCr = true;
        else if (*p == '\n')
            ++p;
    }
}

size_t TextDecoder::decodeUtf8(std::string_view bytes, char* out) {
    // The bytes stay as they are; only the line breaks become CR LF, in runs between them.
    const char* p = bytes.data();
    const char* end = p + bytes.size();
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
    return size_t(o - out);
}

void TextDecoder::takeUnit(char16_t unit, char*& o) {
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (m_high) {
        const char16_t high = std::exchange(m_high, 0);
        if (low) {
            o += utf8::put(o, 0x10000 + ((char32_t(high) - 0xD800) << 10) + (unit - 0xDC00));
            return;
        }
        o += utf8::put(o, high);  // a lone one keeps its three-byte form
    }
    const bool afterCr = std::exchange(m_afterCr, false);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        m_high = unit;
    } else if (unit == '\r' || unit == '\n') {
        if (unit == '\n' && afterCr) return;
        *o++ = '\r';
        *o++ = '\n';
        m_afterCr = unit == '\r';
    } else {
        o += utf8::put(o, unit);
    }
}

namespace {

// A unit that is neither a surrogate nor CR or LF, as UTF-8.
inline void putPlainUnit(char16_t u, char*& o) {
    if (u < 0x80) {
        *o++ = char(u);
    } else if (u < 0x800) {
        o[0] = char(0xC0 | (u >> 6));
        o[1] = char(0x80 | (u & 0x3F));
        o += 2;
    } else {
        o[0] = char(0xE0 | (u >> 12));
        o[1] = char(0x80 | ((u >> 6) & 0x3F));
        o[2] = char(0x80 | (u & 0x3F));
        o += 3;
    }
}

#if defined(__SSE2__)
// Eight units of one or two UTF-8 bytes each, as 16-bit pairs (an ASCII unit's byte first, a
// two-byte unit's lead and continuation), closed up by one shuffle. Bit i of the table's key is
// set where unit i takes two bytes.
struct ClosingUp {
    std::array<std::array<uint8_t, 16>, 256> order{};
    std::array<uint8_t, 256> length{};
    constexpr ClosingUp() {
        for (unsigned key = 0; key < 256; ++key) {
            unsigned n = 0;
            for (unsigned i = 0; i < 8; ++i) {
                order[key][n++] = uint8_t(2 * i);
                if (key >> i & 1) order[key][n++] = uint8_t(2 * i + 1);
            }
            for (unsigned k = n; k < 16; ++k) order[key][k] = 0x80;
            length[key] = uint8_t(n);
        }
    }
};
constexpr ClosingUp kClosingUp;

// One bit a unit, from a byte mask that has both bits of each unit alike.
inline unsigned unitBits(unsigned byteMask) {
    unsigned x = byteMask & 0x5555u;
    x = (x | x >> 1) & 0x3333u;
    x = (x | x >> 2) & 0x0F0Fu;
    return (x | x >> 4) & 0xFFu;
}

bool hasShuffle() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

// Writes all sixteen bytes of the shuffle; the caller counts only its units' bytes.
__attribute__((target("ssse3"))) void putClosedUp(__m128i pairs, unsigned twoByteUnits, char* o) {
    const __m128i order =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(kClosingUp.order[twoByteUnits].data()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(pairs, order));
}
#endif

// Decodes units from p on, eight at a time, while they need no state: no surrogate, and no CR
// at the end of the bytes (a CR LF, a lone CR and an LF become CR LF here). Returns where it
// stopped: at such a unit or fewer than eight units before the end.
template <bool kLittle>
const unsigned char* decodePlainUtf16(const unsigned char* p, const unsigned char* end, char*& o) {
    const auto unit = [](const unsigned char* at) {
        return char16_t(kLittle ? at[0] | at[1] << 8 : at[0] << 8 | at[1]);
    };
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi16('\r'), lf = _mm_set1_epi16('\n');
    const __m128i surrogateBits = _mm_set1_epi16(short(0xF800)),
                  surrogate = _mm_set1_epi16(short(0xD800));
    const __m128i aboveAscii = _mm_set1_epi16(short(0xFF80)), zero = _mm_setzero_si128();
    // Each unit as its lead and continuation byte, in this order in memory.
    const auto twoByteForms = [](__m128i v) {
        const __m128i lead = _mm_srli_epi16(v, 6);
        const __m128i continuation = _mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi16(0x3F)), 8);
        return _mm_or_si128(_mm_or_si128(lead, continuation), _mm_set1_epi16(short(0x80C0)));
    };
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if constexpr (!kLittle) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        const unsigned special = unsigned(_mm_movemask_epi8(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, cr), _mm_cmpeq_epi16(v, lf)),
                         _mm_cmpeq_epi16(_mm_and_si128(v, surrogateBits), surrogate))));
        const __m128i asciiUnits = _mm_cmpeq_epi16(_mm_and_si128(v, aboveAscii), zero);
        const unsigned ascii = unsigned(_mm_movemask_epi8(asciiUnits));
        // Two bytes in UTF-8 (Cyrillic, Greek, accented Latin): below 0x800, not ASCII.
        const unsigned twoByte =
            unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, surrogateBits), zero))) &
            ~ascii;
        // The units before the first that is a break or a surrogate go at once where they are
        // all of one length; the stores may write past them, into room the rest has anyway.
        const int plain = special ? std::countr_zero(special) / 2 : 8;
        const unsigned before = (1u << (2 * plain)) - 1;
        if ((ascii & before) == before) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(v, v));
            o += plain;
        } else if ((twoByte & before) == before) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), twoByteForms(v));
            o += 2 * plain;
        } else if (((ascii | twoByte) & before) == before && hasShuffle()) {
            // Both kinds mixed, as in Cyrillic words between spaces and digits.
            const __m128i pairs = _mm_or_si128(_mm_and_si128(asciiUnits, v),
                                               _mm_andnot_si128(asciiUnits, twoByteForms(v)));
            const unsigned twoByteUnits = unitBits(twoByte);
            putClosedUp(pairs, twoByteUnits, o);
            o += unsigned(plain) + bitCount16(twoByteUnits & ((1u << plain) - 1));
        } else {
            for (int k = 0; k < plain; ++k) putPlainUnit(unit(p + 2 * k), o);
        }
        p += 2 * plain;
        if (plain == 8) continue;
        // A break: CR LF, a lone CR or an LF is one CR LF. A CR that ends the bytes, and a
        // surrogate, are left to the caller.
        const char16_t u = unit(p);
        if (u != '\r' && u != '\n') return p;
        if (u == '\r' && end - p < 4) return p;
        *o++ = '\r';
        *o++ = '\n';
        p += u == '\r' && unit(p + 2) == '\n' ? 4 : 2;
    }
#else
    (void)unit;
    (void)end;
    (void)o;
#endif
    return p;
}

// What decoding the units from p on makes, added to n, without making it, while they need no
// state but a CR that went before: up to a surrogate or fewer than eight units before the end.
// `afterCr` is whether the unit before p was a CR, on the way in and out.
template <bool kLittle>
const unsigned char* measurePlainUtf16(const unsigned char* p, const unsigned char* end,
                                       uint64_t& n, bool& afterCr) {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi16('\r'), lf = _mm_set1_epi16('\n');
    const __m128i surrogateBits = _mm_set1_epi16(short(0xF800)),
                  surrogate = _mm_set1_epi16(short(0xD800));
    const __m128i aboveAscii = _mm_set1_epi16(short(0xFF80)), zero = _mm_setzero_si128();
    const auto mask = [](__m128i v) { return unsigned(_mm_movemask_epi8(v)); };
    for (; end - p >= 16; p += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if constexpr (!kLittle) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        const unsigned surrogates =
            mask(_mm_cmpeq_epi16(_mm_and_si128(v, surrogateBits), surrogate));
        // Each unit has two bits in the masks. A unit takes one byte, one more from 0x80 on,
        // and one more again from 0x800 on; a CR or a lone LF is CR LF, an LF after a CR
        // nothing.
        const unsigned plain = surrogates ? (1u << std::countr_zero(surrogates)) - 1 : 0xFFFF;
        const unsigned crs = mask(_mm_cmpeq_epi16(v, cr)) & plain;
        const unsigned lfs = mask(_mm_cmpeq_epi16(v, lf)) & plain;
        const unsigned pairedLfs = lfs & ((crs << 2) | (afterCr ? 3u : 0u)) & 0xFFFF;
        const unsigned second = ~mask(_mm_cmpeq_epi16(_mm_and_si128(v, aboveAscii), zero));
        const unsigned third = ~mask(_mm_cmpeq_epi16(_mm_and_si128(v, surrogateBits), zero));
        n += (bitCount16(plain) + bitCount16(second & plain) + bitCount16(third & plain) +
              bitCount16(crs) + bitCount16(lfs & ~pairedLfs) - bitCount16(pairedLfs)) /
             2;
        if (surrogates) {
            const int at = std::countr_zero(surrogates);
            if (at > 0) afterCr = (crs >> (at - 1)) & 1;
            return p + at;
        }
        afterCr = (crs >> 15) & 1;
    }
#else
    (void)end;
    (void)n;
    (void)afterCr;
#endif
    return p;
}

}  // namespace

size_t TextDecoder::decodeUtf16(std::string_view bytes, char* out) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    const bool little = m_file == FileEncoding::Utf16Le;
    auto unit = [little](unsigned char first, unsigned char second) {
        return char16_t(little ? first | second << 8 : first << 8 | second);
    };
    char* o = out;
    if (m_hasOdd && p < end) {
        m_hasOdd = false;
        takeUnit(unit(m_odd, *p++), o);
    }
    while (end - p >= 2) {
        // Runs of plain units go the fast way; the unit after a run, and any while a surrogate
        // or a CR waits for its pair, the careful one.
        if (!m_high && !m_afterCr) {
            p = little ? decodePlainUtf16<true>(p, end, o) : decodePlainUtf16<false>(p, end, o);
            if (end - p < 2) break;
        }
        takeUnit(unit(p[0], p[1]), o);
        p += 2;
    }
    if (p < end) {
        m_hasOdd = true;
        m_odd = *p;
    }
    return size_t(o - out);
}

// As decodeUtf16, counting instead of writing: runs without surrogates are counted eight
// units at a time, every other unit goes through the same steps as there.
uint64_t TextDecoder::measureUtf16(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    const bool little = m_file == FileEncoding::Utf16Le;
    auto unit = [little](unsigned char first, unsigned char second) {
        return char16_t(little ? first | second << 8 : first << 8 | second);
    };
    uint64_t n = 0;
    const auto take = [&](char16_t u) {
        char room[8];
        char* o = room;
        takeUnit(u, o);
        n += uint64_t(o - room);
    };
    if (m_hasOdd && p < end) {
        m_hasOdd = false;
        take(unit(m_odd, *p++));
    }
    while (end - p >= 2) {
        if (!m_high) {
            p = little ? measurePlainUtf16<true>(p, end, n, m_afterCr)
                       : measurePlainUtf16<false>(p, end, n, m_afterCr);
            if (end - p < 2) break;
        }
        take(unit(p[0], p[1]));
        p += 2;
    }
    if (p < end) {
        m_hasOdd = true;
        m_odd = *p;
    }
    return n;
}

size_t TextDecoder::finish(char* out) {
    char* o = out;
    if (m_high) o += utf8::put(o, std::exchange(m_high, 0));
    if (m_hasOdd) {
        m_hasOdd = false;
        o += utf8::put(o, utf8::kOddByte + m_odd);
    }
    return size_t(o - out);
}

uint64_t TextDecoder::measureFinish() {
    char out[kFinishRoom];
    return finish(out);
}

uint64_t TextDecoder::measure(std::string_view bytes) {
    if (bytes.empty()) return 0;
    if (isUtf16(m_file)) return measureUtf16(bytes);
    const Encoding encoding = paneEncoding(m_file);
    const DecodeTable& table = decodeTable(encoding);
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
    const bool singleByte = encoding == Encoding::SingleByte;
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

namespace {

// The UTF-16 form of one unit of a pane's UTF-8 (see utf8::unitAt); returns its length.
size_t utf16Of(utf8::Unit unit, bool little, char* o) {
    auto put = [&](char32_t u) {
        o[little ? 0 : 1] = char(u & 0xFF);
        o[little ? 1 : 0] = char(u >> 8);
        o += 2;
    };
    const char* const start = o;
    const char32_t c = unit.codePoint;
    if (c == utf8::kStray) {
        put(0xFFFD);
    } else if (c >= utf8::kOddByte) {
        *o++ = char(c - utf8::kOddByte);
    } else if (c >= 0x10000) {
        put(0xD800 + ((c - 0x10000) >> 10));
        put(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
        put(c);
    }
    return size_t(o - start);
}

}  // namespace

uint64_t TextEncoder::size() const {
    if (isUtf16(m_file)) {
        const auto* p = reinterpret_cast<const unsigned char*>(m_text.data());
        const auto* end = p + m_text.size();
        uint64_t n = 0;
        char out[4];
        while (p < end) {
            if (*p < 0x80) {
                n += 2;
                ++p;
                continue;
            }
            const utf8::Unit unit = utf8::unitAt(p, end);
            n += utf16Of(unit, true, out);
            p += unit.length;
        }
        return n;
    }
    if (m_file != FileEncoding::SingleByte) return m_text.size();
    // One code-page byte per character.
    return utf8Characters(m_text);
}

size_t TextEncoder::nextUtf16(char* out, size_t room) {
    const bool little = m_file == FileEncoding::Utf16Le;
    const auto* begin = reinterpret_cast<const unsigned char*>(m_text.data());
    const auto* p = begin + m_at;
    const auto* end = begin + m_text.size();
    char* o = out;
    char* const oEnd = out + room;
    while (o < oEnd) {
        if (m_heldAt < m_heldEnd) {
            *o++ = m_held[m_heldAt++];
            continue;
        }
        if (p == end) break;
        const utf8::Unit unit = utf8::unitAt(p, end);
        p += unit.length;
        if (oEnd - o >= 4) {
            o += utf16Of(unit, little, o);
        } else {
            m_heldAt = 0;
            m_heldEnd = utf16Of(unit, little, m_held);
        }
    }
    m_at = size_t(p - begin);
    return size_t(o - out);
}

size_t TextEncoder::next(char* out, size_t room) {
    if (isUtf16(m_file)) return nextUtf16(out, room);
    const size_t left = m_text.size() - m_at;
    if (m_file != FileEncoding::SingleByte) {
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
