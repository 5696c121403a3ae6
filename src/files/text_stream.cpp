// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/text_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "core/text_codec.h"
#include "files/text_file.h"

namespace files {
namespace {

bool anyHighByte(std::string_view bytes) {
    unsigned char any = 0;
    for (const char c : bytes) any |= static_cast<unsigned char>(c);
    return any & 0x80;
}

// Decoded text, cut after its last line break; what follows waits for the next run.
class LineCutter {
public:
    LineCutter(core::FileEncoding file, const std::function<void(std::string_view)>& take)
        : m_decoder(file), m_take(take) {}

    void add(std::string_view bytes) {
        reserve(m_carry + core::TextDecoder::maxDecoded(bytes.size()));
        char* const text = m_buffer.get();
        const size_t decoded = m_decoder.decode(bytes, text + m_carry);
        const size_t size = m_carry + decoded;
        // Breaks are CR LF once decoded: the last LF ends the last whole line.
        const auto* lf = static_cast<const char*>(::memrchr(text + m_carry, '\n', decoded));
        if (!lf) {
            m_carry = size;
            return;
        }
        const size_t whole = size_t(lf - text) + 1;
        m_take({text, whole});
        std::memmove(text, text + whole, size - whole);
        m_carry = size - whole;
    }

    void finish() {
        reserve(m_carry + core::TextDecoder::kFinishRoom);
        const size_t size = m_carry + m_decoder.finish(m_buffer.get() + m_carry);
        if (size) m_take({m_buffer.get(), size});
        m_carry = 0;
    }

private:
    void reserve(size_t bytes) {
        if (bytes <= m_room) return;
        // A line longer than a run waits whole: the room grows with it.
        const size_t room = std::max(bytes, 2 * m_room);
        std::unique_ptr<char[]> grown(new char[room]);
        if (m_carry) std::memcpy(grown.get(), m_buffer.get(), m_carry);
        m_buffer.swap(grown);
        m_room = room;
    }

    core::TextDecoder m_decoder;
    const std::function<void(std::string_view)>& m_take;
    std::unique_ptr<char[]> m_buffer;
    size_t m_room = 0;
    size_t m_carry = 0;
};

}  // namespace

core::FileEncoding streamTextFile(const QString& name,
                                  const std::function<void(core::FileEncoding)>& start,
                                  const std::function<void(std::string_view)>& take,
                                  size_t blockBytes) {
    const SourceFile file(name);
    char head[4] = {};
    const size_t headSize = size_t(std::min<uint64_t>(file.size(), sizeof head));
    file.readInto(head, 0, headSize);
    const core::FileEncoding marked = core::markedEncoding({head, headSize});
    const size_t markSize = core::byteOrderMark(marked).size();
    blockBytes = std::max<size_t>(blockBytes, 1);

    // One reading, decoded as `as`; with a detector, false once the list is told part way to
    // be in the other encoding.
    const auto read = [&](core::FileEncoding as, core::EncodingDetector* detector,
                          bool& highBytes) {
        start(as);
        LineCutter cutter(as, take);
        size_t skip = markSize;
        bool detecting = detector != nullptr, toldOther = false;
        file.read([&](std::string_view piece) {
            const size_t skipped = std::min(skip, piece.size());
            piece.remove_prefix(skipped);
            skip -= skipped;
            if (detecting) {
                if (!highBytes) highBytes = anyHighByte(piece);
                detecting = detector->add(piece);
                if (!detecting && as != core::FileEncoding::SingleByte) {
                    toldOther = true;
                    return false;
                }
            }
            for (size_t at = 0; at < piece.size(); at += blockBytes)
                cutter.add(piece.substr(at, blockBytes));
            return true;
        });
        if (toldOther) return false;
        cutter.finish();
        return true;
    };

    bool highBytes = false;
    if (marked != core::FileEncoding::SingleByte) {
        read(marked, nullptr, highBytes);
        return marked;
    }
    // The encoding is told by all of the list; its start is the guess to read it by meanwhile.
    std::string opening(size_t(std::min<uint64_t>(file.size(), kStreamBlockBytes)), '\0');
    file.readInto(opening.data(), 0, opening.size());
    core::utf8::Tally tally;
    core::utf8::tally(opening, tally, opening.size() == file.size());
    const core::FileEncoding guess = tally.isUtf8() || !anyHighByte(opening)
                                         ? core::FileEncoding::Utf8
                                         : core::FileEncoding::SingleByte;
    opening = std::string();
    core::EncodingDetector detector(file.size());
    if (read(guess, &detector, highBytes)) {
        const core::FileEncoding told = detector.result();
        // Without a byte past ASCII both encodings read alike.
        if (told == guess || !highBytes) return told;
    }
    const core::FileEncoding told = detector.result();
    read(told, nullptr, highBytes);
    return told;
}

}  // namespace files
