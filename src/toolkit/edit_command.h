// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <Qt>

namespace textpane {

// What a key asks of a pane's text, before anything is known of the text: the pane carries it
// out on its document, where a selection, a wrapped row or the text's end decide the rest.
struct EditCommand {
    enum class Kind {
        Unhandled,          // not the pane's: it may type its character, or belong to the window
        Nothing,            // the pane's, and it does nothing
        Move,               // the caret to `to`; the anchor stays where it was with `extend`
        DeleteBack,         // the selection, or the code point before the caret
        DeleteForward,      // the selection, or the grapheme cluster after the caret
        DeleteWordBack,     // the selection, or back to the word's start
        DeleteWordForward,  // the selection, or on to the next word
        InsertBreak,
        SelectAll,
        Undo,
        Redo,
        Cut,
        Copy,
        Paste,
    };
    // Where a move goes. A step left or right without `extend` from a selection goes to the
    // selection's end on that side; a row's ends are its line's unless the line wraps.
    enum class To {
        ClusterLeft,
        ClusterRight,
        WordLeft,
        WordRight,
        RowUp,
        RowDown,
        PageUp,
        PageDown,
        RowStart,
        RowEnd,
        TextStart,
        TextEnd,
    };
    Kind kind = Kind::Unhandled;
    To to = To::ClusterLeft;
    bool extend = false;

    bool operator==(const EditCommand&) const = default;
};

// The command of a key with its modifiers (those beyond Shift, Ctrl, Alt and Meta aside).
EditCommand commandForKey(int key, Qt::KeyboardModifiers modifiers);

}  // namespace textpane
