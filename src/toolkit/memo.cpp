// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/memo.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "core/errors.h"
#include "core/text_codec.h"

namespace {

[[noreturn]] void outOfMemory() {
    throw core::EInvalidOperation("Text exceeds memo capacity");
}

class MemoAppend : public core::TextAppend {
public:
    MemoAppend(TMemo& memo, uint64_t size) : m_memo(memo) {
        try {
            m_piece.reserve(size_t(std::min<uint64_t>(size, kPiece)));
        } catch (const std::bad_alloc&) {
            outOfMemory();
        }
    }
    void write(std::string_view bytes) override {
        // A long line goes in as it is: gathered first, a line of 10 MB was held twice.
        if (bytes.size() >= kPiece) {
            flush();
            m_memo.appendText(bytes);
            return;
        }
        m_piece.append(bytes);
        if (m_piece.size() >= kPiece) flush();
    }
    void finish() override {
        flush();
        m_memo.trimText();
    }

private:
    // Small, as it adds to the memory the panes take when they are fullest.
    static constexpr size_t kPiece = size_t(1) << 17;
    void flush() {
        if (m_piece.empty()) return;
        m_memo.appendText(m_piece);
        m_piece.clear();
    }
    TMemo& m_memo;
    std::string m_piece;
};

// Lines written in a text of their own, which an empty pane takes whole (one new text, where
// appending told every piece); a pane with text gets them appended.
class MemoFill : public core::LinesFill {
public:
    MemoFill(TMemo& memo, uint64_t size, uint64_t breaks)
        : m_memo(memo), m_size(size_t(size)), m_breaks(breaks) {
        if (size > SIZE_MAX) outOfMemory();
        try {
            m_room = m_text.appendLinesRoom(m_size, m_breaks);
        } catch (const std::bad_alloc&) {
            outOfMemory();
        }
    }
    core::TextBuffer::LinesRoom room() override { return m_room; }
    void finish() override {
        m_text.commitLines(m_size, m_breaks);
        m_text.trim();
        if (m_memo.buffer().empty())
            m_memo.takeText(m_text);
        else
            m_memo.appendText(m_text.view());
    }

private:
    TMemo& m_memo;
    size_t m_size;
    uint64_t m_breaks;
    core::TextBuffer m_text;
    core::TextBuffer::LinesRoom m_room;
};

// The new text is built in a buffer of its own beside the pane's, which it replaces only in
// finish(): a failure on the way leaves the pane as it was. A Windows-1251 or UTF-8 list keeps
// its bytes (breaks made CR LF); a UTF-16 one is held in UTF-8.
class MemoLoad : public core::TextLoad {
public:
    MemoLoad(TMemo& memo, core::FileEncoding file)
        : m_memo(memo), m_file(file), m_measure(file), m_decode(file) {}

    bool measure(std::string_view fileBytes) override {
        m_size += keepsBytes() ? fileBytes.size() : m_measure.measure(fileBytes);
        return true;
    }
    bool expect(uint64_t fileBytes) override {
        // Room past the text is address space until written, and is given back at the end:
        // a bound costs nothing, measuring costs a pass over the file.
        // A bound of 4 GiB or more would take the wide line index where the text may not.
        const uint64_t bound = core::TextDecoder::maxDecodedUtf16(fileBytes);
        if (keepsBytes() || bound >= uint64_t(1) << 32) return false;
        m_size = bound;
        m_measured = true;
        return true;
    }
    bool add(std::string_view fileBytes) override {
        try {
            if (!m_reserved) {
                if (keepsBytes()) {
                    // The file's bytes as they are; their breaks are made CR LF at the end.
                    m_room = m_text.appendRoom(size_t(m_size));
                } else {
                    if (!m_measured) m_size += m_measure.measureFinish();
                    m_text.reserve(m_size);
                }
                m_reserved = true;
            }
            if (keepsBytes()) {
                if (fileBytes.size() > m_size - m_filled)
                    throw std::logic_error("MemoLoad: more bytes than were measured");
                std::memcpy(m_room + m_filled, fileBytes.data(), fileBytes.size());
                m_filled += fileBytes.size();
            } else {
                // One room for every piece: filling a fresh one each time cost more than
                // decoding into it.
                const size_t room = core::TextDecoder::maxDecoded(fileBytes.size());
                if (m_decoded.size() < room) m_decoded.resize(room);
                m_text.append({m_decoded.data(), m_decode.decode(fileBytes, m_decoded.data())});
            }
        } catch (const std::bad_alloc&) {
            outOfMemory();
        }
        return true;
    }
    void finish() override {
        try {
            if (keepsBytes()) {
                m_text.commitWithCrLf(m_filled);
            } else {
                char rest[core::TextDecoder::kFinishRoom];
                m_text.append(std::string_view(rest, m_decode.finish(rest)));
                if (m_measured) m_text.trim();
            }
        } catch (const std::bad_alloc&) {
            outOfMemory();
        }
        m_memo.setFileEncoding(m_file, false);
        m_memo.takeText(m_text);
    }

private:
    bool keepsBytes() const {
        return m_file == core::FileEncoding::SingleByte || m_file == core::FileEncoding::Utf8 ||
               m_file == core::FileEncoding::Utf8WithMark;
    }

    TMemo& m_memo;
    core::FileEncoding m_file;
    core::TextDecoder m_measure, m_decode;
    uint64_t m_size = 0;
    char* m_room = nullptr;
    size_t m_filled = 0;
    bool m_reserved = false;
    bool m_measured = false;  // m_size is a bound from the file's size
    std::string m_decoded;
    core::TextBuffer m_text;
};

// The file is read straight into a text beside the pane's, whose breaks are then made CR LF
// in place; the pane takes it whole.
class MemoIntake : public core::TextIntake {
public:
    explicit MemoIntake(TMemo& memo) : m_memo(memo) {}

