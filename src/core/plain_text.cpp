// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/plain_text.h"

#include <algorithm>

#include "core/text_codec.h"

namespace core {

// Decodes through the pane's own decoder, so a plain text holds what the window's pane would.
class PlainLoad : public TextLoad {
public:
    PlainLoad(PlainText& pane, FileEncoding file)
        : m_pane(pane), m_file(file), m_measure(file), m_decoder(file) {}

    bool measure(std::string_view fileBytes) override {
        // The sum only sizes the reserve() in add(), so a wrong total would cost a reallocation,
        // not text.
        m_size += m_measure.measure(fileBytes);
        return true;
    }

    bool add(std::string_view fileBytes) override {
        if (!m_buffer) {
            m_buffer.reset(new char[TextDecoder::maxDecoded(kPiece)]);
            m_text.reserve(m_size);
        }
        // The buffer holds the most that kPiece bytes can decode to, so longer input is cut:
        // 150000 bytes go as 65536, 65536 and 18928.
        while (!fileBytes.empty()) {
            const std::string_view piece = fileBytes.substr(0, kPiece);
            fileBytes.remove_prefix(piece.size());
            take({m_buffer.get(), m_decoder.decode(piece, m_buffer.get())});
        }
        return true;
    }

    void finish() override {
        char held[TextDecoder::kFinishRoom];
        // The decoder's remaining output has to join m_text before the swap, or the end of the
        // text would be lost.
        take({held, m_decoder.finish(held)});
        m_pane.m_text.swap(m_text);
        // Set directly, since setFileEncoding() would convert a text that is already in the new
        // encoding.
        m_pane.m_file = m_file;
    }

private:
    void take(std::string_view utf8) {
        // Decoded Windows-1251 holds code-page characters only, so this is lossless.
        if (listBytes() && m_file == FileEncoding::SingleByte)
            m_text += cp1251::fromUtf8(utf8);
        else
            m_text += utf8;
    }

    static constexpr size_t kPiece = size_t(1) << 16;
    bool listBytes() const { return m_pane.m_holding == PlainText::Holding::ListBytes; }

    PlainText& m_pane;
    FileEncoding m_file;
    TextDecoder m_measure, m_decoder;
    uint64_t m_size = 0;
    std::string m_text;
    std::unique_ptr<char[]> m_buffer;
};

namespace {

class PlainAppend : public TextAppend {
public:
    PlainAppend(std::string& text, uint64_t size) : m_text(text) {
        m_text.reserve(m_text.size() + size);
    }
    // Bytes go straight into the pane's string, so a dropped append keeps them and finish() has
    // nothing left to do.
    void write(std::string_view bytes) override { m_text += bytes; }
    void finish() override {}

private:
    std::string& m_text;
};

// Written in a string of its own, which an empty text becomes; no index of lines.
class PlainFill : public LinesFill {
public:
    PlainFill(std::string& text, uint64_t size) : m_text(text), m_bytes(size_t(size), '\0') {}
    // The start pointers are left out and so are null, as this text keeps no line index.
    TextBuffer::LinesRoom room() override { return {m_bytes.data(), uint64_t(m_text.size())}; }
    void finish() override {
        if (m_text.empty())
            m_text.swap(m_bytes);
        else
            m_text += m_bytes;
    }

private:
    std::string& m_text;
    std::string m_bytes;
};

}  // namespace

Encoding PlainText::heldEncoding() const {
    return m_holding == Holding::Utf8 ? Encoding::Utf8 : encoding();
}

uint64_t PlainText::lineCount() const {
    const auto breaks = uint64_t(std::count(m_text.begin(), m_text.end(), '\n'));
    // An unended last line counts too: "a\r\nb" has one break and gives 2, "a\r\n" gives 1, and an
    // empty text 0.
    return breaks + (!m_text.empty() && m_text.back() != '\n');
}

void PlainText::setFileEncoding(FileEncoding file) {
    const Encoding to = paneEncoding(file);
    // Runs before m_file changes, because encoding() is derived from it. Between UTF-8 and UTF-16
    // files the pane encoding stays the same, so nothing is converted.
    if (m_holding == Holding::ListBytes && to != encoding() && !m_text.empty())
        m_text = to == Encoding::Utf8 ? cp1251::toUtf8(m_text) : cp1251::fromUtf8(m_text);
    m_file = file;
}

std::unique_ptr<TextAppend> PlainText::append(uint64_t size) {
    return std::make_unique<PlainAppend>(m_text, size);
}

std::unique_ptr<LinesFill> PlainText::fillLines(uint64_t size, uint64_t) {
    return std::make_unique<PlainFill>(m_text, size);
}

std::unique_ptr<TextLoad> PlainText::load(FileEncoding file) {
    return std::make_unique<PlainLoad>(*this, file);
}

std::string PlainText::text() const {
    // The two differ only for a Windows-1251 list held in UTF-8, the one case that needs
    // converting back.
    if (heldEncoding() == encoding()) return m_text;
    return cp1251::fromUtf8(m_text);
}

void PlainText::setText(std::string_view bytes) {
    // The bytes are the pane's, whatever its file's encoding: that stays.
    const FileEncoding file = m_file;
    PlainLoad load(*this, fileEncodingOf(encoding(), false));
    load.measure(bytes);
    load.add(bytes);
    load.finish();
    // The load's finish() has set the markless encoding it was given. For a UTF-16 pane the bytes
    // are read as UTF-8, and this brings UTF-16 back as what a save writes.
    m_file = file;
}

}  // namespace core
