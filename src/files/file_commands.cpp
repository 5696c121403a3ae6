// SPDX-License-Identifier: GPL-3.0-or-later
#include "file_commands.h"

#include <QFileInfo>

#include <cstring>
#include <optional>
#include <string>

#include "code_page.h"
#include "dialogs.h"
#include "memo.h"
#include "text_codec.h"
#include "text_file.h"

namespace files {
namespace {

// Writes the pane's whole text as its file holds it, in the pane's encoding and after the
// byte-order mark when the pane's list had one, converted piece by piece: no copy of the pane
// is made.
void savePane(const QString& name, const TMemo& pane) {
    const std::string_view text = pane.utf8View();
    const FileEncoding encoding = pane.fileEncoding();
    const std::string_view mark = byteOrderMark(encoding);
    std::optional<TextEncoder> encoder;
    writeTextFile(name, mark.size() + TextEncoder(text, encoding).size(),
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
    // pane. A byte-order mark tells at once; otherwise the file is measured both ways until its
    // encoding is certain.
    EncodingDetector detector(file.size());
    TextDecoder singleByte(Encoding::SingleByte), utf8(Encoding::Utf8);
    std::optional<TextDecoder> marked;
    uint64_t singleByteSize = 0, utf8Size = 0, markedSize = 0;
    bool known = false, first = true;
    file.read([&](std::string_view piece) {
        if (!known) known = !detector.add(piece);
        // Only a mark tells another encoding than Windows-1251 before the end.
        if (first && known && detector.result() != FileEncoding::SingleByte) {
            marked.emplace(detector.result());
            // The byte-order mark is no part of the first line.
            piece.remove_prefix(byteOrderMark(detector.result()).size());
        }
        first = false;
        if (marked) {
            markedSize += marked->measure(piece);
        } else {
            if (!known || detector.result() == FileEncoding::SingleByte)
                singleByteSize += singleByte.measure(piece);
            if (!known || detector.result() == FileEncoding::Utf8) utf8Size += utf8.measure(piece);
        }
        return true;
    });
    if (marked) markedSize += marked->measureFinish();
    const FileEncoding encoding = detector.result();
    const uint64_t size = marked                                 ? markedSize
                          : encoding == FileEncoding::SingleByte ? singleByteSize
                                                                 : utf8Size;
    {
        // One paint of the pane after the whole text is in, also when taking it fails.
        TMemo::RedrawOff redrawOff(source);
        TMemo::Loader loader(source, size, encoding);
        bool start = true;
        file.read([&](std::string_view piece) {
            if (start) piece.remove_prefix(byteOrderMark(encoding).size());
            start = false;
            loader.add(piece);
            return true;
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
