// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/code_page.h"
#include "core/text_buffer.h"

namespace core {

// Replaces a pane's whole text with a file's, read in two passes over the same pieces: the
// first one sizes the new text, so that room for it is made once, the second one fills it.
// Until finish() the pane keeps its old text, also when a step fails.
class TextLoad {
public:
    virtual ~TextLoad() = default;
    // First pass: the file's bytes (after the byte-order mark, if any). A NUL is a character
    // like any other; true while more bytes are wanted.
    virtual bool measure(std::string_view fileBytes) = 0;
    // In place of the first pass: the file holds this many bytes (after its mark). A load that
    // can make room for the most they decode to without touching memory skips the measuring;
    // false where it cannot, and the first pass is then wanted.
    virtual bool expect(uint64_t) { return false; }
    // Second pass, the same bytes from the start.
    virtual bool add(std::string_view fileBytes) = 0;
    // Puts the new text in place, in the load's encoding and with its mark.
    virtual void finish() = 0;
};

// A file of Windows-1251 or UTF-8 read straight into a pane's storage: the one pass over the
// file. Until finish() the pane keeps its old text, also when a step fails.
class TextIntake {
public:
    virtual ~TextIntake() = default;
    // Room for `size` bytes of the file (after its byte-order mark), written by the caller.
    virtual char* room(uint64_t size) = 0;
    // The first `filled` bytes of the room are the file's, in `file`: their line breaks are
    // made CR LF and the text is put in place.
    virtual void finish(uint64_t filled, FileEncoding file) = 0;
};

// Bytes appended at a pane's end in bulk: room for all of them was made once. finish() hands
// over the last of them; an append dropped before that keeps what it had handed over.
class TextAppend {
public:
    virtual ~TextAppend() = default;
    virtual void write(std::string_view bytes) = 0;
    virtual void finish() = 0;
};

// Lines put at a pane's end in place: room for their bytes and their line starts is made
// once, and several threads may write parts of it. Until finish() the pane keeps its old text;
// a fill dropped before that changes nothing.
class LinesFill {
public:
    virtual ~LinesFill() = default;
    // Both start pointers are null for a pane that keeps no index of its lines.
    virtual TextBuffer::LinesRoom room() = 0;
    virtual void finish() = 0;
};

// A pane's text as the commands (filter, comma count, open, save) see it: its bytes, its
// lines, its encoding, bulk filling. The window's panes implement it; PlainText does for the
// batch face and the commands' tests. Sizes and counts are 64-bit.
class PaneText {
public:
    virtual ~PaneText() = default;

    // The whole text as the pane holds it: characters in heldEncoding(), every line break
    // CR LF. Valid until the text changes. A UTF-16 list is held in UTF-8 losslessly (see
    // TextDecoder).
    virtual std::string_view bytes() const = 0;
    // How bytes() spells characters. A pane may hold its list's own bytes, or show a
    // Windows-1251 list through UTF-8 (one code-page character each): commands must not
    // assume either.
    virtual Encoding heldEncoding() const = 0;
    // Lines of the text; an empty piece after the last break is no line.
    virtual uint64_t lineCount() const = 0;

    // The encoding of the list's file, with its byte-order mark: what a save writes. Set before
    // the pane is filled.
    virtual FileEncoding fileEncoding() const = 0;
    virtual void setFileEncoding(FileEncoding file) = 0;
    // What follows from it: the list's characters (Windows-1251, or Unicode for UTF-8 and
    // UTF-16 files) and whether its file opens with a mark.
    Encoding encoding() const { return paneEncoding(fileEncoding()); }
    bool byteOrderMark() const { return !core::byteOrderMark(fileEncoding()).empty(); }
    void setEncoding(Encoding encoding, bool byteOrderMark = false) {
        setFileEncoding(fileEncodingOf(encoding, byteOrderMark));
    }

    virtual void clear() = 0;
    // Appending `size` bytes of heldEncoding() in pieces, not kept for undo.
    virtual std::unique_ptr<TextAppend> append(uint64_t size) = 0;
    // The same for `size` bytes holding `breaks` LFs, written in place. By default the room is
    // a text of its own, handed to append().
    virtual std::unique_ptr<LinesFill> fillLines(uint64_t size, uint64_t breaks);

    // A load of a file's text in that file encoding, after which the pane has it.
    virtual std::unique_ptr<TextLoad> load(FileEncoding file) = 0;
    std::unique_ptr<TextLoad> load(Encoding encoding, bool byteOrderMark) {
        return load(fileEncodingOf(encoding, byteOrderMark));
    }

    // The same for a file whose bytes the pane keeps (Windows-1251 or UTF-8). By default the
    // room is a buffer of its own, handed to load().
    virtual std::unique_ptr<TextIntake> intake();

    // Drawing switched off for a bulk change, and on again with one repaint; a pane that
    // draws nothing ignores both.
    virtual void holdDrawing() {}
    virtual void releaseDrawing() {}
};

// Holds a pane's drawing off while it lives.
class DrawingHeld {
public:
    explicit DrawingHeld(PaneText& pane) : m_pane(pane) { m_pane.holdDrawing(); }
    ~DrawingHeld() { m_pane.releaseDrawing(); }
    DrawingHeld(const DrawingHeld&) = delete;
    DrawingHeld& operator=(const DrawingHeld&) = delete;

private:
    PaneText& m_pane;
};

}  // namespace core
