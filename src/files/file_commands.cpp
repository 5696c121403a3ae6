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
    {
        // One paint of the pane after the whole text is in, also when taking it fails.
        TMemo::RedrawOff redrawOff(source);
        source.Lines->SetText(bytes);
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
    if (dialog.Execute()) writeTextFile(dialog.FileName, result.Lines->Text());

    dialog.FileName = QStringLiteral("Информация ") + bare;
    if (dialog.Execute()) writeTextFile(dialog.FileName, report.Lines->Text());
}

}  // namespace files
