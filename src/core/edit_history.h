// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// One change of a text: at `pos`, `removed` gave way to `inserted`; the selection before it,
// to put back on undo. A conversion step holds no bytes: the whole text was read into UTF-8
// from Windows-1251, and undoing it reads it back.
struct EditStep {
    uint64_t pos = 0;
    std::string removed, inserted;
    uint64_t anchorBefore = 0, caretBefore = 0;
    bool typing = false;
    bool conversion = false;
};

// The undo history of a text, with its merge rules: typing that goes on where the last typing
// ended joins it, as do Backspaces and Deletes in a row; anything else is a step of its own.
// A conversion is undone and redone together with the edit after it, which caused it.
class EditHistory {
public:
    // A change the user made; `typing` is one that may join the run before it.
    void record(EditStep step);
    // The text became UTF-8 for a character its code page lacks.
    void recordConversion(uint64_t anchor, uint64_t caret);
    // The next typing starts a step of its own (the caret moved, or another edit came between).
    void breakRun() { m_run = false; }
    void clear();

    bool canUndo() const { return m_at > 0; }
    bool canRedo() const { return m_at < m_steps.size(); }
    // The steps one undo takes back, last first (one, or an edit and its conversion); the
    // caller applies them in that order.
    std::vector<EditStep> takeUndo();
    // The steps one redo makes again, first first.
    std::vector<EditStep> takeRedo();

    size_t size() const { return m_steps.size(); }

private:
    std::vector<EditStep> m_steps;
    size_t m_at = 0;
    bool m_run = false;
};

}  // namespace core