    char* room(uint64_t size) override {
        if (size > SIZE_MAX) outOfMemory();
        try {
            return m_text.appendRoom(size_t(size));
        } catch (const std::bad_alloc&) {
            outOfMemory();
        }
    }
    void finish(uint64_t filled, core::FileEncoding file) override {
        try {
            m_text.commitWithCrLf(size_t(filled));
            m_text.trim();
        } catch (const std::bad_alloc&) {
            outOfMemory();
        }
        m_memo.setFileEncoding(file, false);
        m_memo.takeText(m_text);
    }

private:
    TMemo& m_memo;
    core::TextBuffer m_text;
};

}  // namespace

TMemo::TMemo(QWidget* parent) : TextPane(parent), Lines(new TMemoStrings(*this)) {
    connect(this, &TextPane::clicked, this, [this] { callEvent(OnClick, this); });
}

TMemo::~TMemo() = default;

void TMemo::SetWordWrap(bool wrap) {
    setWordWrap(wrap);
}

void TMemo::SetScrollBars(TScrollStyle style) {
    m_scrollBars = style;
    setScrollBarsShown(style == ssHorizontal || style == ssBoth,
                       style == ssVertical || style == ssBoth);
}

core::FileEncoding TMemo::fileEncoding() const {
    // Typing may have made a Windows-1251 pane a UTF-8 one (a file without the mark).
    if (m_file == core::FileEncoding::SingleByte && encoding() == core::Encoding::Utf8)
        return core::FileEncoding::Utf8;
    return m_file;
}

void TMemo::setFileEncoding(core::FileEncoding file, bool convert) {
    m_file = file;
    const core::Encoding wanted = core::paneEncoding(file);
    if (wanted == TextPane::encoding()) return;
    if (convert)
        TextPane::setEncoding(wanted);
    else
        readAs(wanted);
}

uint64_t TMemo::lineCount() const {
    // In 64 bits: a list past 2 GiB may have more lines than Count's int holds.
    const core::TextBuffer& text = buffer();
    const uint64_t lines = text.lineCount();
    return text.lineStart(lines - 1) == text.size() ? lines - 1 : lines;
}

void TMemo::clear() {
    Lines->clear();
}

std::unique_ptr<core::TextAppend> TMemo::append(uint64_t size) {
    return std::make_unique<MemoAppend>(*this, size);
}

std::unique_ptr<core::LinesFill> TMemo::fillLines(uint64_t size, uint64_t breaks) {
    return std::make_unique<MemoFill>(*this, size, breaks);
}

std::unique_ptr<core::TextLoad> TMemo::load(core::FileEncoding file) {
    return std::make_unique<MemoLoad>(*this, file);
}

std::unique_ptr<core::TextIntake> TMemo::intake() {
    return std::make_unique<MemoIntake>(*this);
}

void TMemo::holdDrawing() {
    if (m_held++ == 0) viewport()->setUpdatesEnabled(false);
}

void TMemo::releaseDrawing() {
    if (m_held == 0 || --m_held > 0) return;
    viewport()->setUpdatesEnabled(true);
    viewport()->repaint();
}

bool TMemo::endsWithBreakOrEmpty() const {
    const core::TextBuffer& text = buffer();
    if (text.empty()) return true;
    const char last = text.at(text.size() - 1);
    return last == '\n' || last == '\r';
}

void TMemo::takeText(core::TextBuffer& text) {
    const core::TextBuffer& old = buffer();
    if (text.size() == old.size() && text.view() == old.view()) return;
    swapText(text);
}

int TMemoStrings::Count() const {
    return int(m_memo.lineCount());
}

std::string TMemoStrings::strings(int index) const {
    if (index < 0 || index >= Count()) return {};
    const core::TextBuffer& text = m_memo.buffer();
    return text.text(text.lineStart(uint64_t(index)), text.lineEnd(uint64_t(index)));
}

int TMemoStrings::add(std::string_view line) {
    const int before = Count();
    std::string bytes;
    if (m_memo.endsWithBreakOrEmpty())
        bytes.append(line).append("\r\n");
    else
        bytes.append("\r\n").append(line);
    m_memo.appendText(bytes);
    return before;
}

void TMemoStrings::addStrings(const std::vector<std::string_view>& lines) {
    if (lines.empty()) return;
    std::string block;
    size_t total = 0;
    for (auto line : lines) total += line.size() + 2;
    block.reserve(total);
    bool atLineStart = m_memo.endsWithBreakOrEmpty();
    for (auto line : lines) {
        // Same text as one add per line: after a line without a break the next one opens
        // with the break, and an empty line there only closes it.
        if (atLineStart) {
            block.append(line).append("\r\n");
        } else {
            block.append("\r\n").append(line);
            atLineStart = line.empty();
        }
    }
    m_memo.appendText(block);
}

void TMemoStrings::clear() {
    m_memo.setText({});
}

void TMemoStrings::SetText(std::string_view text) {
    // Every line break, CR LF, CR or LF, becomes CR LF, as a file's do.
    core::TextBuffer normalised;
    try {
        if (!text.empty()) {
            std::memcpy(normalised.appendRoom(text.size()), text.data(), text.size());
            normalised.commitWithCrLf(text.size());
        }
    } catch (const std::bad_alloc&) {
        outOfMemory();
    }
    m_memo.takeText(normalised);
}

std::string TMemoStrings::Text() const {
    return m_memo.text();
}
