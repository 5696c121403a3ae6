// SPDX-License-Identifier: GPL-3.0-or-later
// Ways into the program beside the open dialog: a name on the command line, a dropped file.
#include <QDir>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <optional>
#include <string>

#include "main_window_fixture.h"
#include "app/command_line.h"
#include "app/panel_roles.h"
#include "core/code_page.h"

namespace {

enum Way { Dialog, FromCommandLine, DropOnSource, DropOnReport, DropOnWindow };

// What a file manager hands over when a file is dragged: its address, and the path as text.
void fillAsFileManager(QMimeData& data, const QString& fileName) {
    data.setUrls({QUrl::fromLocalFile(fileName)});
    data.setText(fileName);
}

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
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, modifiers);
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
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    if (!display.isEmpty()) env.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(VELTRAN_EXECUTABLE), arguments);
    Run run;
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

class TestWaysIn : public QObject, MainWindowFixture {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_startDir;

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Opens `name` by one of the ways; the command line and the drops give it relative to the
    // current folder when it is.
    void openBy(Way way, const QString& name) {
        switch (way) {
            case Dialog:
                runCommand(Form1->N3, {QDir::current().absoluteFilePath(name)});
                return;
            case FromCommandLine:
                Form1->openAfterShow(name);
                Form1->show();
                QVERIFY(QTest::qWaitForWindowExposed(Form1));
                QCoreApplication::processEvents();
                return;
            default:
                break;
        }
        QWidget* target = way == DropOnSource   ? Form1->Memo1->viewport()
                          : way == DropOnReport ? Form1->Memo3->viewport()
                                                : static_cast<QWidget*>(Form1->Label1);
        QMimeData data;
        fillAsFileManager(data, QDir::current().absoluteFilePath(name));
        const DropOutcome o =
            dragAndDrop(target, data, Qt::CopyAction | Qt::MoveAction, Qt::ShiftModifier);
        QVERIFY(o.dropAccepted);
    }

private slots:
    void initTestCase() { m_startDir = QDir::currentPath(); }
    void init() {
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
        Form1->StatusBar1->panel(CommaCountPanel).SetText("5");
        Form1->Memo1->Lines->SetText("before\n");

        openBy(Way(way), name);

        QCOMPARE(Form1->OpenDialog1->FileName, full);
        if (exists) {
            QCOMPARE(m_messages, QStringList());
            QCOMPARE(Form1->Memo1->Lines->Text(), std::string("b\r\na\r\nb\r\n"));
            QCOMPARE(Form1->Caption(), QStringLiteral("Вельтранlist.txt"));
            QCOMPARE(panel(LineCountPanel), std::string("3"));
            QCOMPARE(panel(CommaCountPanel), std::string("0"));
            QCOMPARE(panel(PaneTagPanel), core::cp1251::fromUtf8("(оригинал)"));
        } else {
            QCOMPARE(m_messages, QStringList{QStringLiteral("Cannot open file %1.").arg(full)});
            QCOMPARE(Form1->Memo1->Lines->Text(), std::string("before\r\n"));
            QCOMPARE(Form1->Caption(), QStringLiteral("Вельтран"));
            QCOMPARE(panel(CommaCountPanel), std::string("5"));
        }
        // The save dialogs take their folder and names from the name, as after the dialog.
        const DialogLog s = runCommand(Form1->N4, {std::nullopt, std::nullopt});
        QCOMPARE(s.proposedNames, (QStringList{QStringLiteral("Результат ") + name,
                                               QStringLiteral("Информация ") + name}));
        QCOMPARE(s.initialDirs, (QStringList{m_dir.path(), m_dir.path()}));
    }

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

    void readsCommandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<int>("exitCode");  // -1: the program runs
        QTest::newRow("nothing") << QStringList{} << "" << -1;
        QTest::newRow("a file") << QStringList{"list.txt"} << "list.txt" << -1;
        QTest::newRow("the first of several") << QStringList{"a.txt", "b.txt"} << "a.txt" << -1;
        QTest::newRow("a name like an option") << QStringList{"--", "-x.txt"} << "-x.txt" << -1;
        QTest::newRow("help") << QStringList{"--help"} << "" << 0;
        QTest::newRow("-h") << QStringList{"-h", "list.txt"} << "" << 0;
        QTest::newRow("version") << QStringList{"--version"} << "" << 0;
        QTest::newRow("unknown option") << QStringList{"--bogus", "list.txt"} << "" << 2;
        QTest::newRow("unknown short option") << QStringList{"-x"} << "" << 2;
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
        QCOMPARE(line.exitCode.value_or(-1), exitCode);
        QCOMPARE(line.fileName, fileName);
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
        QVERIFY2(!run.err.contains(u"'platform'") && !run.err.contains(u"'style'"),
                 qPrintable(run.err));
        QCOMPARE(run.out, QString());
    }

    // Judged before any display is needed: an unknown option, even among Qt's own.
    void unknownOptionNeedsNoDisplay_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("alone") << QStringList{"--bogus"};
        QTest::newRow("after a file") << QStringList{"list.txt", "-x"};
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
        QVERIFY2(!run.err.contains(u"no display could be reached"), qPrintable(run.err));
        if (!display.isEmpty() && arguments.contains(u"-display"))
            QVERIFY2(!run.err.contains(display), qPrintable(run.err));
        QCOMPARE(run.out, QString());
    }
};

QTEST_MAIN(TestWaysIn)
#include "tst_ways_in.moc"
