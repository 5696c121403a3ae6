// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/plain_text.h"

#include <algorithm>

#include "core/text_codec.h"

namespace core {

// Decodes through the pane's own decoder, so a plain text holds what the window's pane would.
class PlainLoad : public TextLoad {
public:
    PlainLoad(PlainText& pane, Encoding encoding, bool byteOrderMark)
        : m_pane(pane),
          m_encoding(encoding),
          m_byteOrderMark(byteOrderMark),
          m_measure(encoding),
          m_decoder(encoding) {}

    bool measure(std::string_view fileBytes) override {
        m_size += m_measure.measure(fileBytes);
        return !m_measure.ended();
    }

    bool add(std::string_view fileBytes) override {
        if (!m_buffer) {
            m_buffer.reset(new char[TextDecoder::maxDecoded(kPiece)]);
            m_text.reserve(m_size);
        }
        while (!fileBytes.empty() && !m_decoder.ended()) {
            const std::string_view piece = fileBytes.substr(0, kPiece);
            fileBytes.remove_prefix(piece.size());
            const std::string_view utf8(m_buffer.get(), m_decoder.decode(piece, m_buffer.get()));
            // Decoded Windows-1251 holds code-page characters only, so this is lossless.
            if (listBytes() && m_encoding == Encoding::SingleByte)
                m_text += cp1251::fromUtf8(utf8);
            else
                m_text += utf8;
        }
        return !m_decoder.ended();
    }

    void finish() override {
        m_pane.m_text.swap(m_text);
        m_pane.m_encoding = m_encoding;
        m_pane.m_byteOrderMark = m_byteOrderMark;
    }

private:
    static constexpr size_t kPiece = size_t(1) << 16;
    bool listBytes() const { return m_pane.m_holding == PlainText::Holding::ListBytes; }

    PlainText& m_pane;
    Encoding m_encoding;
    bool m_byteOrderMark;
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
    void write(std::string_view bytes) override { m_text += bytes; }
    void finish() override {}

private:
    std::string& m_text;
};

}  // namespace

Encoding PlainText::heldEncoding() const {
    return m_holding == Holding::Utf8 ? Encoding::Utf8 : m_encoding;
}

uint64_t PlainText::lineCount() const {
    const auto breaks = uint64_t(std::count(m_text.begin(), m_text.end(), '\n'));
    return breaks + (!m_text.empty() && m_text.back() != '\n');
}

void PlainText::setEncoding(Encoding encoding, bool byteOrderMark) {
    if (m_holding == Holding::ListBytes && encoding != m_encoding && !m_text.empty())
        m_text = encoding == Encoding::Utf8 ? cp1251::toUtf8(m_text) : cp1251::fromUtf8(m_text);
    m_encoding = encoding;
    m_byteOrderMark = byteOrderMark;
}

std::unique_ptr<TextAppend> PlainText::append(uint64_t size) {
    return std::make_unique<PlainAppend>(m_text, size);
}

std::unique_ptr<TextLoad> PlainText::load(Encoding encoding, bool byteOrderMark) {
    return std::make_unique<PlainLoad>(*this, encoding, byteOrderMark);
}

std::string PlainText::text() const {
    if (heldEncoding() == m_encoding) return m_text;
    return cp1251::fromUtf8(m_text);
}

void PlainText::setText(std::string_view bytes) {
    PlainLoad load(*this, m_encoding, m_byteOrderMark);
    load.measure(bytes);
    load.add(bytes);
    load.finish();
}

}  // namespace core
