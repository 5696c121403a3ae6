// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/edit_command.h"

namespace textpane {

// Maps a key press to an EditCommand from the key and modifiers alone, keeping no state. Chords
// with Alt or Meta leave at once as Unhandled. The first switch settles the navigation and editing
// keys with or without Ctrl; the second takes letters, which reach it only while Ctrl is held.
EditCommand commandForKey(int key, Qt::KeyboardModifiers modifiers) {
    using Kind = EditCommand::Kind;
    using To = EditCommand::To;
    const auto mods =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Chords with Alt or Meta belong to the menu, or to nothing.
    if (mods & (Qt::AltModifier | Qt::MetaModifier)) return {};
    const bool shift = mods & Qt::ShiftModifier;
    const bool ctrl = mods & Qt::ControlModifier;
    // Shift extends the selection for every move: Ctrl+Shift+Left gives Move to WordLeft with
    // extend true.
    const auto move = [&](To to) { return EditCommand{Kind::Move, to, shift}; };
    // A chord that fails the condition becomes Nothing, not Unhandled, so Ctrl+Shift+A still
    // counts as the pane's key.
    const auto only = [](bool when, Kind kind) { return EditCommand{when ? kind : Kind::Nothing}; };
    switch (key) {
        case Qt::Key_Left:
            return move(ctrl ? To::WordLeft : To::ClusterLeft);
        case Qt::Key_Right:
            return move(ctrl ? To::WordRight : To::ClusterRight);
        case Qt::Key_Up:
            return ctrl ? EditCommand{Kind::Nothing} : move(To::RowUp);
        case Qt::Key_Down:
            return ctrl ? EditCommand{Kind::Nothing} : move(To::RowDown);
        case Qt::Key_PageUp:
            return ctrl ? EditCommand{Kind::Nothing} : move(To::PageUp);
        case Qt::Key_PageDown:
            return ctrl ? EditCommand{Kind::Nothing} : move(To::PageDown);
        case Qt::Key_Home:
            return move(ctrl ? To::TextStart : To::RowStart);
        case Qt::Key_End:
            return move(ctrl ? To::TextEnd : To::RowEnd);
        case Qt::Key_Backspace:
            // Ctrl+Shift+Backspace is no edit of ours, with or without a selection.
            if (ctrl && shift) return {Kind::Nothing};
            return {ctrl ? Kind::DeleteWordBack : Kind::DeleteBack};
        case Qt::Key_Delete:
            // Shift is tested first, so Ctrl+Shift+Delete ends here as Nothing and never deletes a
            // word.
            if (shift) return only(!ctrl, Kind::Cut);
            return {ctrl ? Kind::DeleteWordForward : Kind::DeleteForward};
        case Qt::Key_Insert:
            // Exactly one of the two must be held: Ctrl+Insert copies, Shift+Insert pastes,
            // neither or both do nothing.
            if (ctrl != shift) return {ctrl ? Kind::Copy : Kind::Paste};
            return {Kind::Nothing};
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return only(!ctrl, Kind::InsertBreak);
        case Qt::Key_Escape:
            return {Kind::Nothing};
        default:
            break;
    }
    // A default EditCommand is Unhandled, which leaves a plain or shifted letter free to type its
    // character.
    if (!ctrl) return {};
    switch (key) {
        case Qt::Key_A:
            return only(!shift, Kind::SelectAll);
        case Qt::Key_Z:
            return {shift ? Kind::Redo : Kind::Undo};
        case Qt::Key_Y:
            return only(!shift, Kind::Redo);
        case Qt::Key_X:
            return only(!shift, Kind::Cut);
        case Qt::Key_C:
            return only(!shift, Kind::Copy);
        case Qt::Key_V:
            return only(!shift, Kind::Paste);
        default:
            return {};
    }
}

}  // namespace textpane
