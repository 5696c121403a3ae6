// SPDX-License-Identifier: GPL-3.0-or-later
#include "file_commands.h"

#include <QFileInfo>

#include <string>

#include "code_page.h"
#include "dialogs.h"
#include "form.h"
#include "memo.h"
#include "status_bar.h"
#include "text_file.h"

namespace files {
namespace {

// The text of a list's file as the pane takes it, in the list's own encoding: without the
// byte-order mark, which is no part of the first line.
std::string_view paneText(std::string_view bytes, Encoding encoding) {
    if (encoding == Encoding::Utf8 && bytes.starts_with(utf8::kByteOrderMark))
        bytes.remove_prefix(utf8::kByteOrderMark.size());
    return bytes;
}

// A pane's whole text as its file holds it: in the pane's encoding, after the byte-order mark
// when the pane's list had one.
std::string fileText(const TMemo& pane) {
    if (!pane.byteOrderMark()) return pane.Lines->Text();
    // A pane with the mark is UTF-8, as its document is.
    const std::string_view text = pane.utf8View();
    std::string out;
    out.reserve(utf8::kByteOrderMark.size() + text.size());
    return out.append(utf8::kByteOrderMark).append(text);
}

}  // namespace

QString bareFileName(const QString& name) {
    return name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
}

QString folderOf(const QString& name) {
    return name.left(name.size() - bareFileName(name).size());
}

void openSourceFile(TOpenDialog& dialog, TMemo& source, TStatusBar& bar, TForm& window,
                    const QString& title) {
    if (!dialog.Execute()) return;
    loadSourceFile(dialog, source, bar, window, title);
}

void loadSourceFile(const TOpenDialog& dialog, TMemo& source, TStatusBar& bar, TForm& window,
                    const QString& title) {
    const QString name = dialog.FileName;
    const std::string bytes = readTextFile(name);
    const Encoding encoding = utf8::detectEncoding(bytes);
    {
        // One paint of the pane after the whole text is in, also when taking it fails.
        TMemo::RedrawOff redrawOff(source);
        source.setEncoding(encoding, bytes.starts_with(utf8::kByteOrderMark));
        source.Lines->SetText(paneText(bytes, encoding));
    }
    window.SetCaption(title + bareFileName(name));
    bar.Panel(1).SetText(std::to_string(source.Lines->Count()));
    bar.Panel(4).SetText("0");
    bar.Panel(2).SetText(cp1251::fromUtf8("(оригинал)"));
}

void saveResults(TSaveDialog& dialog, const TOpenDialog& source, TMemo& result, TMemo& report) {
    const QString sourceName = source.FileName;
    const QString bare = bareFileName(sourceName);
    dialog.SetInitialDir(folderOf(sourceName));

    dialog.FileName = QStringLiteral("Результат ") + bare;
    if (dialog.Execute()) writeTextFile(dialog.FileName, fileText(result));

    dialog.FileName = QStringLiteral("Информация ") + bare;
    if (dialog.Execute()) writeTextFile(dialog.FileName, fileText(report));
}

}  // namespace files
