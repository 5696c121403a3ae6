// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace core {

// A pane's text: the list's own bytes in the pane's encoding, line breaks CR LF, with an index
// of line starts kept right through every edit. Positions are byte offsets of 64 bits.
//
// Lines here are the editor's: a text of n breaks has n + 1 lines, the last one possibly empty.
// Every LF ends a line; the pane keeps its text to CR LF pairs, so a line's text is the bytes
// from its start up to the CR before its LF.
class TextBuffer {
public:
    TextBuffer();
    // Line starts are held in 32 bits while the text is shorter than `wideIndexFrom` (at most
    // 4 GiB, the default), in 64 bits from then on; tests lower it to try both.
    explicit TextBuffer(uint64_t wideIndexFrom);
    ~TextBuffer();
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    uint64_t size() const;
    bool empty() const { return size() == 0; }
    char at(uint64_t pos) const;

    // Breaks + 1.
    uint64_t lineCount() const;
    // size() for a line past the last.
    uint64_t lineStart(uint64_t line) const;
    // The starts of lines [first, first + n), in bulk; all must be lines of the text.
    void lineStarts(uint64_t first, uint64_t n, uint64_t* out) const;
    // The lengths of lines [first, first + n) without their breaks, in bulk, as lineEnd less
    // lineStart gives them.
    void lineLengths(uint64_t first, uint64_t n, uint64_t* out) const;
    // Where the line's text ends: before its CR LF, or at the end of the text for the last line.
    uint64_t lineEnd(uint64_t line) const;
    // The line that holds `pos` (a position at a line's start belongs to that line).
    uint64_t lineOf(uint64_t pos) const;
    // Memory the line index holds: 4 bytes a line below 4 GiB of text, 8 above.
    uint64_t indexBytes() const;

    // The bytes [from, to) copied out, without moving anything.
    void copy(uint64_t from, uint64_t to, char* out) const;
    std::string text(uint64_t from, uint64_t to) const;
    // The bytes [from, to) in one piece; may move the gap, so a view is good until the next
    // change of the text (and until the next call of range or view).
    std::string_view range(uint64_t from, uint64_t to) const;
    // The whole text in one piece, for the bulk commands.
    std::string_view view() const { return range(0, size()); }

    // Edits; the index follows without being rebuilt.
    void insert(uint64_t pos, std::string_view bytes);
    void erase(uint64_t from, uint64_t to);
    void clear();

    // Bulk filling at the end, as opening and the commands do: room for `bytes` more is made
    // once; appended bytes are indexed in the same pass that finds their breaks.
    void reserve(uint64_t bytes);
    void append(std::string_view bytes);
    // Room for n bytes at the end to be written in place (a file read straight in), then
    // `commit(written)` indexes them. Nothing else may change the text in between.
    char* appendRoom(size_t n);
    void commit(size_t written);
    // As commit, with every line break of the written bytes (CR LF, CR or LF) made CR LF first;
    // the room that takes is made here. The written bytes are taken alone: a CR at the end of
    // the text before them and an LF that opens them are two breaks.
    void commitWithCrLf(size_t written);

    // Room for n bytes at the end holding `breaks` LFs, and for the starts of the lines after
    // them, both written by the caller in any order, by several threads if it likes (the text
    // is not faulted in here, so that they share that work too); then commitLines(n, breaks)
    // takes them as they are. A start is the position after its LF, `base` that of text[0];
    // the index holds them in 32 or in 64 bits, and the other pointer is null.
    struct LinesRoom {
        char* text = nullptr;
        uint64_t base = 0;
        uint32_t* narrowStarts = nullptr;
        uint64_t* wideStarts = nullptr;
        // The k-th LF of the room lies just before room byte `at`; nothing where no index is kept.
        void setStart(uint64_t k, uint64_t at) const {
            if (narrowStarts)
                narrowStarts[k] = uint32_t(base + at);
            else if (wideStarts)
                wideStarts[k] = base + at;
        }
    };
    LinesRoom appendLinesRoom(size_t n, uint64_t breaks);
    void commitLines(size_t n, uint64_t breaks);

    // Gives back the memory of the room after the text, once a bulk filling is done.
    void trim();

    // Exchanges two texts whole (a text built beside a pane's and put in at once).
    void swap(TextBuffer& other) noexcept;

private:
    struct Impl;
    Impl* m_impl;
};

}  // namespace core
