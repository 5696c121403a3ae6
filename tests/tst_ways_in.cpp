// SPDX-License-Identifier: GPL-3.0-or-later
// Ways into the program beside the open dialog: a name on the command line, a dropped file.
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <memory>
#include <optional>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "main_window_fixture.h"
#include "app/command_line.h"
#include "app/panel_roles.h"
#include "files/file_commands.h"
#include "core/code_page.h"
#include "toolkit/file_name.h"

namespace {

// Drives one window and the built executable through a Qt Test class, and checks that a file name
// gives the same result whichever way it arrives. Window tests go through Form1 in this process
// and read its memos, caption and status panels, while runProgram starts a separate process and
// returns its exit code and output. Several tests do both with the same list and compare the saved
// files byte for byte. The current folder links the two halves: init moves it into the temporary
// folder after creating the window, relative names in either process resolve there, and cleanup
// restores it.
enum Way { Dialog, FromCommandLine, DropOnSource, DropOnReport, DropOnWindow };

// What a file manager hands over when a file is dragged: its address, and the path as text.
void fillAsFileManager(QMimeData& data, const QString& fileName) {
    // Both forms are set so that a pane has a choice: a handler that looked at the text first
    // would type the path into the memo. fileDropIsNeverMove checks for that.
    data.setUrls({QUrl::fromLocalFile(fileName)});
    data.setText(fileName);
}

// "список.txt" in Windows-1251 bytes.
constexpr char kCyrillicName[] = "\xf1\xef\xe8\xf1\xee\xea.txt";

// The name goes to the kernel as the bytes given, with no QString between, so names that are not
// valid UTF-8 can be created. An existing file is truncated. A failed check returns from this
// helper only: the calling test is marked as failed but runs on.
void writeRawFile(const QByteArray& name, const QByteArray& data) {
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, data.constData(), size_t(data.size())), ssize_t(data.size()));
    ::close(fd);
}

// The defaults describe a refused drag, so a field counts as success only after it is copied from
// an event.
struct DropOutcome {
    bool enterAccepted = false;
    Qt::DropAction enterAction = Qt::IgnoreAction;
    bool dropAccepted = false;
    Qt::DropAction dropAction = Qt::IgnoreAction;
};

// A drag from another program entering `target` and dropped there, as the window system
// delivers it; then the events the drop left behind are run.
DropOutcome dragAndDrop(QWidget* target, const QMimeData& data, Qt::DropActions actions,
                        Qt::KeyboardModifiers modifiers) {
    DropOutcome out;
    const QPoint at = target->rect().center();
    // The event works out its proposed action from the allowed actions and the modifiers: Copy and
    // Move with Shift propose Move, and without a modifier Copy. A handler that wants something
    // else has to change the action before accepting.
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, modifiers);
    // The enter has to be sent before the drop. QApplication offers it to the widget and then to
    // its parents until one accepts, and the later drop goes to the widget that did. A drop aimed
    // at a label can therefore be taken by the window behind it.
    QApplication::sendEvent(target, &enter);
    out.enterAccepted = enter.isAccepted();
    out.enterAction = enter.dropAction();
    QDropEvent drop(at, actions, &data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(target, &drop);
    out.dropAccepted = drop.isAccepted();
    out.dropAction = drop.dropAction();
    QCoreApplication::processEvents();
    return out;
}

// The defaults stand for a run that never ended properly. A test that expects NormalExit or a real
// exit code fails on them without a separate check for a timeout.
struct Run {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString out, err;
};

// The real program, with no display at all unless the arguments name a platform or `display`
// is given.
Run runProgram(const QStringList& arguments, const QString& display = {}) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child would otherwise inherit the platform and display the tests themselves run under,
    // and the cases that expect no display would depend on the machine. The `display` argument is
    // put in afterwards, so this loop cannot remove it.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    if (!display.isEmpty()) env.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(env);
    // No working directory is set, so the child starts in the current folder, which init has moved
    // to m_dir. That is why tests can pass bare names such as "a.txt" and look for the outputs
    // under path().
    process.start(QStringLiteral(VELTRAN_EXECUTABLE), arguments);
    Run run;
    // The wait is false after 20 seconds and also when the program could not be started. The
    // second wait, after the kill, lets the process end before QProcess is destroyed, and the
    // untouched defaults of Run are returned.
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitCode();
    run.status = process.exitStatus();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

}  // namespace

// Each private slot is a test, and a slot with the same name plus _data supplies its rows. init
// and cleanup run around each row, so each gets its own window. m_dir, however, is one folder for
// the whole object and nothing here empties it between rows: files left by earlier tests are still
// there, so a test that relies on a file being absent needs a name no other test creates.
class TestWaysIn : public QObject, MainWindowFixture {
    Q_OBJECT

    TemporaryFolder m_dir;
    // Taken once, before init first changes the folder. Reading it later would give the temporary
    // folder instead.
    QString m_startDir;

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Opens `name` by one of the ways; the command line and the drops give it relative to the
    // current folder when it is.
    void openBy(Way way, const QString& name) {
        // The dialog and the drops get the name made absolute against the current folder, because
        // a file dialog and a file manager both hand over full paths. The command line passes it
        // on as it came, so that way also tests how a relative name is resolved.
        switch (way) {
            case Dialog:
                runCommand(Form1->N3, {QDir::current().absoluteFilePath(name)});
                return;
            case FromCommandLine:
                // The name is handed over before the window is shown. Waiting for exposure and
                // then running the pending events lets the opening finish before the caller looks
                // at the window.
                Form1->openAfterShow(name);
                Form1->show();
                QVERIFY(QTest::qWaitForWindowExposed(Form1));
                QCoreApplication::processEvents();
                return;
            default:
                break;
        }
        // Drag events for a scrolling widget arrive at its viewport, not at the memo itself, so
        // the viewport is the target for the panes. Label1 stands for the part of the window
        // outside them.
        QWidget* target = way == DropOnSource   ? Form1->Memo1->viewport()
                          : way == DropOnReport ? Form1->Memo3->viewport()
                                                : static_cast<QWidget*>(Form1->Label1);
        QMimeData data;
        fillAsFileManager(data, QDir::current().absoluteFilePath(name));
        // Shift with both actions allowed makes Move the proposed action, so these rows also cover
        // a drop whose proposal has to be changed to be taken.
        const DropOutcome o =
            dragAndDrop(target, data, Qt::CopyAction | Qt::MoveAction, Qt::ShiftModifier);
        QVERIFY(o.dropAccepted);
    }

private slots:
    void initTestCase() { m_startDir = QDir::currentPath(); }
    void init() {
        // The window is created while the current folder is still the starting one, and only then
        // does the folder change. cleanup undoes the two in the same order.
        createWindow();
        QVERIFY(QDir::setCurrent(m_dir.path()));
    }
    void cleanup() {
        destroyWindow();
        QDir::setCurrent(m_startDir);
    }

