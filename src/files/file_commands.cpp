// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/file_commands.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "files/text_file.h"
#include "toolkit/dialogs.h"
#include "core/code_page.h"
#include "core/text_codec.h"

namespace files {
QString bareFileName(const QString& name) {
    return name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
}

QString folderOf(const QString& name) {
    return name.left(name.size() - bareFileName(name).size());
}

void loadTextFile(const QString& name, core::PaneText& pane) {
    const SourceFile file(name);
    // Read twice, neither time holding more than a piece of the file: once to tell its encoding
    // and the exact size of its text, so that the pane makes room for it once; once into the
    // pane. Both encodings are measured until the bytes tell which one it is.
    core::EncodingDetector detector;
    std::unique_ptr<core::TextLoad> singleByte, utf8;
    bool mark = false;
    file.read([&](std::string_view piece) {
        std::string_view text = piece;
        if (!singleByte) {
            mark = piece.starts_with(core::utf8::kByteOrderMark);
            if (mark) text.remove_prefix(core::utf8::kByteOrderMark.size());
            singleByte = pane.load(core::Encoding::SingleByte, false);
            utf8 = pane.load(core::Encoding::Utf8, mark);
        }
        // Once the encoding is known only its own size is taken.
        const bool known = !detector.add(piece);
        bool more = true;
        if (!known || detector.result() == core::Encoding::SingleByte)
            more = singleByte->measure(piece) && more;
        if (!known || detector.result() == core::Encoding::Utf8) more = utf8->measure(text) && more;
        return more;
    });
    std::unique_ptr<core::TextLoad> load =
        detector.result() == core::Encoding::Utf8 ? std::move(utf8) : std::move(singleByte);
    // An empty file gives no piece.
    if (!load) load = pane.load(detector.result(), false);
    {
        // One paint of the pane after the whole text is in, also when taking it fails.
        const core::DrawingHeld drawingOff(pane);
        bool start = true;
        file.read([&](std::string_view piece) {
            // The byte-order mark is no part of the first line.
            if (start && mark) piece.remove_prefix(core::utf8::kByteOrderMark.size());
            start = false;
            return load->add(piece);
        });
        load->finish();
    }
}

// The text is converted piece by piece: no copy of the pane is made. An empty pane makes an
// empty file: a mark alone would be a text of its own.
void savePane(const QString& name, const core::PaneText& pane) {
    const std::string_view text = pane.bytes();
    const core::Encoding encoding = pane.encoding();
    // A pane that holds Windows-1251 bytes holds its file's bytes.
    const bool asHeld = pane.heldEncoding() == core::Encoding::SingleByte;
    if (asHeld && encoding != core::Encoding::SingleByte)
        throw std::logic_error("savePane: Windows-1251 bytes for a UTF-8 file");
    const std::string_view mark =
        pane.byteOrderMark() && !text.empty() ? core::utf8::kByteOrderMark : std::string_view();
    std::optional<core::TextEncoder> encoder;
    size_t copied = 0;
    const uint64_t size = asHeld ? text.size() : core::TextEncoder(text, encoding).size();
    writeTextFile(name, mark.size() + size, [&](uint64_t at, char* out, size_t room) -> size_t {
        if (at == 0) {
            encoder.emplace(text, encoding);
            copied = 0;
            if (!mark.empty()) {
                std::memcpy(out, mark.data(), mark.size());
                return mark.size();
            }
        }
        if (!asHeld) return encoder->next(out, room);
        const size_t n = std::min(room, text.size() - copied);
        std::memcpy(out, text.data() + copied, n);
        copied += n;
        return n;
    });
}

QString resultName(const QString& bareSourceName) {
    return QStringLiteral("Результат ") + bareSourceName;
}

QString reportName(const QString& bareSourceName) {
    return QStringLiteral("Информация ") + bareSourceName;
}

bool openSourceFile(TOpenDialog& dialog, core::PaneText& source) {
    if (!dialog.Execute()) return false;
    loadSourceFile(dialog, source);
    return true;
}

void loadSourceFile(const TOpenDialog& dialog, core::PaneText& source) {
    loadTextFile(dialog.FileName, source);
}

void saveResults(TSaveDialog& dialog, const TOpenDialog& source, const core::PaneText& result,
                 const core::PaneText& report) {
    const QString sourceName = source.FileName;
    const QString bare = bareFileName(sourceName);
    dialog.SetInitialDir(folderOf(sourceName));

    dialog.FileName = resultName(bare);
    if (dialog.Execute()) savePane(dialog.FileName, result);

    dialog.FileName = reportName(bare);
    if (dialog.Execute()) savePane(dialog.FileName, report);
}

}  // namespace files
