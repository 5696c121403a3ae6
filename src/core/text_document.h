// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/code_page.h"
#include "core/edit_history.h"
#include "core/text_buffer.h"
#include "core/text_positions.h"

namespace core {

class TextDocument;

// What one change did to the text. An edit put `inserted` bytes at `pos` in place of `removed`
// ones, and `insertedLines` breaks in place of `removedLines` from `firstLine` on. Anything
// else replaced the text whole (a new text, or a conversion that lost characters), or kept its
// characters in other bytes (recoded), or kept its bytes read another way (reread): what was
// derived from the bytes goes.
struct EditNotice {
    enum class Kind { Edit, NewText, Recoded, Reread };
    Kind kind = Kind::Edit;
    BytePos pos;
    uint64_t removed = 0, inserted = 0;
    LineIndex firstLine;
    uint64_t removedLines = 0, insertedLines = 0;
};

// Whatever keeps a cache derived from the text. `beforeEdit` comes with every notice while the
// text is still the old one; `edited` after the change.
class EditListener {
public:
    virtual ~EditListener() = default;
    virtual void beforeEdit(const TextDocument&, const EditNotice&) {}
    virtual void edited(const TextDocument&, const EditNotice&) = 0;
};

// A caret and the anchor of its selection.
struct Selection {
    BytePos anchor, caret;
};

// Who made a change: typing joins the typing before it in one undo step; a user's edit is a
// step of its own; a command's is not kept and drops the steps before it.
enum class EditOrigin { Typing, User, Command };

// A pane's text without widgets: the bytes and their encoding (Windows-1251, one byte a
// character, or UTF-8, with CR LF breaks), the undo history, places that keep their position
// across edits, and stepping by character, cluster and word. Every change goes out as one
// notice to the listeners.
class TextDocument {
public:
    using PlaceId = size_t;
    // The two places every document has.
    static constexpr PlaceId kAnchor = 0, kCaret = 1;

    TextDocument();
    TextDocument(const TextDocument&) = delete;
    TextDocument& operator=(const TextDocument&) = delete;

    const TextBuffer& buffer() const { return m_buf; }
    Encoding encoding() const { return m_encoding; }
    uint64_t size() const { return m_buf.size(); }
    LineIndex lineCount() const { return {m_buf.lineCount()}; }
    LineIndex lineOf(BytePos pos) const { return {m_buf.lineOf(pos.v)}; }
    BytePos lineStart(LineIndex line) const { return {m_buf.lineStart(line.v)}; }
    BytePos lineEnd(LineIndex line) const { return {m_buf.lineEnd(line.v)}; }

    // The text's characters put into the bytes of another encoding, places kept among them:
    // into UTF-8 without loss, into Windows-1251 with '?' for what the code page lacks. A
    // command's change: undo steps go. Raises "Text exceeds memo capacity" (and keeps the text)
    // when memory runs out.
    void setEncoding(Encoding encoding);
    // The same bytes read another way (a text put in already in that encoding); undo steps go.
    void readAs(Encoding encoding);
    // The conversion a character the code page lacks brings: an undo step of its own, undone
    // and redone together with the edit after it.
    void convertForForeign();

    // A new text whole: places go to its start, undo steps go.
    void swapText(TextBuffer& text);
    void setText(std::string_view bytes);
    // Gives back the memory of the room after the text, once appending in bulk is done.
    void trim() { m_buf.trim(); }

    // The bytes [from, to) give way to `bytes`. Raises "Text exceeds memo capacity" and keeps
    // the text as it was when memory runs out.
    void replace(BytePos from, BytePos to, std::string_view bytes, EditOrigin origin);

    bool canUndo() const { return m_history.canUndo(); }
    bool canRedo() const { return m_history.canRedo(); }
    // The selection to show after, when there was a step to take.
    std::optional<Selection> undo();
    std::optional<Selection> redo();
    // The next typing starts a step of its own.
    void breakRun() { m_history.breakRun(); }
    void clearUndo() { m_history.clear(); }

    // Places follow the edits: one after a change moves with it, one inside a removed stretch
    // goes to its start. The anchor and the caret are places too.
    PlaceId addPlace(BytePos pos);
    void removePlace(PlaceId id);
    BytePos place(PlaceId id) const { return m_places[id]; }
    // Set as given, snapped onto a character's start (never between CR and LF).
    void setPlace(PlaceId id, BytePos pos) { m_places[id] = snap(pos); }
    BytePos snap(BytePos pos) const;

    void addListener(EditListener* listener);
    void removeListener(EditListener* listener);

    // Characters: a CR LF break is one step.
    BytePos nextChar(BytePos pos) const;
    BytePos prevChar(BytePos pos) const;
    char32_t charAt(BytePos pos, uint32_t* length = nullptr) const;
    // Grapheme clusters: what the caret and Delete step over, and a click lands beside.
    BytePos nextCluster(BytePos pos) const;
    BytePos prevCluster(BytePos pos) const;
    BytePos clusterStart(BytePos pos) const;
    // Words: moves stop where the class of characters changes.
    enum class WordClass { Space, Word, Punctuation, Break };
    WordClass wordClass(BytePos pos) const;
    BytePos wordLeft(BytePos pos) const;
    BytePos wordRight(BytePos pos) const;
    // The run of one class around `pos` on its line (a double click's word).
    std::pair<BytePos, BytePos> wordAt(BytePos pos) const;

private:
    enum class Origin { Typing, User, Command, History };
    void edit(BytePos from, BytePos to, std::string_view bytes, Origin origin);
    // A change of the whole text: `change` runs between the listeners' two calls.
    template <class Change>
    void wholeChange(EditNotice::Kind kind, Change change);
    // Reads the text into the other encoding, places kept among the characters. A character
    // the code page lacks becomes '?' when `lossy`, else the text stays and the answer is false.
    bool recode(Encoding to, bool lossy);
    std::vector<uint64_t> clusterStops(uint64_t from, uint64_t to) const;
    std::optional<Selection> apply(const std::vector<EditStep>& steps, bool undo);

    TextBuffer m_buf;
    Encoding m_encoding = Encoding::SingleByte;
    EditHistory m_history;
    std::vector<BytePos> m_places;
    std::vector<bool> m_placeUsed;
    std::vector<EditListener*> m_listeners;
};

}  // namespace core