    void opensAlikeEveryWay_data() {
        QTest::addColumn<int>("way");
        QTest::addColumn<bool>("exists");
        const struct {
            const char* name;
            Way way;
        } ways[] = {{"dialog", Dialog},
                    {"command line", FromCommandLine},
                    {"drop on the source pane", DropOnSource},
                    {"drop on the report pane", DropOnReport},
                    {"drop on the window", DropOnWindow}};
        // Each way gives two rows, an existing list and a missing file, ten in all. A way added to
        // the table gets both without further code.
        for (const auto& w : ways) {
            QTest::addRow("%s, a list", w.name) << int(w.way) << true;
            QTest::addRow("%s, a missing file", w.name) << int(w.way) << false;
        }
    }
    void opensAlikeEveryWay() {
        QFETCH(int, way);
        QFETCH(bool, exists);
        writeFile(path("list.txt"), "b\na\nb\n");
        const QString name = exists ? QStringLiteral("list.txt") : QStringLiteral("missing.txt");
        const QString full = path(name);
        // The "5" and the text "before" are marks. After a successful opening both must be gone,
        // the count being 0 for a list without commas; after a failed one both must still be
        // there, which shows that the failure touched neither the pane nor the panel.
        Form1->StatusBar1->panel(CommaCountPanel).SetText("5");
        Form1->Memo1->Lines->SetText("before\n");

        openBy(Way(way), name);

        // Checked for both outcomes: the dialog object takes the full name even if the file could
        // not be opened, and the save proposals below are built from it.
        QCOMPARE(Form1->OpenDialog1->FileName, full);
        if (exists) {
            QCOMPARE(m_messages, QStringList());
            QCOMPARE(Form1->Memo1->Lines->Text(), std::string("b\r\na\r\nb\r\n"));
            QCOMPARE(Form1->Caption(), QStringLiteral("Вельтранlist.txt"));
            QCOMPARE(panel(LineCountPanel), std::string("3"));
            QCOMPARE(panel(CommaCountPanel), std::string("0"));
            // The panel text is held in Windows-1251 bytes while the literal here is UTF-8, so the
            // expected value has to be converted before the comparison.
            QCOMPARE(panel(PaneTagPanel), core::cp1251::fromUtf8("(оригинал)"));
        } else {
            QCOMPARE(m_messages, QStringList{QStringLiteral("Cannot open file %1.").arg(full)});
            QCOMPARE(Form1->Memo1->Lines->Text(), std::string("before\r\n"));
            QCOMPARE(Form1->Caption(), QStringLiteral("Вельтран"));
            QCOMPARE(panel(CommaCountPanel), std::string("5"));
        }
        // The save dialogs take their folder and names from the name, as after the dialog.
        const DialogLog s = runCommand(Form1->N4, {std::nullopt, std::nullopt});
        // N4 asks for two names, first for the result and then for the report, so the lists hold
        // two entries in that order. The folder comes from the opened name, also when that file is
        // missing.
        QCOMPARE(s.proposedNames, (QStringList{QStringLiteral("Результат ") + name,
                                               QStringLiteral("Информация ") + name}));
        QCOMPARE(s.initialDirs, (QStringList{m_dir.path(), m_dir.path()}));
    }

    // With a drop reported as Move, the program the file was dragged from may delete its original.
    // A file is therefore taken as Copy even if Move is proposed, and refused if Copy is not among
    // the allowed actions.
    void fileDropIsNeverMove_data() {
        QTest::addColumn<int>("actions");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("taken");
        QTest::newRow("Move proposed")
            << int(Qt::CopyAction | Qt::MoveAction) << int(Qt::ShiftModifier) << true;
        QTest::newRow("Copy proposed")
            << int(Qt::CopyAction | Qt::MoveAction) << int(Qt::NoModifier) << true;
        QTest::newRow("Move only: refused") << int(Qt::MoveAction) << int(Qt::NoModifier) << false;
    }
    void fileDropIsNeverMove() {
        QFETCH(int, actions);
        QFETCH(int, modifiers);
        QFETCH(bool, taken);
        writeFile(path("list.txt"), "x\n");
        QMimeData data;
        fillAsFileManager(data, path("list.txt"));
        // A file dropped on whichever pane opens in the source pane, so Memo1 is the one checked
        // after the loop. Three accepted drops leave a single "x" line there, which shows that
        // each opening replaces the text and does not append to it.
        for (TMemo* pane : {Form1->Memo1, Form1->Memo2, Form1->Memo3}) {
            const DropOutcome o = dragAndDrop(pane->viewport(), data, Qt::DropActions(actions),
                                              Qt::KeyboardModifiers(modifiers));
            QCOMPARE(o.enterAccepted, taken);
            QCOMPARE(o.dropAccepted, taken);
            if (taken) {
                QCOMPARE(o.enterAction, Qt::CopyAction);
                QCOMPARE(o.dropAction, Qt::CopyAction);
            }
            // The path is never typed into the pane as text.
            QVERIFY(!QByteArray::fromStdString(pane->Lines->Text()).contains("list.txt"));
        }
        QCOMPARE(Form1->Memo1->Lines->Text(), std::string(taken ? "x\r\n" : ""));
        QVERIFY(QFile::exists(path("list.txt")));
    }

    // The counterpart of the file drops: data with text but no address is ordinary editing. Where
    // the text lands in "ab" depends on the drop point, so only its presence is checked. The
    // caption and the file name must stay as they were, since nothing was opened.
    void textDropInsertsText() {
        Form1->Memo2->Lines->SetText("ab");
        QMimeData data;
        data.setText(QStringLiteral("dropped"));
        const DropOutcome o =
            dragAndDrop(Form1->Memo2->viewport(), data, Qt::CopyAction, Qt::NoModifier);
        QVERIFY(o.dropAccepted);
        QVERIFY2(QByteArray::fromStdString(Form1->Memo2->Lines->Text()).contains("dropped"),
                 Form1->Memo2->Lines->Text().c_str());
        QCOMPARE(Form1->Caption(), QStringLiteral("Вельтран"));
        QCOMPARE(Form1->OpenDialog1->FileName, QString());
    }

