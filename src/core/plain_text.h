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
    Encoding encoding() const override { return m_encoding; }
    bool byteOrderMark() const override { return m_byteOrderMark; }
    // A text held in the list's bytes is converted; characters Windows-1251 lacks become '?'.
    void setEncoding(Encoding encoding, bool byteOrderMark = false) override;
    void clear() override { m_text = std::string(); }
    std::unique_ptr<TextAppend> append(uint64_t size) override;
    std::unique_ptr<TextLoad> load(Encoding encoding, bool byteOrderMark) override;

    // The text in the list's encoding, as Lines gives a pane's.
    std::string text() const;
    // Takes bytes of the pane's encoding as opening a file does: breaks made CR LF, the text
    // ended at a NUL.
    void setText(std::string_view bytes);

private:
    friend class PlainLoad;

    Holding m_holding;
    Encoding m_encoding = Encoding::SingleByte;
    bool m_byteOrderMark = false;
    std::string m_text;
};

}  // namespace core
