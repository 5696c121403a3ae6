// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/text_document.h"

#include <algorithm>
#include <new>

#include "core/byte_scan.h"
#include "core/char_walk.h"
#include "core/errors.h"
#include "core/grapheme_clusters.h"

namespace core {

namespace {

// Keeps a text as bytes in one encoding and brings the undo history, the places and the listeners
// along when it changes. A change of a range runs through edit, a change of the whole text through
// wholeChange, and undo and redo replay their steps through the same two. Stepping is built in
// layers: charAt decodes one character, nextChar and prevChar move by its length, and clusters and
// words build on those. Decoding goes by m_encoding, so new bytes and their encoding must be set
// together, between the listeners' two calls.
[[noreturn]] void outOfMemory() {
    throw EInvalidOperation("Text exceeds memo capacity");
}

// A cluster longer than this many bytes is stepped in pieces; the longest emoji sequences are
// some 40 bytes.
constexpr uint64_t kClusterWindow = 128;

// Plain char may be signed, and then a byte of 0x80 or more would compare as negative; tests
// against 0x80 need this cast.
unsigned char byte(char c) {
    return static_cast<unsigned char>(c);
}

bool isAsciiAlnum(char32_t u) {
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

}  // namespace

// Slots 0 and 1 are the anchor and the caret, marked used from the start so that addPlace never
// hands them out.
TextDocument::TextDocument() {
    m_places.assign(2, BytePos{});
    m_placeUsed.assign(2, true);
}

// --- Places and listeners ---

TextDocument::PlaceId TextDocument::addPlace(BytePos pos) {
    // A released slot is taken again before the list grows. Ids are indexes, so slots are never
    // erased or moved: that would make the ids others hold point elsewhere.
    for (PlaceId id = 0; id < m_places.size(); ++id) {
        if (!m_placeUsed[id]) {
            m_placeUsed[id] = true;
            m_places[id] = snap(pos);
            return id;
        }
    }
    m_places.push_back(snap(pos));
    m_placeUsed.push_back(true);
    return m_places.size() - 1;
}

void TextDocument::removePlace(PlaceId id) {
    // The anchor and the caret cannot be released, and an unknown id is ignored. A released id may
    // soon belong to another caller.
    if (id > kCaret && id < m_places.size()) m_placeUsed[id] = false;
}

BytePos TextDocument::snap(BytePos pos) const {
    uint64_t p = std::min(pos.v, m_buf.size());
    // Never inside a character, nor between CR and LF.
    if (p > 0 && p < m_buf.size()) {
        // One step back and one forward shows whether p splits a step. With CR at 4 and LF at 5, p
        // = 5 gives q = 4, whose next stop is 6, past p, so p becomes 4.
        const uint64_t q = prevChar({p}).v;
        if (nextChar({q}).v > p) p = q;
    }
    return {p};
}

void TextDocument::addListener(EditListener* listener) {
    m_listeners.push_back(listener);
}

void TextDocument::removeListener(EditListener* listener) {
    std::erase(m_listeners, listener);
}

// --- Whole texts and encodings ---

template <class Change>
void TextDocument::wholeChange(EditNotice::Kind kind, Change change) {
    // Only the kind is filled in: position and counts stay zero, so a listener must look at the
    // kind before it uses them.
    EditNotice notice;
    notice.kind = kind;
    for (EditListener* l : m_listeners) l->beforeEdit(*this, notice);
    change();
    for (EditListener* l : m_listeners) l->edited(*this, notice);
}

void TextDocument::swapText(TextBuffer& text) {
    wholeChange(EditNotice::Kind::NewText, [&] {
        // The caller's buffer is left holding the old text. The history goes because its steps are
        // offsets and bytes of that text.
        m_buf.swap(text);
        std::fill(m_places.begin(), m_places.end(), BytePos{});
        m_history.clear();
    });
}

void TextDocument::setText(std::string_view bytes) {
    // Built aside, so running out of memory leaves the document as it was and no listener is
    // called.
    TextBuffer text;
    try {
        text.reserve(bytes.size());
        text.append(bytes);
    } catch (const std::bad_alloc&) {
        outOfMemory();
    }
    swapText(text);
}

void TextDocument::readAs(Encoding encoding) {
    if (encoding == m_encoding) return;
    wholeChange(EditNotice::Kind::Reread, [&] {
        // Set before the places are snapped, since snap finds characters by m_encoding.
        m_encoding = encoding;
        m_history.clear();
        for (BytePos& p : m_places) p = snap(p);
    });
}

void TextDocument::setEncoding(Encoding encoding) {
    if (encoding == m_encoding) return;
    // The history is dropped only after this returns: if it throws, the old text and its steps
    // still belong together.
    recode(encoding, true);
    // The steps before hold the other encoding's bytes at its places.
    m_history.clear();
}

void TextDocument::convertForForeign() {
    if (m_encoding == Encoding::Utf8) return;
    // Read before recode moves both places, so the step records offsets into the Windows-1251
    // bytes.
    const BytePos anchor = m_places[kAnchor], caret = m_places[kCaret];
    recode(Encoding::Utf8, false);
    // The steps before hold Windows-1251 bytes: the conversion is a step of its own, undone
    // with the edit that caused it, so undoing on reads the text as Windows-1251 again.
    m_history.recordConversion(anchor.v, caret.v);
}

// Bytes and places are both prepared in copies, so a throw or a refused character changes nothing.
// `to` must differ from the present encoding: the UTF-8 branch reads each byte as Windows-1251
// without checking.
bool TextDocument::recode(Encoding to, bool lossy) {
    TextBuffer text;
    bool whole = true;
    std::vector<BytePos> places = m_places;
    const uint64_t size = m_buf.size();
    try {
        constexpr uint64_t kPiece = 1 << 20;
        std::string piece;
        if (to == Encoding::Utf8) {
            // A first pass only adds up lengths, so that the room can be reserved in one request
            // before the bytes are converted.
            uint64_t utf8Size = 0;
            for (uint64_t at = 0; at < size; at += kPiece) {
                piece.resize(std::min(kPiece, size - at));
                m_buf.copy(at, at + piece.size(), piece.data());
                for (char c : piece) utf8Size += cp1251::utf8Of(byte(c)).size();
            }
            text.reserve(utf8Size);
            for (uint64_t at = 0; at < size; at += kPiece) {
                piece.resize(std::min(kPiece, size - at));
                m_buf.copy(at, at + piece.size(), piece.data());
                for (size_t i = 0; i < places.size(); ++i) {
                    // Old offsets are read from m_places, as `places` already holds new ones. In a
                    // text that opens with a Cyrillic letter, place 1 becomes 2, because that
                    // letter takes two bytes in UTF-8.
                    const uint64_t old = m_places[i].v;
                    if (old >= at && old < at + piece.size())
                        places[i].v =
                            text.size() +
                            cp1251::toUtf8(std::string_view(piece).substr(0, old - at)).size();
                }
                text.append(cp1251::toUtf8(piece));
            }
        } else {
            forEachChar(m_buf, m_encoding, 0, size, [&](uint64_t pos, const Ch& ch) {
                // An invalid byte is a character of its own, and becomes one '?'.
                const int b = ch.u == 0xFFFD && ch.len == 1 ? -1 : cp1251::fromUnicode(ch.u);
                // Returning false ends the walk at the first character that cannot be kept.
                if (b < 0 && !lossy) return whole = false;
                // The new offset is what was already flushed to the buffer plus what still waits
                // in the piece.
                for (size_t i = 0; i < places.size(); ++i)
                    if (m_places[i].v == pos) places[i].v = text.size() + piece.size();
                if (b < 0) whole = false;
                piece += char(b < 0 ? '?' : b);
                if (piece.size() >= kPiece) text.append(piece), piece.clear();
                return true;
            });
            if (!whole && !lossy) return false;
            text.append(piece);
        }
    } catch (const std::bad_alloc&) {
        outOfMemory();
    }
    // No character starts at the end of the text, so the loops above pass over a place there.
    for (size_t i = 0; i < places.size(); ++i)
        if (m_places[i].v >= size) places[i].v = text.size();
    // A character lost is a change of the text, not only of its bytes.
    wholeChange(whole ? EditNotice::Kind::Recoded : EditNotice::Kind::NewText, [&] {
        m_buf.swap(text);
        m_encoding = to;
        m_places = std::move(places);
    });
    return true;
}

// --- Edits ---

void TextDocument::replace(BytePos from, BytePos to, std::string_view bytes, EditOrigin origin) {
    edit(from, to, bytes,
         origin == EditOrigin::Typing ? Origin::Typing
         : origin == EditOrigin::User ? Origin::User
                                      : Origin::Command);
}

void TextDocument::edit(BytePos fromPos, BytePos toPos, std::string_view bytes, Origin origin) {
    // Both ends are clamped, and `from` to `to` as well: a range from 9 to 5 becomes an empty one
    // at 5, a plain insertion.
    const uint64_t to = std::min(toPos.v, m_buf.size());
    const uint64_t from = std::min(fromPos.v, to);
    EditNotice notice;
    notice.pos = {from};
    notice.removed = to - from;
    notice.inserted = bytes.size();
    // Lines have to be counted now, while the buffer still holds the old text.
    notice.firstLine = {m_buf.lineOf(from)};
    notice.removedLines = m_buf.lineOf(to) - notice.firstLine.v;
    notice.insertedLines = uint64_t(std::count(bytes.begin(), bytes.end(), '\n'));

    const bool keep = origin == Origin::Typing || origin == Origin::User;
    EditStep step;
    step.pos = from;
    step.anchorBefore = m_places[kAnchor].v;
    step.caretBefore = m_places[kCaret].v;
    step.typing = origin == Origin::Typing;
    for (EditListener* l : m_listeners) l->beforeEdit(*this, notice);
    try {
        if (keep) {
            step.removed = m_buf.text(from, to);
            step.inserted.assign(bytes);
        }
        // Inserting first, at `to`, means a failure here comes before a byte is removed, and
        // leaves the offsets from..to valid for the erase.
        if (!bytes.empty()) m_buf.insert(to, bytes);
        if (to > from) m_buf.erase(from, to);
    } catch (const std::bad_alloc&) {
        outOfMemory();
    }

    // If [4, 10) gives way to 3 bytes, a place at 12 moves to 9, one at 10 to 7 and one at 7 to 4.
    // A place at `from` stays before the inserted bytes, so typing does not move the caret by
    // itself.
    for (BytePos& p : m_places) {
        if (p.v <= from) continue;
        p.v = p.v >= to ? p.v - (to - from) + bytes.size() : from;
    }
    // A History edit neither records nor clears: it replays a step the history already has.
    if (origin == Origin::Command)
        m_history.clear();
    else if (keep)
        m_history.record(std::move(step));
    for (EditListener* l : m_listeners) l->edited(*this, notice);
}

std::optional<Selection> TextDocument::apply(const std::vector<EditStep>& steps, bool undo) {
    if (steps.empty()) return std::nullopt;
    Selection after{m_places[kAnchor], m_places[kCaret]};
    for (const EditStep& step : steps) {
        if (step.conversion) {
            recode(undo ? Encoding::SingleByte : Encoding::Utf8, false);
            after = undo ? Selection{m_places[kAnchor], m_places[kCaret]}
                         : Selection{{step.anchorBefore}, {step.caretBefore}};
            continue;
        }
        // `gone` is what the text holds now, `back` what returns. For a step at 3 that put "xyz"
        // in place of "ab", undo replaces [3, 6) with "ab", and redo replaces [3, 5) with "xyz"
        // and leaves the caret at 6.
        const std::string& gone = undo ? step.inserted : step.removed;
        const std::string& back = undo ? step.removed : step.inserted;
        edit({step.pos}, {step.pos + gone.size()}, back, Origin::History);
        const BytePos end{step.pos + back.size()};
        after = undo ? Selection{{step.anchorBefore}, {step.caretBefore}} : Selection{end, end};
    }
    after.anchor = snap(after.anchor);
    after.caret = snap(after.caret);
    m_places[kAnchor] = after.anchor;
    m_places[kCaret] = after.caret;
    return after;
}

std::optional<Selection> TextDocument::undo() {
    return apply(m_history.takeUndo(), true);
}

std::optional<Selection> TextDocument::redo() {
    return apply(m_history.takeRedo(), false);
}

// --- Stepping ---

char32_t TextDocument::charAt(BytePos pos, uint32_t* length) const {
    unsigned char bytes[4] = {0, 0, 0, 0};
    // Four bytes hold the longest UTF-8 character. At or past the end the length is 0, which tells
    // the end from a NUL character in the text.
    const uint64_t n = std::min<uint64_t>(4, m_buf.size() - std::min(pos.v, m_buf.size()));
    m_buf.copy(pos.v, pos.v + n, reinterpret_cast<char*>(bytes));
    const Ch ch = n == 0 ? Ch{0, 0} : decode(bytes, bytes + n, m_encoding);
    if (length) *length = ch.len;
    return ch.u;
}

BytePos TextDocument::nextChar(BytePos at) const {
    const uint64_t pos = at.v, size = m_buf.size();
    if (pos >= size) return {size};
    if (m_buf.at(pos) == '\r' && pos + 1 < size && m_buf.at(pos + 1) == '\n') return {pos + 2};
    uint32_t len = 1;
    charAt(at, &len);
    return {pos + len};
}

BytePos TextDocument::prevChar(BytePos at) const {
    const uint64_t pos = std::min(at.v, m_buf.size());
    if (pos == 0) return {0};
    if (m_buf.at(pos - 1) == '\n' && pos >= 2 && m_buf.at(pos - 2) == '\r') return {pos - 2};
    if (m_encoding == Encoding::SingleByte) return {pos - 1};
    // The character that ends here, if one of up to four bytes does; else the byte alone.
    for (uint64_t k = 2; k <= 4 && k <= pos; ++k) {
        // Walks back over continuation bytes to a lead byte, then accepts it only if decoding
        // forward ends exactly at pos. For E2 82 AC, k = 2 meets another continuation byte and k =
        // 3 finds the lead with length 3. For C3 A9 A9 the length is 2, not 3, so the last byte
        // counts alone.
        if (!continuation(byte(m_buf.at(pos - k + 1)))) break;
        if (continuation(byte(m_buf.at(pos - k)))) continue;
        uint32_t len = 0;
        charAt({pos - k}, &len);
        return {len == k ? pos - k : pos - 1};
    }
    return {pos - 1};
}

std::vector<uint64_t> TextDocument::clusterStops(uint64_t from, uint64_t to) const {
    std::u32string text;
    std::vector<uint64_t> posOf;
    uint64_t end = from;
    forEachChar(m_buf, m_encoding, from, to, [&](uint64_t pos, const Ch& ch) {
        posOf.push_back(pos);
        text.push_back(ch.u);
        end = pos + ch.len;
        return true;
    });
    // One entry more than there are characters, so that a boundary after the last one has a byte
    // offset. "e" with U+0301 at offset 0 gives 0, 1, 3, and boundary 2 maps to 3.
    posOf.push_back(end);
    std::vector<uint64_t> stops;
    for (size_t at : graphemeBoundaries(text)) stops.push_back(posOf[std::min(at, text.size())]);
    return stops;
}

BytePos TextDocument::nextCluster(BytePos at) const {
    const uint64_t pos = at.v;
    const BytePos next = nextChar(at);
    // The code page has no marks, joiners or flags; nor does a cluster end inside ASCII.
    if (m_encoding == Encoding::SingleByte || next.v >= m_buf.size()) return next;
    // Two ASCII neighbours are the common case and need no segmentation.
    if (byte(m_buf.at(pos)) < 0x80 && byte(m_buf.at(next.v)) < 0x80) return next;
    const uint64_t end = m_buf.lineEnd(m_buf.lineOf(pos));
    // At the line's end the step is over the break, which clusterStops is never given.
    if (pos >= end) return next;
    for (uint64_t stop : clusterStops(pos, std::min(end, pos + kClusterWindow)))
        if (stop > pos) return {stop};
    return next;
}

BytePos TextDocument::prevCluster(BytePos at) const {
    const uint64_t pos = std::min(at.v, m_buf.size());
    const BytePos prev = prevChar(at);
    if (m_encoding == Encoding::SingleByte || pos == 0) return prev;
    const uint64_t start = m_buf.lineStart(m_buf.lineOf(pos));
    if (pos <= start) return prev;
    if (byte(m_buf.at(pos - 1)) < 0x80 && (pos - 1 == start || byte(m_buf.at(pos - 2)) < 0x80))
        return prev;
    // Looks back at most kClusterWindow bytes and not past the line's start, then moves to the
    // start of a character the window cut.
    uint64_t from = pos - std::min(pos - start, kClusterWindow);
    while (from > start && continuation(byte(m_buf.at(from)))) --from;
    const std::vector<uint64_t> stops = clusterStops(from, pos);
    // Searched from the back for the nearest stop; one at pos itself would not move the caret.
    for (auto it = stops.rbegin(); it != stops.rend(); ++it)
        if (*it < pos) return {*it};
    return prev;
}

BytePos TextDocument::clusterStart(BytePos pos) const {
    if (m_encoding == Encoding::SingleByte || pos.v >= m_buf.lineEnd(m_buf.lineOf(pos.v)))
        return pos;
    // Forward to the cluster's end, then back to its start: with "e" and U+0301 in bytes 0 to 2,
    // pos 1 goes to 3 and back to 0. The test below keeps the result from landing after pos.
    const BytePos start = prevCluster(nextCluster(pos));
    return start <= pos ? start : pos;
}

TextDocument::WordClass TextDocument::wordClass(BytePos pos) const {
    if (pos.v >= m_buf.size()) return WordClass::Break;
    const char32_t u = charAt(pos);
    if (u == '\r' || u == '\n') return WordClass::Break;
    if (u == ' ' || u == '\t') return WordClass::Space;
    // Past ASCII every character counts as a letter.
    if (u == '_' || u >= 0x80 || isAsciiAlnum(u)) return WordClass::Word;
    return WordClass::Punctuation;
}

BytePos TextDocument::wordRight(BytePos pos) const {
    const BytePos size{m_buf.size()};
    if (pos >= size) return size;
    // Passes the run at pos, then the spaces after it: in "foo  bar", 0 goes to 5. A break is a
    // class of its own, so both loops stop before it.
    const WordClass cls = wordClass(pos);
    if (cls == WordClass::Break) return nextChar(pos);
    while (pos < size && wordClass(pos) == cls) pos = nextChar(pos);
    while (pos < size && wordClass(pos) == WordClass::Space) pos = nextChar(pos);
    return pos;
}

BytePos TextDocument::wordLeft(BytePos pos) const {
    if (pos.v == 0) return pos;
    BytePos p = prevChar(pos);
    if (wordClass(p) == WordClass::Break) return p;
    while (p.v > 0 && wordClass(p) == WordClass::Space) {
        const BytePos q = prevChar(p);
        // Spaces that open a line end the move at the line's start instead of crossing the break.
        if (wordClass(q) == WordClass::Break) return p;
        p = q;
    }
    const WordClass cls = wordClass(p);
    // Still a space only when the walk reached the start of the text.
    if (cls == WordClass::Space) return p;
    while (p.v > 0 && wordClass(prevChar(p)) == cls) p = prevChar(p);
    return p;
}

std::pair<BytePos, BytePos> TextDocument::wordAt(BytePos pos) const {
    const LineIndex line = lineOf(pos);
    const BytePos start = lineStart(line), end = lineEnd(line);
    // At the line's end the character before it decides, so a click after the last word picks that
    // word. An empty line gives an empty range.
    if (pos >= end && pos > start) pos = prevChar(pos);
    if (pos >= end) return {pos, pos};
    const WordClass cls = wordClass(pos);
    BytePos from = pos, to = pos;
    while (from > start && wordClass(prevChar(from)) == cls) from = prevChar(from);
    while (to < end && wordClass(to) == cls) to = nextChar(to);
    return {from, to};
}

}  // namespace core