    // A list named in Windows-1251 bytes, as files from other systems arrive, opens by every
    // way in under those bytes, and the caption shows the bytes that are no UTF-8 readably.
    void opensNameInAnyBytes_data() {
        QTest::addColumn<int>("way");
        QTest::newRow("dialog") << int(Dialog);
        QTest::newRow("command line") << int(FromCommandLine);
        QTest::newRow("drop on the source pane") << int(DropOnSource);
        QTest::newRow("drop on the window") << int(DropOnWindow);
    }
    void opensNameInAnyBytes() {
        QFETCH(int, way);
        // The path is joined as bytes because the name is not valid UTF-8: decoding it with QFile
        // and encoding it again would give another name. fileNameFromBytes makes the QString form
        // that the rest of the test passes around and compares.
        const QByteArray full = QFile::encodeName(m_dir.path()) + '/' + kCyrillicName;
        writeRawFile(full, "b\na\nb\n");
        const QString name = fileNameFromBytes(full);
        switch (way) {
            case Dialog:
                runCommand(Form1->N3, {name});
                break;
            case FromCommandLine: {
                // Relative, as typed in the folder; the program's arguments as main() gets them.
                QByteArray program("veltran"), file(kCyrillicName);
                // Laid out as main() receives it: writable strings, a null pointer at the end, and
                // a count of 2 that leaves that pointer out. The byte arrays own the characters
                // and have to outlive the call.
                char* argv[] = {program.data(), file.data(), nullptr};
                Form1->openAfterShow(readCommandLine(argumentsOf(2, argv)).fileName);
                Form1->show();
                QVERIFY(QTest::qWaitForWindowExposed(Form1));
                QCoreApplication::processEvents();
                break;
            }
            default: {
                // A file manager's address: the name's bytes, percent-encoded.
                QMimeData data;
                // The format is set by hand to control the bytes exactly: 0xF1 becomes %F1, while
                // the slashes are exempted and stay. Lines of text/uri-list end in CR LF.
                data.setData("text/uri-list", "file://" + full.toPercentEncoding("/") + "\r\n");
                QWidget* target = way == DropOnSource ? Form1->Memo1->viewport()
                                                      : static_cast<QWidget*>(Form1->Label1);
                QVERIFY(dragAndDrop(target, data, Qt::CopyAction, Qt::NoModifier).dropAccepted);
            }
        }
        QCOMPARE(m_messages, QStringList());
        // The command line gave only the bare name, yet the full one is expected for it too: the
        // relative name has been resolved against the current folder by then.
        QCOMPARE(Form1->OpenDialog1->FileName, name);
        QCOMPARE(Form1->Memo1->Lines->Text(), std::string("b\r\na\r\nb\r\n"));
        QCOMPARE(Form1->Caption(), QStringLiteral("Вельтран\\xF1\\xEF\\xE8\\xF1\\xEE\\xEA.txt"));
    }

