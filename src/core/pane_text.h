// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/code_page.h"

namespace core {

// Replaces a pane's whole text with a file's, read in two passes over the same pieces: the
// first one sizes the new text, so that room for it is made once, the second one fills it.
// Until finish() the pane keeps its old text, also when a step fails.
class TextLoad {
public:
    virtual ~TextLoad() = default;
    // First pass: the file's bytes (after the byte-order mark, if any). False once a NUL has
    // ended the text; later bytes count for nothing.
    virtual bool measure(std::string_view fileBytes) = 0;
    // Second pass, the same bytes from the start; false once a NUL has ended the text.
    virtual bool add(std::string_view fileBytes) = 0;
    // Puts the new text in place, in the load's encoding and with its mark.
    virtual void finish() = 0;
};

// Bytes appended at a pane's end in bulk: room for all of them was made once. finish() hands
// over the last of them; an append dropped before that keeps what it had handed over.
class TextAppend {
public:
    virtual ~TextAppend() = default;
    virtual void write(std::string_view bytes) = 0;
    virtual void finish() = 0;
};

// A pane's text as the commands (filter, comma count, open, save) see it: its bytes, its
// lines, its encoding, bulk filling. The window's panes implement it; PlainText does for the
// batch face and the commands' tests. Sizes and counts are 64-bit.
class PaneText {
public:
    virtual ~PaneText() = default;

    // The whole text as the pane holds it: characters in heldEncoding(), every line break
    // CR LF, no NUL. Valid until the text changes.
    virtual std::string_view bytes() const = 0;
    // How bytes() spells characters. A pane may hold its list's own bytes, or show a
    // Windows-1251 list through UTF-8 (one code-page character each): commands must not
    // assume either.
    virtual Encoding heldEncoding() const = 0;
    // Lines of the text; an empty piece after the last break is no line.
    virtual uint64_t lineCount() const = 0;

    // The list's encoding and whether its file opened with the byte-order mark: what a save
    // writes. Set before the pane is filled.
    virtual Encoding encoding() const = 0;
    virtual bool byteOrderMark() const = 0;
    virtual void setEncoding(Encoding encoding, bool byteOrderMark) = 0;

    virtual void clear() = 0;
    // Appending `size` bytes of heldEncoding() in pieces, not kept for undo.
    virtual std::unique_ptr<TextAppend> append(uint64_t size) = 0;

    // A load of a file's text in `encoding`, after which the pane has that encoding and mark.
    virtual std::unique_ptr<TextLoad> load(Encoding encoding, bool byteOrderMark) = 0;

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
