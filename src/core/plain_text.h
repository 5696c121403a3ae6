// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "core/pane_text.h"

namespace core {

// A pane's text without a pane: for the batch face and the commands' tests.
class PlainText : public PaneText {
public:
    // As the window's pane holds a list today (UTF-8, of code-page characters only for a
    // Windows-1251 list), or as the list's own bytes.
    enum class Holding { Utf8, ListBytes };
    explicit PlainText(Holding holding = Holding::Utf8) : m_holding(holding) {}

    std::string_view bytes() const override { return m_text; }
    Encoding heldEncoding() const override;
    uint64_t lineCount() const override;
    FileEncoding fileEncoding() const override { return m_file; }
    // A text held in the list's bytes is converted; characters Windows-1251 lacks become '?'.
    void setFileEncoding(FileEncoding file) override;
    void clear() override { m_text = std::string(); }
    std::unique_ptr<TextAppend> append(uint64_t size) override;
    std::unique_ptr<LinesFill> fillLines(uint64_t size, uint64_t breaks) override;
    using PaneText::load;
    std::unique_ptr<TextLoad> load(FileEncoding file) override;

    // The text in the list's encoding, as Lines gives a pane's.
    std::string text() const;
    // Takes bytes of the pane's encoding as opening a file does: breaks made CR LF.
    void setText(std::string_view bytes);

private:
    friend class PlainLoad;

    Holding m_holding;
    FileEncoding m_file = FileEncoding::SingleByte;
    std::string m_text;
};

}  // namespace core