    // The real program given such a name opens the file by its bytes.
    void realProgramOpensNameInAnyBytes() {
        if (::access("/usr/bin/strace", X_OK) != 0) QSKIP("strace is missing (package strace)");
        writeRawFile(QFile::encodeName(m_dir.path()) + '/' + kCyrillicName, "b\na\n");
        // Prepared before the fork, so the child only has to use the pointer and make system calls
        // before it becomes another program.
        const QByteArray log = QFile::encodeName(path("calls.log"));
        // fork and execv pass the argument bytes untouched, whereas QProcess takes its arguments
        // as QString and would encode them again. The child puts itself into a process group of
        // its own, which lets the kill of -pid further down end strace together with the program
        // it traces. If execv fails, _exit leaves without running the test's own cleanup.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            const char* argv[] = {"strace",       "-f",        "-qq",           "-e",
                                  "trace=openat", "-o",        log.constData(), VELTRAN_EXECUTABLE,
                                  "-platform",    "offscreen", kCyrillicName,   nullptr};
            ::execv("/usr/bin/strace", const_cast<char**>(argv));
            ::_exit(127);
        }
        // The name as strace writes it: bytes past ASCII in octal.
        QByteArray traced;
        // The first byte, 0xF1, is 361 in octal and becomes \361. The cast to uchar matters
        // because a plain char past ASCII may be negative and would print as a different number.
        // The loop also turns the ASCII ending into octal, which strace would print as it is, so
        // the next statement changes those four codes back to ".txt".
        for (const char c : QByteArray(kCyrillicName))
            traced += QByteArray("\\") + QByteArray::number(uchar(c), 8);
        traced.replace("\\56\\164\\170\\164", ".txt");
        bool opened = false;
        QElapsedTimer clock;
        clock.start();
        // The program opens a window and does not end by itself, so the log is read again every
        // 100 ms until the line turns up or 20 seconds have passed.
        while (!opened && clock.elapsed() < 20000) {
            QTest::qWait(100);
            // A match needs the name up to its closing quote, followed by a read-only open, and a
            // result other than -1. A failed attempt, or a longer name that merely begins the same
            // way, does not count. The folder in front of the name does not matter.
            for (const QByteArray& line : readFile(path("calls.log")).split('\n'))
                if (line.contains(traced + "\", O_RDONLY") && !line.contains("= -1")) opened = true;
        }
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        QVERIFY2(opened, readFile(path("calls.log")).right(3000).constData());
    }

    // Qt's own dialog lists such a name with U+FFFD in place of its bytes: the one picked from
    // the list is the file on disk.
    void realDialogPicksNameInAnyBytes() {
        const QByteArray full = QFile::encodeName(m_dir.path()) + '/' + kCyrillicName;
        writeRawFile(full, "b\n");
        TOpenDialog dialog(Form1);
        dialog.SetInitialDir(m_dir.path());
        // Execute blocks in its own event loop, so the answer is queued beforehand and runs inside
        // that loop. The dialog is found among the top-level widgets by its type and by being
        // visible.
        QTimer::singleShot(0, [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* shown = qobject_cast<QFileDialog*>(w); shown && shown->isVisible()) {
                    // decodeName gives the form with U+FFFD that the list shows. No file on disk
                    // has that name, so the dialog has to find its way back to the real bytes.
                    shown->selectFile(QFile::decodeName(kCyrillicName));
                    // QFileDialog makes accept protected; through the QDialog base it can be
                    // called, and being virtual it still runs the file dialog's version.
                    static_cast<QDialog*>(shown)->accept();
                }
        });
        QVERIFY(dialog.Execute());
        QCOMPARE(fileNameBytes(dialog.FileName), full);
    }

    // While a completion list holds the focus, Qt's dialog leaves the rows the name box matched
    // on the way (a folder of the typed path) selected in its file list. The name typed is the
    // one chosen: Return neither opens nothing nor walks into the folder.
    void realDialogTakesTypedNameOverStaleRow_data() {
        QTest::addColumn<bool>("save");
        QTest::addColumn<QString>("typed");
        QTest::newRow("open an existing file") << false << "picked.txt";
        QTest::newRow("save under a new name") << true << "new.txt";
    }
    void realDialogTakesTypedNameOverStaleRow() {
        QFETCH(bool, save);
        QFETCH(QString, typed);
        writeFile(path("picked.txt"), "a\n");
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("sub")));
        // Held by the common base, so the steps below are the same for opening and saving. Only
        // the typed name differs: an existing file for one, a new name for the other.
        std::unique_ptr<TFileDialog> dialog;
        if (save)
            dialog = std::make_unique<TSaveDialog>(Form1);
        else
            dialog = std::make_unique<TOpenDialog>(Form1);
        dialog->SetInitialDir(m_dir.path());
        const QString full = path(typed);
        QTimer::singleShot(0, [full] {
            auto* shown = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(shown);
            // The two widgets are found by the object names Qt gives them in its own dialog. A
            // native dialog of the platform has neither, and the check after this would fail.
            auto* name = shown->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            auto* list = shown->findChild<QListView*>(QStringLiteral("listView"));
            QVERIFY(name && list);
            // Selecting the folder first produces the stale row. The typed name is set only
            // afterwards, without the focus, so that the row stays selected.
            shown->selectFile(QFileInfo(full).absolutePath() + QStringLiteral("/sub"));
            // The name box without the focus, as while a completion list has it.
            name->clearFocus();
            name->setText(full);
            // Guards the setup: if the row were no longer selected at this point, Return would
            // have nothing to confuse it and the test would pass without showing anything.
            QVERIFY(list->selectionModel()->hasSelection());
            // Return; a dialog that stays open is closed a little later, and the test fails.
            QTimer::singleShot(3000, shown, &QDialog::reject);
            QTest::keyClick(name, Qt::Key_Return);
        });
        QVERIFY(dialog->Execute());
        QCOMPARE(dialog->FileName, full);
    }

    // The file dialog's state (history, last folder, view) stays in the process: nothing is
    // written to the settings under HOME, also when it is cancelled.
    void fileDialogWritesNoSettings() {
        // The file in which Qt keeps the state of its file dialogs. It may or may not exist on the
        // machine, so its state before is recorded and compared, and its absence is not required.
        const QString settings =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
            QStringLiteral("/QtProject.conf");
        struct stat before {};
        const bool existed = ::stat(QFile::encodeName(settings).constData(), &before) == 0;
        writeFile(path("picked.txt"), "a\n");
        // Accepting and cancelling are tried in turn, with a new dialog for each; Execute must
        // return true for the first and false for the second. Each dialog is destroyed at the end
        // of its pass, so anything saved on destruction has happened before the second stat.
        for (const bool accept : {true, false}) {
            TOpenDialog dialog(Form1);
            dialog.SetInitialDir(m_dir.path());
            QTimer::singleShot(0, [accept] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* shown = qobject_cast<QFileDialog*>(w); shown && shown->isVisible()) {
                        shown->selectFile(QStringLiteral("picked.txt"));
                        accept ? static_cast<QDialog*>(shown)->accept() : shown->reject();
                    }
            });
            QCOMPARE(dialog.Execute(), accept);
        }
        struct stat after {};
        const bool exists = ::stat(QFile::encodeName(settings).constData(), &after) == 0;
        QCOMPARE(exists, existed);
        if (exists) {
            // The two values catch two ways of writing: replacing the file gives it another inode,
            // and rewriting it in place changes its modification time.
            QCOMPARE(after.st_ino, before.st_ino);
            QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        }
    }

    void readsCommandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<int>("exitCode");  // -1: the program runs
        QTest::newRow("nothing") << QStringList{} << "" << -1;
        QTest::newRow("a file") << QStringList{"list.txt"} << "list.txt" << -1;
        QTest::newRow("the first of several") << QStringList{"a.txt", "b.txt"} << "a.txt" << -1;
        // Everything after "--" is a name, which is the way to open a file whose name begins with
        // a dash.
        QTest::newRow("a name like an option") << QStringList{"--", "-x.txt"} << "-x.txt" << -1;
        QTest::newRow("help") << QStringList{"--help"} << "" << 0;
        QTest::newRow("-h") << QStringList{"-h", "list.txt"} << "" << 0;
        QTest::newRow("version") << QStringList{"--version"} << "" << 0;
        QTest::newRow("unknown option") << QStringList{"--bogus", "list.txt"} << "" << 2;
        QTest::newRow("unknown short option") << QStringList{"-x"} << "" << 2;
        // The options that take a value must swallow it, or "Fusion" would be read as the file to
        // open. "-reverse" takes none, so the word after it is the file.
        QTest::newRow("Qt's options and their values")
            << QStringList{"-style", "Fusion", "-platform", "xcb", "-reverse", "list.txt"}
            << "list.txt" << -1;
        QTest::newRow("Qt's option with =")
            << QStringList{"-style=Fusion", "a.txt"} << "a.txt" << -1;
    }
    void readsCommandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, fileName);
        QFETCH(int, exitCode);
        const auto line = readCommandLine(QStringList{"veltran"} + arguments);
        // exitCode is optional, and an empty one means the program goes on. value_or turns that
        // into -1, so a single int column can describe both cases.
        QCOMPARE(line.exitCode.value_or(-1), exitCode);
        QCOMPARE(line.fileName, fileName);
    }

    void readsBatch_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("lists");
        QTest::addColumn<QString>("outputDir");
        QTest::addColumn<int>("exitCode");  // -1: the batch runs
        QTest::newRow("lists") << QStringList{"--batch", "a.txt", "b.txt"}
                               << QStringList{"a.txt", "b.txt"} << "" << -1;
        QTest::newRow("output folder") << QStringList{"--output-dir", "out", "--batch", "a.txt"}
                                       << QStringList{"a.txt"} << "out" << -1;
        QTest::newRow("no list") << QStringList{"--batch"} << QStringList{} << "" << 2;
        // The folder option without --batch is a usage error, even though a file is named.
        QTest::newRow("output folder alone")
            << QStringList{"--output-dir", "out", "a.txt"} << QStringList{"a.txt"} << "out" << 2;
        QTest::newRow("output folder without its name")
            << QStringList{"--batch", "a.txt", "--output-dir"} << QStringList{} << "" << 2;
        QTest::newRow("unknown option")
            << QStringList{"--batch", "--bogus", "a.txt"} << QStringList{} << "" << 2;
    }
    void readsBatch() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, lists);
        QFETCH(QString, outputDir);
        QFETCH(int, exitCode);
        // A batch makes no application object, so it is judged before one is made.
        const auto line = readCommandLine(QStringList{"veltran"} + arguments);
        QCOMPARE(line.exitCode.value_or(-1), exitCode);
        // Rows that expect 2 are checked only for the usage text. Their list and folder columns
        // are not compared, since the test returns before it gets there.
        if (exitCode == 2) {
            QVERIFY2(line.output.contains(u"Usage:"), qPrintable(line.output));
            return;
        }
        QVERIFY(line.batch);
        QCOMPARE(line.lists, lists);
        QCOMPARE(line.outputDir, outputDir);
    }

    // Each row gives a list and the two counts expected in the output line. The second counts an
    // empty line as a value like the others, and a last line without a break is counted as a line.
    void batchSavesAsTheWindow_data() {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QByteArray>("stdoutCounts");  // lines and distinct lines
        const QByteArray kMark("\xEF\xBB\xBF");
        QTest::newRow("Windows-1251")
            << b(cp("Привет\r\nмир\r\nПривет\r\n\x98\n\x98")) << QByteArray("5\t3");
        QTest::newRow("UTF-8") << QByteArray("яблоко\nгруша\nяблоко\n漢字\n") << QByteArray("4\t3");
        QTest::newRow("UTF-8 with the mark") << kMark + "ёж,ёж\r\nёж,ёж\r\n😀" << QByteArray("3\t2");
        // Splits into a, b, b, an empty line and a: five lines, three of them distinct. A lone CR
        // and a lone LF each end a line, CR LF together ends one, and the final CR starts no
        // sixth.
        QTest::newRow("breaks of every kind")
            << QByteArray("a\rb\r\nb\n\na\r") << QByteArray("5\t3");
        // The length is given because the constructor would otherwise stop at the NUL. The lines
        // are "a", "b" NUL "a", and "c": three, all distinct, so a line is not cut short at the
        // NUL.
        QTest::newRow("a NUL inside a line") << QByteArray("a\nb\0a\nc\n", 8) << QByteArray("3\t3");
        // The literal is split after the mark because "a" is a hex digit and would be read as part
        // of the \xFE escape. The length is 20: 2 bytes of mark and 9 characters of 2 bytes each.
        QTest::newRow("UTF-16 with the mark") << QByteArray(
                                                     "\xFF\xFE"
                                                     "a\0\r\0\n\0b\0\r\0\n\0a\0\r\0\n\0",
                                                     20)
                                              << QByteArray("3\t2");
        QTest::newRow("empty") << QByteArray() << QByteArray("0\t0");
        QTest::newRow("the mark alone") << kMark << QByteArray("0\t0");
        QTest::newRow("one long line")
            << QByteArray(300000, 'x') + "\n" + QByteArray(300000, 'x') << QByteArray("2\t1");
    }
    void batchSavesAsTheWindow() {
        QFETCH(QByteArray, list);
        QFETCH(QByteArray, stdoutCounts);
        const QString name = QStringLiteral("список.txt");
        // Each face gets its own copy of the list in its own folder. Both write their outputs
        // beside the list under the same names, so in one folder the second would overwrite what
        // the first is compared with.
        QVERIFY(QDir().mkpath(path("window")) && QDir().mkpath(path("batch")));
        for (const char* face : {"window", "batch"})
            writeFile(path(QString::fromLatin1(face) + u'/' + name), list);

        // Ctrl+O, F2, Ctrl+S and Return twice: the dialogs' proposals taken as they are.
        const QString folder = path("window") + u'/';
        runCommand(Form1->N3, {folder + name});
        runCommand(Form1->N7);
        const QString result = QStringLiteral("Результат ") + name;
        const QString report = QStringLiteral("Информация ") + name;
        const DialogLog saves = runCommand(Form1->N4, {folder + result, folder + report});
        QCOMPARE(saves.proposedNames, (QStringList{result, report}));
        QCOMPARE(saves.initialDirs, (QStringList{path("window"), path("window")}));
        QCOMPARE(m_messages, QStringList());

        const Run run = runProgram({QStringLiteral("--batch"), QStringLiteral("batch/") + name});
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QString());
        // The counts column holds a tab itself, so "5\t3" fills two fields and the line has five:
        // list, lines, distinct lines, result and report. The names come out relative, just as the
        // list was given.
        QCOMPARE(run.out, QStringLiteral("batch/%1\t%2\tbatch/%3\tbatch/%4\n")
                              .arg(name, QString::fromLatin1(stdoutCounts), result, report));
        for (const QString& file : {result, report}) {
            const QByteArray window = readFile(folder + file);
            // An absent file reads as this text, so two outputs that are both missing would
            // compare equal without this check.
            QVERIFY(window != "<missing>");
            QCOMPARE(readFile(path("batch/") + file), window);
        }
        QCOMPARE(readFile(path("batch/") + name), list);
    }

    // The choices are compared after a round trip: parsed from the arguments, then turned back
    // into arguments. Choices that equal the defaults are left out on the way back, so naming each
    // default yields an empty list.
    void readsChoices_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("choices");  // as Choices::arguments gives them back
        QTest::addColumn<int>("exitCode");         // -1: the program runs
        QTest::newRow("none") << QStringList{"a.txt"} << QStringList{} << -1;
        QTest::newRow("defaults named")
            << QStringList{"--keep", "first",      "--only",  "all",   "--sort",
                           "none",   "--encoding", "as-list", "--eol", "crlf"}
            << QStringList{} << -1;
        // The order matters, because the lists are compared element by element: it has to be the
        // order in which Choices::arguments gives the options back, not just the same set.
        const QStringList all{"--ignore-case",
                              "--trim",
                              "--squeeze-spaces",
                              "--nfc",
                              "--field",
                              "3",
                              "--delimiter",
                              "tab",
                              "--keep",
                              "last",
                              "--only",
                              "repeated",
                              "--sort",
                              "bytes",
                              "--drop-empty",
                              "--encoding",
                              "utf-16be",
                              "--eol",
                              "lf"};
        QTest::newRow("every one") << all << all << -1;
        QTest::newRow("every one, batch") << QStringList{"--batch", "a.txt"} + all << all << -1;
        QTest::newRow("semicolon") << QStringList{"--field", "2", "--delimiter", ";"}
                                   << QStringList{"--field", "2", "--delimiter", ";"} << -1;
        // The delimiter is filled in while parsing and comes back spelled out, although it was not
        // given.
        QTest::newRow("field alone takes commas")
            << QStringList{"--field", "1"} << QStringList{"--field", "1", "--delimiter", ","} << -1;
        // Fields are counted from 1, so 0 is refused just like a word that is no number.
        QTest::newRow("field 0") << QStringList{"--field", "0"} << QStringList{} << 2;
        QTest::newRow("field not a number") << QStringList{"--field", "x"} << QStringList{} << 2;
        QTest::newRow("delimiter without field")
            << QStringList{"--delimiter", ";"} << QStringList{} << 2;
        QTest::newRow("delimiter of two characters")
            << QStringList{"--field", "1", "--delimiter", ";;"} << QStringList{} << 2;
        QTest::newRow("unknown keep") << QStringList{"--keep", "middle"} << QStringList{} << 2;
        QTest::newRow("unknown encoding")
            << QStringList{"--batch", "--encoding", "koi8-r", "a.txt"} << QStringList{} << 2;
        QTest::newRow("unknown eol") << QStringList{"--eol", "cr"} << QStringList{} << 2;
    }
    void readsChoices() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, choices);
        QFETCH(int, exitCode);
        const auto line = readCommandLine(QStringList{"veltran"} + arguments);
        QCOMPARE(line.exitCode.value_or(-1), exitCode);
        if (exitCode == 2) {
            QVERIFY2(line.output.contains(u"Usage:"), qPrintable(line.output));
            return;
        }
        QCOMPARE(line.choices.arguments(), choices);
    }

    // The same choices give the same files through the window's F2 and Ctrl+S and through
    // --batch.
    void choicesGiveTheSameBytes_data() {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QStringList>("choices");
        // The lines are chosen so that the choices change the outcome. The first two become equal
        // only if both case and the trailing space are ignored. The quoted field contains a comma,
        // one line holds only a tab, one is empty, and "Ye" is followed by the combining acute
        // U+0301, which --nfc merges with the e.
        const QByteArray utf8(
            "Anna@x.com \nanna@x.com\n\n\"b, c\",1\nB,2\n\t\nYe\xCC\x81\n\xC3\xA9\n"
            "Ya\nya\n10\n9\n");
        const QByteArray cp1251 = b(cp("Ёж\r\nёж \r\nЖук;1\r\nжук;2\r\n\r\nЯ\r\n"));
        QTest::newRow("case and trim") << utf8 << QStringList{"--ignore-case", "--trim"};
        QTest::newRow("squeeze, drop empty, last copies")
            << utf8 << QStringList{"--squeeze-spaces", "--drop-empty", "--keep", "last"};
        QTest::newRow("composed forms, repeated only")
            << utf8 << QStringList{"--nfc", "--ignore-case", "--only", "repeated"};
        QTest::newRow("a field, unique only, sorted by collation")
            << utf8 << QStringList{"--field", "1", "--only", "unique", "--sort", "collation"};
        QTest::newRow("UTF-16 with LF")
            << utf8 << QStringList{"--encoding", "utf-16le", "--eol", "lf"};
        QTest::newRow("Windows-1251: case, sorted by bytes, as UTF-8")
            << cp1251
            << QStringList{"--ignore-case", "--trim", "--sort", "bytes", "--encoding", "utf-8"};
        QTest::newRow("Windows-1251: a field by semicolons, with a mark")
            << cp1251 << QStringList{"--field",       "1",          "--delimiter", ";",
                                     "--ignore-case", "--encoding", "utf-8-bom"};
        // The last line is an em dash, three bytes in UTF-8 and one in Windows-1251, so the
        // conversion changes the length as well as the bytes.
        QTest::newRow("UTF-8 in Windows-1251")
            << QByteArray("Да\nда \n\xE2\x80\x94\n")
            << QStringList{"--trim", "--encoding", "windows-1251"};
    }
    void choicesGiveTheSameBytes() {
        QFETCH(QByteArray, list);
        QFETCH(QStringList, choices);
        const QString name = QStringLiteral("list.txt");
        QVERIFY(QDir().mkpath(path("window")) && QDir().mkpath(path("batch")));
        for (const char* face : {"window", "batch"})
            writeFile(path(QString::fromLatin1(face) + u'/' + name), list);

        // The window gets the choices already parsed, and the batch gets the same strings to parse
        // for itself. The check that they are not the defaults keeps a row from passing merely
        // because its options were ignored.
        const CommandLine line = readCommandLine(QStringList{"veltran"} + choices);
        QVERIFY(!line.exitCode);
        QVERIFY(!line.choices.isDefault());
        Form1->setChoices(line.choices);
        const QString folder = path("window") + u'/';
        const QString result = files::resultName(name), report = files::reportName(name);
        runCommand(Form1->N3, {folder + name});
        runCommand(Form1->N7);
        runCommand(Form1->N4, {folder + result, folder + report});
        QCOMPARE(m_messages, QStringList());

        const Run run =
            runProgram(QStringList{"--batch", QStringLiteral("batch/") + name} + choices);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QString());
        for (const QString& file : {result, report}) {
            const QByteArray window = readFile(folder + file);
            QVERIFY(window != "<missing>");
            QCOMPARE(readFile(path("batch/") + file), window);
        }
    }

    void batchGoesOnPastErrors() {
        writeFile(path("a.txt"), "a\na\n");
        writeFile(path("c.txt"), "c\n");
        QVERIFY(QDir().mkdir(path("folder.txt")));
        // The window's messages for the same failures.
        runCommand(Form1->N3, {path("missing.txt")});
        runCommand(Form1->N3, {path("folder.txt")});
        // Checked before the messages are used by index further down. The window was given full
        // paths and the batch bare names, yet the texts must match, so the batch also reports the
        // full path.
        QCOMPARE(m_messages.size(), 2);

        const Run run = runProgram({QStringLiteral("--batch"), QStringLiteral("a.txt"),
                                    QStringLiteral("missing.txt"), QStringLiteral("folder.txt"),
                                    QStringLiteral("c.txt")});
        QCOMPARE(run.status, QProcess::NormalExit);
        // One failed list makes the exit code 1, but the rest are still done: c.txt comes after
        // both failures and has its output line and its result file.
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.err,
                 QStringLiteral("veltran: %1\nveltran: %2\n").arg(m_messages[0], m_messages[1]));
        QCOMPARE(run.out, QStringLiteral("a.txt\t2\t1\tРезультат a.txt\tИнформация a.txt\n"
                                         "c.txt\t1\t1\tРезультат c.txt\tИнформация c.txt\n"));
        QCOMPARE(readFile(path("Результат c.txt")), QByteArray("c\r\n"));
    }

    void batchSaveFailureIsReported() {
        writeFile(path("a.txt"), "a\n");
        // mkdir fails if the folder already exists, so this test relies on running before the ones
        // that also use "out"; those call mkpath, which accepts an existing folder.
        QVERIFY(QDir().mkdir(path("out")));
        // A folder where the result file would go: the save fails as the window's would.
        QVERIFY(QDir().mkdir(path("out/Результат a.txt")));
        const Run run = runProgram({QStringLiteral("--batch"), QStringLiteral("--output-dir"),
                                    path("out"), QStringLiteral("a.txt")});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(
            run.err,
            QStringLiteral("veltran: Cannot create file %1.\n").arg(path("out/Результат a.txt")));
        // A list gets its output line only if its saving succeeded, so the output holds nothing
        // here.
        QCOMPARE(run.out, QString());
        // The window stops at the first save that fails; so does the batch.
        QVERIFY(!QFile::exists(path("out/Информация a.txt")));
    }

    // A run never writes over one of its own lists, nor over an output it already wrote: that
    // list fails, the others go on.
    void batchOverwritesNothingOfItsOwn_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("two lists of one name, one output folder")
            << QStringList{"--batch", "--output-dir", "out", "a/x.txt", "b/x.txt"}
            << "a/x.txt\t2\t1\tout/Результат x.txt\tout/Информация x.txt\n"
            << "veltran: Cannot create file %1/out/Результат x.txt: this run wrote it already.\n";
        // Results are named by putting a word in front, so the first list's result would be the
        // second list and the second's would be the third. Both are refused, and only the third
        // list, whose own result name is free, gets an output line.
        QTest::newRow("an output that is a later list")
            << QStringList{"--batch", "a/x.txt", "a/Результат x.txt"}
            << "a/Результат Результат x.txt\t1\t1\ta/Результат Результат Результат x.txt\t"
               "a/Информация Результат Результат x.txt\n"
            << "veltran: Cannot create file %1/a/Результат x.txt: it is a list of this run.\n"
               "veltran: Cannot create file %1/a/Результат Результат x.txt: it is a list of "
               "this run.\n";
    }
    void batchOverwritesNothingOfItsOwn() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QVERIFY(QDir().mkpath(path("a")) && QDir().mkpath(path("b")) && QDir().mkpath(path("out")));
        writeFile(path("a/x.txt"), "a\na\n");
        writeFile(path("b/x.txt"), "b\nb\nc\n");
        writeFile(path("a/Результат x.txt"), "the user's own list\n");
        // The second list's output names the third list.
        writeFile(path("a/Результат Результат x.txt"), "another list of the user's\n");
        // Completes the second row, the only one with three arguments, by the third list. The
        // first row has five arguments and is left alone.
        if (arguments.size() == 3) arguments << "a/Результат Результат x.txt";
        const Run run = runProgram(arguments);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, out);
        // arg replaces each %1 in the text, so the row with two messages gets the folder in both.
        QCOMPARE(run.err, err.arg(m_dir.path()));
        QCOMPARE(readFile(path("a/Результат x.txt")), QByteArray("the user's own list\n"));
        QCOMPARE(readFile(path("a/Результат Результат x.txt")),
                 QByteArray("another list of the user's\n"));
        // The result must still be that of a/x.txt, a single "a". Had b/x.txt overwritten it, the
        // file would hold b and c.
        if (arguments.contains("out"))
            QCOMPARE(readFile(path("out/Результат x.txt")), QByteArray("a\r\n"));
    }

    // An output folder that is not there is said once, before any list is read.
    void batchOutputFolderMissing_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("err");
        QTest::newRow("empty") << ""
                               << "veltran: --output-dir names no folder.\n";
        QTest::newRow("missing") << "nowhere"
                                 << "veltran: Cannot find folder nowhere.\n";
        QTest::newRow("a file") << "u1.txt"
                                << "veltran: Cannot find folder u1.txt.\n";
    }
    void batchOutputFolderMissing() {
        QFETCH(QString, folder);
        QFETCH(QString, err);
        writeFile(path("u1.txt"), "a\n");
        writeFile(path("u2.txt"), "b\n");
        // Two lists are given, yet the whole error text is one line: the folder is judged once for
        // the run and not again for each list.
        const Run run = runProgram({"--batch", "--output-dir", folder, "u1.txt", "u2.txt"});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.err, err);
        QCOMPARE(run.out, QString());
        for (const char* made : {"Результат u1.txt", "Результат u2.txt"})
            QVERIFY(!QFile::exists(path(QString::fromUtf8(made))));
    }

    // Names in the output line are escaped, so each line stays one record of five fields; ".."
    // is the kernel's, as for any program; a name too long for an output is said so.
    void batchNames() {
        QVERIFY(QDir().mkpath(path("sub/deep")));
        // lnk points to sub/deep, so for the kernel lnk/.. is sub, while folding the path as text
        // would give the temporary folder. A different l.txt lies in each: the one in sub has 2
        // lines and 1 distinct, which is what the output must show.
        QVERIFY(QFile::link(path("sub/deep"), path("lnk")));
        writeFile(path("sub/l.txt"), "k\nk\n");
        writeFile(path("l.txt"), "folded as text\n");
        writeFile(path("t\tn\nb\\.txt"), "x\n");
        // 116 letters of 2 bytes and the 4 bytes of ".txt" make 236. With the 19 bytes put in
        // front for the result the name has 255 bytes, the usual limit, and fits; with the 21 for
        // the report it has 257 and does not. Only the second output is therefore impossible.
        const QString longName = QString(236 - 4, u'д').left(116) + ".txt";  // 236 bytes
        QCOMPARE(longName.toUtf8().size(), qsizetype(236));
        writeFile(path(longName), "y\n");
        const Run run = runProgram({"--batch", "lnk/../l.txt", "t\tn\nb\\.txt", longName});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QStringLiteral("lnk/../l.txt\t2\t1\tlnk/../Результат l.txt\t"
                                         "lnk/../Информация l.txt\n"
                                         "t\\tn\\nb\\\\.txt\t1\t1\tРезультат t\\tn\\nb\\\\.txt\t"
                                         "Информация t\\tn\\nb\\\\.txt\n"));
        QCOMPARE(run.err, QStringLiteral("veltran: File name too long: %1/Информация %2.\n")
                              .arg(m_dir.path(), longName));
        QCOMPARE(readFile(path("sub/Результат l.txt")), QByteArray("k\r\n"));
        QVERIFY(!QFile::exists(path("Результат l.txt")));
        // The result's name alone would have fitted, but it must not be left behind when the
        // report cannot be written.
        QVERIFY(!QFile::exists(path("Результат " + longName)));
    }

    void batchUsage_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no list") << QStringList{"--batch"};
        QTest::newRow("unknown option") << QStringList{"--batch", "--bogus", "usage.txt"};
        // A batch creates no application object, so nothing removes Qt's options from the
        // arguments and they count as unknown.
        QTest::newRow("a Qt option, with no Qt to take it")
            << QStringList{"--batch", "-platform", "offscreen", "usage.txt"};
        QTest::newRow("output folder alone") << QStringList{"--output-dir", "out", "usage.txt"};
    }
    void batchUsage() {
        QFETCH(QStringList, arguments);
        writeFile(path("usage.txt"), "a\n");
        const Run run = runProgram(arguments);
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains(u"Usage:"), qPrintable(run.err));
        QCOMPARE(run.out, QString());
        QVERIFY(!QFile::exists(path("Результат usage.txt")));
        QVERIFY(!QFile::exists(path("out/Результат usage.txt")));
    }

    void batchOfManyLists() {
        // Many lists in one call, into one output folder: every one done, in order.
        QVERIFY(QDir().mkpath(path("many/out")));
        QStringList arguments{QStringLiteral("--batch"), QStringLiteral("--output-dir"),
                              QStringLiteral("many/out")};
        QString expected;
        // Each list holds k, n, k: three lines, two distinct. The k part repeats across lists,
        // with i % 7 in it, while the n part is unique, so lines carried over from one list to
        // another would show in the counts. For 299 the remainder is 5, hence "k5" and "n299"
        // below.
        for (int i = 0; i < 300; ++i) {
            const QString name = QStringLiteral("many/%1.txt").arg(i);
            const QByteArray shared = "k" + QByteArray::number(i % 7) + "\n";
            writeFile(path(name), shared + "n" + QByteArray::number(i) + "\n" + shared);
            arguments << name;
            // The counts are attached to the name that fills %1. mid(5) drops "many/", because the
            // outputs go to another folder and keep only the bare name. The lines are added in
            // argument order, and the output is compared as a whole, so order counts.
            expected += QStringLiteral("%1\tmany/out/Результат %2\tmany/out/Информация %2\n")
                            .arg(name + QStringLiteral("\t3\t2"), name.mid(5));
        }
        const Run run = runProgram(arguments);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QString());
        QCOMPARE(run.out, expected);
        // Two files, a result and a report, for each of the 300 lists.
        QCOMPARE(QDir(path("many/out")).entryList(QDir::Files).size(), 600);
        QCOMPARE(readFile(path("many/out/Результат 299.txt")), QByteArray("k5\r\nn299\r\n"));
    }

    void helpAndVersionNeedNoDisplay() {
        const Run help = runProgram({QStringLiteral("--help")});
        QCOMPARE(help.status, QProcess::NormalExit);
        QCOMPARE(help.exitCode, 0);
        QVERIFY2(help.out.contains(u"Usage:") && help.out.contains(u"FILE"), qPrintable(help.out));
        QCOMPARE(help.err, QString());

        const Run version = runProgram({QStringLiteral("--version")});
        QCOMPARE(version.exitCode, 0);
        QCOMPARE(version.out, QStringLiteral("veltran %1\n").arg(QStringLiteral(VELTRAN_VERSION)));
    }

    void unknownOptionPrintsUsage() {
        // Qt's own options, ahead of the unknown one, are taken as Qt's.
        const Run run = runProgram({QStringLiteral("-platform"), QStringLiteral("offscreen"),
                                    QStringLiteral("-style"), QStringLiteral("Fusion"),
                                    QStringLiteral("--bogus")});
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains(u"Unknown option 'bogus'.") && run.err.contains(u"Usage:"),
                 qPrintable(run.err));
        // The options ahead of the unknown one must not be blamed as well: the message may name
        // only 'bogus', which it gives without its dashes.
        QVERIFY2(!run.err.contains(u"'platform'") && !run.err.contains(u"'style'"),
                 qPrintable(run.err));
        QCOMPARE(run.out, QString());
    }

    // Judged before any display is needed: an unknown option, even among Qt's own.
    void unknownOptionNeedsNoDisplay_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("alone") << QStringList{"--bogus"};
        QTest::newRow("after a file") << QStringList{"list.txt", "-x"};
        // Display :4097 is meant to be unreachable, so a program that tried to connect before
        // judging its options would end with the start failure's code 1 and not with 2.
        QTest::newRow("after Qt's options")
            << QStringList{"-style", "Fusion", "-reverse", "-display", ":4097", "--bogus"};
    }
    void unknownOptionNeedsNoDisplay() {
        QFETCH(QStringList, arguments);
        const Run run = runProgram(arguments);
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains(u"Unknown option") && run.err.contains(u"Usage:"),
                 qPrintable(run.err));
    }

    // A window system that cannot start is reported with Qt's own reason, exit code 1.
    void startFailureNamesItsCause_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no DISPLAY") << QStringList{} << ""
                                    << "could not connect to display";
        QTest::newRow("DISPLAY unreachable") << QStringList{} << ":4097"
                                             << "could not connect to display :4097";
        // Both the environment and the argument name a display here, and the argument has to win.
        // The test checks that the error mentions :999 and does not mention :4097.
        QTest::newRow("-display unreachable") << QStringList{"-display", ":999"} << ":4097"
                                              << "could not connect to display :999";
        QTest::newRow("no such platform") << QStringList{"-platform", "nosuchplugin"} << ""
                                          << "platform plugin \"nosuchplugin\"";
        QTest::newRow("Wayland without a compositor") << QStringList{"-platform", "wayland"} << ""
                                                      << "platform plugin \"wayland\"";
    }
    void startFailureNamesItsCause() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, display);
        QFETCH(QString, reason);
        const Run run = runProgram(arguments, display);
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(reason), qPrintable(run.err));
        // The concrete reason has to stand in place of this general sentence, not beside it.
        QVERIFY2(!run.err.contains(u"no display could be reached"), qPrintable(run.err));
        if (!display.isEmpty() && arguments.contains(u"-display"))
            QVERIFY2(!run.err.contains(display), qPrintable(run.err));
        QCOMPARE(run.out, QString());
    }
};

QTEST_MAIN(TestWaysIn)
#include "tst_ways_in.moc"
