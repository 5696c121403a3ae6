// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/file_commands.h"

#include <QFileInfo>

#include <cstring>
#include <optional>
#include <string>

#include "files/text_file.h"
#include "toolkit/dialogs.h"
#include "toolkit/memo.h"
#include "core/code_page.h"
#include "core/text_codec.h"

namespace files {
namespace {

// Writes the pane's whole text as its file holds it, in the pane's encoding and after the
// byte-order mark when the pane's list had one, converted piece by piece: no copy of the pane
// is made.
void savePane(const QString& name, const TMemo& pane) {
    const std::string_view text = pane.utf8View();
    const core::Encoding encoding = pane.encoding();
    const std::string_view mark =
        pane.byteOrderMark() ? core::utf8::kByteOrderMark : std::string_view();
    std::optional<core::TextEncoder> encoder;
    writeTextFile(name, mark.size() + core::TextEncoder(text, encoding).size(),
                  [&](uint64_t at, char* out, size_t room) -> size_t {
                      if (at == 0) {
                          encoder.emplace(text, encoding);
                          if (!mark.empty()) {
                              std::memcpy(out, mark.data(), mark.size());
                              return mark.size();
                          }
                      }
                      return encoder->next(out, room);
                  });
}

}  // namespace

QString bareFileName(const QString& name) {
    return name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
}

QString folderOf(const QString& name) {
    return name.left(name.size() - bareFileName(name).size());
}

bool openSourceFile(TOpenDialog& dialog, TMemo& source) {
    if (!dialog.Execute()) return false;
    loadSourceFile(dialog, source);
    return true;
}

void loadSourceFile(const TOpenDialog& dialog, TMemo& source) {
    const QString name = dialog.FileName;
    const SourceFile file(name);
    // Read twice, neither time holding more than a piece of the file: once to tell its encoding
    // and the exact size of its text, so that the pane makes room for it once; once into the
    // pane.
    core::EncodingDetector detector;
    core::TextDecoder singleByte(core::Encoding::SingleByte), utf8(core::Encoding::Utf8);
    uint64_t singleByteSize = 0, utf8Size = 0;
    bool start = true, mark = false;
    file.read([&](std::string_view piece) {
        std::string_view text = piece;
        if (start) {
            mark = piece.starts_with(core::utf8::kByteOrderMark);
            if (mark) text.remove_prefix(core::utf8::kByteOrderMark.size());
            start = false;
        }
        // Once the encoding is known only its own size is taken.
        const bool known = !detector.add(piece);
        if (!known || detector.result() == core::Encoding::SingleByte)
            singleByteSize += singleByte.measure(piece);
        if (!known || detector.result() == core::Encoding::Utf8) utf8Size += utf8.measure(text);
        return !singleByte.ended() && !utf8.ended();
    });
    const core::Encoding encoding = detector.result();
    {
        // One paint of the pane after the whole text is in, also when taking it fails.
        TMemo::RedrawOff redrawOff(source);
        TMemo::Loader loader(source, encoding == core::Encoding::Utf8 ? utf8Size : singleByteSize,
                             encoding, mark);
        start = true;
        file.read([&](std::string_view piece) {
            // The byte-order mark is no part of the first line.
            if (start && mark) piece.remove_prefix(core::utf8::kByteOrderMark.size());
            start = false;
            return loader.add(piece);
        });
        loader.finish();
    }
}

void saveResults(TSaveDialog& dialog, const TOpenDialog& source, TMemo& result, TMemo& report) {
    const QString sourceName = source.FileName;
    const QString bare = bareFileName(sourceName);
    dialog.SetInitialDir(folderOf(sourceName));

    dialog.FileName = QStringLiteral("Результат ") + bare;
    if (dialog.Execute()) savePane(dialog.FileName, result);

    dialog.FileName = QStringLiteral("Информация ") + bare;
    if (dialog.Execute()) savePane(dialog.FileName, report);
}

}  // namespace files
