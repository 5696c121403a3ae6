// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/dialogs.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QSettings>
#include <QStringList>

#include <utility>

#include <dirent.h>

#include "toolkit/file_name.h"
#include "toolkit/type_ahead.h"

namespace {

// Qt's dialog lists names read through the locale, each byte that is no UTF-8 made U+FFFD: a
// name picked from the list is found again by its bytes in its folder.
QString nameOnDisk(const QString& picked) {
    if (!picked.contains(QChar(QChar::ReplacementCharacter))) return picked;
    const QString folder = picked.left(picked.lastIndexOf(QLatin1Char('/')) + 1);
    const QString bare = picked.mid(folder.size());
    const QByteArray folderBytes = fileNameBytes(folder);
    DIR* dir = ::opendir(folderBytes.isEmpty() ? "." : folderBytes.constData());
    if (!dir) return picked;
    QString found;
    int matches = 0;
    while (const dirent* entry = ::readdir(dir))
        if (QFile::decodeName(entry->d_name) == bare) {
            found = folder + fileNameFromBytes(entry->d_name);
            ++matches;
        }
    ::closedir(dir);
    // Two names that read alike cannot be told apart; the one typed stays.
    return matches == 1 ? found : picked;
}

// Qt's dialog stores its history, last folder and view in the user's settings when it closes
// and reads them when it opens. The program keeps nothing between runs: its settings lie where
// no file can be made (Qt's read-only resources), so they stay in Qt's cache in the process.
void keepDialogStateInProcess() {
    static const bool kept = [] {
        for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, QStringLiteral(":/veltran/settings"));
        return true;
    }();
    (void)kept;
}

// Qt's file dialog, taking the name in its name box as the choice. While a completion list has
// the focus, the rows the name box matched on the way (a folder of a typed path) stay selected
// in the file list, and Qt would take them with, or instead of, the name: Return walked into that
// folder or handed back two names, and nothing was opened or saved.
class FileDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override {
        const auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        const auto* list = findChild<QListView*>(QStringLiteral("listView"));
        if (name && list && list->selectionModel() && !name->text().isEmpty() && !list->hasFocus())
            list->selectionModel()->clearSelection();
        QFileDialog::accept();
    }
};

TFileDialog::Answer& nextAnswer() {
    static TFileDialog::Answer answer;
    return answer;
}

// "Текстовые файлы|*.*" becomes Qt's "Текстовые файлы (*)": "*.*" means every file here.
QStringList nameFilters(const QString& filter) {
    QStringList out;
    const QStringList parts = filter.split(QLatin1Char('|'));
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString pattern = parts[i + 1];
        pattern.replace(QLatin1String("*.*"), QLatin1String("*"));
        pattern.replace(QLatin1Char(';'), QLatin1Char(' '));
        out << QStringLiteral("%1 (%2)").arg(parts[i], pattern);
    }
    return out;
}

}  // namespace

TFileDialog::TFileDialog(QWidget* owner, bool save) : m_owner(owner), m_save(save) {}

void TFileDialog::setNextAnswer(Answer answer) {
    nextAnswer() = std::move(answer);
}

void TFileDialog::SetInitialDir(const QString& dir) {
    m_initialDir = dir;
    if (m_initialDir.size() > 1 && m_initialDir.endsWith(QLatin1Char('/'))) m_initialDir.chop(1);
}

bool TFileDialog::Execute() {
    // A command that shows the busy cursor still gives the dialog the ordinary one.
    struct ArrowCursor {
        const bool busy = QApplication::overrideCursor() != nullptr;
        ArrowCursor() {
            if (busy) QApplication::setOverrideCursor(Qt::ArrowCursor);
        }
        ~ArrowCursor() {
            if (busy) QApplication::restoreOverrideCursor();
        }
    } arrow;

    if (Answer answer = std::exchange(nextAnswer(), nullptr)) {
        const std::optional<QString> picked = answer(*this);
        if (!picked) return false;
        FileName = *picked;
        return true;
    }

    int result = QDialog::Rejected;
    QStringList files;
    // Keys typed ahead reach this dialog; those typed past its closing key, what follows it.
    const TypeAhead::DialogRun typeAhead;
    {
        keepDialogStateInProcess();
        FileDialog dialog(m_owner);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(m_save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(m_save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, !(Options & ofOverwritePrompt));
        if (!m_save && !(Options & ofFileMustExist)) dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setSizeGripEnabled(Options & ofEnableSizing);
        // The list names the type alone, as the filter's label says.
        dialog.setOption(QFileDialog::HideNameFilterDetails);
        const QStringList filters = nameFilters(Filter);
        dialog.setNameFilters(filters);
        if (!m_initialDir.isEmpty()) dialog.setDirectory(m_initialDir);
        if (!FileName.isEmpty()) dialog.selectFile(FileName);
        dialog.setWindowModality(Qt::WindowModal);
        result = dialog.exec();
        files = dialog.selectedFiles();
    }
    // Without a window manager the focus would fall back to the root window.
    if (m_owner) m_owner->window()->activateWindow();
    // The command goes on without the event loop: the closed dialog, and with it the name box's
    // completion list (a window of its own, gone only with the dialog), leave the screen, and
    // the window under them is drawn again, before that work starts.
    QApplication::sync();
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (result != QDialog::Accepted) return false;
    if (files.size() != 1) return false;
    FileName = nameOnDisk(files.first());
    return true;
}
