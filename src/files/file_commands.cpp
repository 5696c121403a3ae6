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
    // pane. A byte-order mark tells at once; otherwise both encodings are measured until the
    // bytes tell which one it is.
    core::EncodingDetector detector(file.size());
    std::unique_ptr<core::TextLoad> marked, singleByte, utf8;
    bool known = false;
    file.read([&](std::string_view piece) {
        if (!marked && !singleByte) {
            known = !detector.add(piece);
            // Only a mark tells another encoding than Windows-1251 before the end.
            if (known && detector.result() != core::FileEncoding::SingleByte) {
                marked = pane.load(detector.result());
                // The byte-order mark is no part of the first line.
                piece.remove_prefix(core::byteOrderMark(detector.result()).size());
            } else {
                singleByte = pane.load(core::FileEncoding::SingleByte);
                utf8 = pane.load(core::FileEncoding::Utf8);
            }
        } else if (!known) {
            known = !detector.add(piece);
        }
        if (marked) return marked->measure(piece);
        bool more = true;
        // Once the encoding is known only its own size is taken.
        if (!known || detector.result() == core::FileEncoding::SingleByte)
            more = singleByte->measure(piece) && more;
        if (!known || detector.result() == core::FileEncoding::Utf8)
            more = utf8->measure(piece) && more;
        return more;
    });
    const core::FileEncoding encoding = detector.result();
    std::unique_ptr<core::TextLoad> load = marked ? std::move(marked)
                                           : encoding == core::FileEncoding::SingleByte
                                               ? std::move(singleByte)
                                               : std::move(utf8);
    // An empty file gives no piece.
    if (!load) load = pane.load(encoding);
    {
        // One paint of the pane after the whole text is in, also when taking it fails.
        const core::DrawingHeld drawingOff(pane);
        bool start = true;
        file.read([&](std::string_view piece) {
            if (start) piece.remove_prefix(core::byteOrderMark(encoding).size());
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
    const core::FileEncoding encoding = pane.fileEncoding();
    // A pane that holds Windows-1251 bytes holds its file's bytes.
    const bool asHeld = pane.heldEncoding() == core::Encoding::SingleByte;
    if (asHeld && encoding != core::FileEncoding::SingleByte)
        throw std::logic_error("savePane: Windows-1251 bytes for a UTF-8 file");
    const std::string_view mark = text.empty() ? std::string_view() : core::byteOrderMark(encoding);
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
