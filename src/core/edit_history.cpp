// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/edit_history.h"

#include <utility>

namespace core {

// Keeps edits in one list split at m_at: steps before it can be undone, those from it on redone.
// Recording drops the redoable ones and appends, or grows the last step during a typing run. Undo
// and redo move m_at and hand out copies, so a step stays for the way back.
void EditHistory::record(EditStep step) {
    EditStep* last = m_at > 0 && m_at == m_steps.size() ? &m_steps.back() : nullptr;
    const bool run = step.typing && m_run && last && last->typing;
    // After "ab" typed at 5, only text typed at 5 + 2 = 7 joins.
    if (run && step.removed.empty() && last->pos + last->inserted.size() == step.pos) {
        last->inserted += step.inserted;
    } else if (run && step.inserted.empty() && last->inserted.empty() &&
               step.pos + step.removed.size() == last->pos) {
        // Backspace after Backspace.
        last->removed.insert(0, step.removed);
        // Backspacing byte 6, then byte 5, leaves one step at 5.
        last->pos = step.pos;
    } else if (run && step.inserted.empty() && last->inserted.empty() && step.pos == last->pos) {
        // Delete after Delete.
        last->removed += step.removed;
    } else {
        m_steps.resize(m_at);
        m_steps.push_back(std::move(step));
        ++m_at;
    }
    m_run = m_steps.back().typing;
}

void EditHistory::recordConversion(uint64_t anchor, uint64_t caret) {
    EditStep step;
    step.anchorBefore = anchor;
    step.caretBefore = caret;
    step.conversion = true;
    m_steps.resize(m_at);
    m_steps.push_back(std::move(step));
    ++m_at;
    m_run = false;
}

void EditHistory::clear() {
    m_steps.clear();
    m_at = 0;
    m_run = false;
}

std::vector<EditStep> EditHistory::takeUndo() {
    std::vector<EditStep> out;
    if (!canUndo()) return out;
    out.push_back(m_steps[--m_at]);
    // The edit goes out ahead of its conversion, as its position counts bytes of the converted
    // text.
    if (!out.back().conversion && m_at > 0 && m_steps[m_at - 1].conversion)
        out.push_back(m_steps[--m_at]);
    m_run = false;
    return out;
}

std::vector<EditStep> EditHistory::takeRedo() {
    std::vector<EditStep> out;
    if (!canRedo()) return out;
    out.push_back(m_steps[m_at++]);
    if (out.back().conversion && m_at < m_steps.size()) out.push_back(m_steps[m_at++]);
    // With m_at back at the end, further typing would otherwise join the step just redone.
    m_run = false;
    return out;
}

}  // namespace core
