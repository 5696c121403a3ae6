// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/save_choices.h"

#include "core/text_codec.h"

namespace core {

// Turns one pane's text into the bytes of its saved file. savedBytes settles the target encoding
// through fileEncoding, thins the breaks if asked, appends the mark, then copies, narrows through
// toSingleByte or runs TextEncoder. Single-byte text bound for another encoding becomes UTF-8
// first, so both converters read UTF-8.
FileEncoding SaveChoices::fileEncoding(FileEncoding list) const {
    switch (encoding) {
        case Target::AsList:
            return list;
        case Target::Utf8:
            return FileEncoding::Utf8;
        case Target::Utf8WithMark:
            return FileEncoding::Utf8WithMark;
        case Target::Windows1251:
            return FileEncoding::SingleByte;
        case Target::Utf16Le:
            return FileEncoding::Utf16Le;
        case Target::Utf16Be:
            return FileEncoding::Utf16Be;
    }
    return list;
}

namespace {

// UTF-8 text in Windows-1251; false at the first character it lacks.
bool toSingleByte(std::string_view utf8, std::string& out, Unencodable& bad) {
    // Each character yields one byte, so the input's size is enough.
    out.reserve(utf8.size());
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* const end = p + utf8.size();
    uint64_t line = 1;
    while (p < end) {
        if (*p < 0x80) {
            if (*p == '\n') ++line;
            out += char(*p++);
            continue;
        }
        const utf8::Unit unit = utf8::unitAt(p, end);
        // A stray byte skips the lookup and is reported as kStray itself.
        const int byte = unit.codePoint == utf8::kStray ? -1 : cp1251::fromUnicode(unit.codePoint);
        if (byte < 0) {
            bad = {line, unit.codePoint};
            return false;
        }
        out += char(byte);
        p += unit.length;
    }
    return true;
}

}  // namespace

bool savedBytes(std::string_view text, Encoding held, FileEncoding list, const SaveChoices& choices,
                std::string& out, Unencodable& bad) {
    // `text` must not view `out`, which is emptied before it is read.
    out.clear();
    if (text.empty()) return true;
    const FileEncoding file = choices.fileEncoding(list);
    std::string lf;
    if (choices.lfBreaks) {
        // Every break a pane holds is CR LF; a CR of its own is no break there.
        lf.reserve(text.size());
        // Drops a CR only right before an LF: "a\r\r\nb" becomes "a\r\nb".
        for (size_t i = 0; i < text.size(); ++i)
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf += text[i];
        // `text` now views `lf`, which is therefore declared outside this block; `utf8` below
        // likewise.
        text = lf;
    }
    out.append(byteOrderMark(file));
    std::string utf8;
    if (held == Encoding::SingleByte) {
        if (file == FileEncoding::SingleByte) {
            out.append(text);
            return true;
        }
        utf8 = cp1251::toUtf8(text);
        text = utf8;
    }
    if (file == FileEncoding::SingleByte) {
        std::string bytes;
        if (!toSingleByte(text, bytes, bad)) {
            out.clear();
            return false;
        }
        out += bytes;
        return true;
    }
    TextEncoder encoder(text, file);
    const size_t mark = out.size();
    out.resize(mark + encoder.size());
    // Each call writes at `at`, past the mark, and returns its byte count; a return of 0 would
    // loop forever.
    for (size_t at = mark; at < out.size();) at += encoder.next(out.data() + at, out.size() - at);
    return true;
}

}  // namespace core
