// SPDX-License-Identifier: GPL-3.0-or-later
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/mount.h>

#include <optional>
#include <string>

#include "code_page.h"
#include "file_commands.h"
#include "main_window_fixture.h"
#include "text_file.h"

namespace {

std::string cp(const char* utf8) {
    return cp1251::fromUtf8(utf8);
}

}  // namespace

class TestFiles : public QObject, MainWindowFixture {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString path(const QString& name) const { return m_dir.filePath(name); }

    void open(std::optional<QString> answer) { runCommand(Form1->N3, {answer}); }
    void filter() { runCommand(Form1->N7); }
    void commas() { runCommand(Form1->N8); }
    DialogLog save(std::optional<QString> result, std::optional<QString> report) {
        return runCommand(Form1->N4, {result, report});
    }

    std::string panel(int i) const { return Form1->StatusBar1->Panel(i).Text(); }

private slots:
    void init() { createWindow(); }
    void cleanup() {
        files::setWriteFault(nullptr);
        destroyWindow();
    }

    void opensFileBytes_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("pane");
        QTest::addColumn<int>("lines");
        QTest::newRow("CR LF") << QByteArray("a\r\nb\r\nc") << QByteArray("a\r\nb\r\nc") << 3;
        QTest::newRow("LF only") << QByteArray("a\nb\nc\n") << QByteArray("a\r\nb\r\nc\r\n") << 3;
        QTest::newRow("CR only") << QByteArray("a\rb\rc") << QByteArray("a\r\nb\r\nc") << 3;
        QTest::newRow("mixed") << QByteArray("a\n\rb\r\r\nc") << QByteArray("a\r\n\r\nb\r\n\r\nc")
                               << 5;
        QTest::newRow("final break") << QByteArray("a\r\n") << QByteArray("a\r\n") << 1;
        QTest::newRow("NUL ends the text")
            << QByteArray("ab\ncd\0ef\n", 9) << QByteArray("ab\r\ncd") << 2;
        QTest::newRow("empty") << QByteArray() << QByteArray() << 0;
        QTest::newRow("UTF-8 mark arrives as its bytes")
            << QByteArray("\xEF\xBB\xBFx\n") << QByteArray("\xEF\xBB\xBFx\r\n") << 1;
    }
    void opensFileBytes() {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, pane);
        QFETCH(int, lines);
        Form1->StatusBar1->Panel(4).SetText("7");
        Form1->StatusBar1->Panel(2).SetText(cp("(результат)"));
        writeFile(path("list.txt"), file);
        open(path("list.txt"));
        QCOMPARE(m_messages, QStringList());
        QCOMPARE(bytes(Form1->Memo1->Lines->Text()), pane);
        QCOMPARE(Form1->Caption(), QStringLiteral("Вельтранlist.txt"));
        QCOMPARE(panel(1), std::to_string(lines));
        QCOMPARE(panel(4), std::string("0"));
        QCOMPARE(panel(2), cp("(оригинал)"));
    }

    void openFailuresChangeNothing_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing file") << "missing.txt"
                                      << "Cannot open file %1.";
        QTest::newRow("missing folder") << "nowhere/x.txt"
                                        << "Cannot open file %1.";
        QTest::newRow("a folder") << "."
                                  << "Cannot open file %1";
    }
    void openFailuresChangeNothing() {
        QFETCH(QString, name);
        QFETCH(QString, message);
        writeFile(path("first.txt"), "one\ntwo\n");
        open(path("first.txt"));
        Form1->StatusBar1->Panel(4).SetText("3");
        const QString full = path(name);
        open(full);
        QCOMPARE(m_messages, QStringList{message.arg(full)});
        QCOMPARE(Form1->Memo1->Lines->Text(), std::string("one\r\ntwo\r\n"));
        QCOMPARE(Form1->Caption(), QStringLiteral("Вельтранfirst.txt"));
        QCOMPARE(panel(4), std::string("3"));
        // The failed name is the source name from now on.
        QCOMPARE(Form1->OpenDialog1->FileName, full);
        const DialogLog s = save(std::nullopt, std::nullopt);
        QCOMPARE(s.proposedNames.first(), QStringLiteral("Результат ") + files::bareFileName(full));
    }

    void refusesHugeFile() {
        const QString huge = path("huge.bin");
        {
            QFile f(huge);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(qint64(1) << 31));  // sparse: takes no disk
        }
        open(huge);
        QCOMPARE(m_messages, QStringList{QStringLiteral("File too large: %1.").arg(huge)});
        QCOMPARE(Form1->Memo1->Lines->Count(), 0);
        QCOMPARE(Form1->Caption(), QStringLiteral("Вельтран"));
    }

    void shortReadChangesNothing() {
        // Kernel attribute files claim a page and yield a few bytes: a file that gives fewer
        // bytes than its size.
        QString shortFile;
        for (const char* candidate : {"/sys/kernel/mm/transparent_hugepage/enabled",
                                      "/sys/power/state", "/sys/kernel/profiling"}) {
            QFile f(QString::fromLatin1(candidate));
            if (f.size() > 0 && f.open(QIODevice::ReadOnly) && f.readAll().size() < f.size()) {
                shortFile = f.fileName();
                break;
            }
        }
        if (shortFile.isEmpty()) QSKIP("no file here yields fewer bytes than its size");
        open(shortFile);
        QCOMPARE(m_messages, QStringList{QStringLiteral("Cannot read file %1.").arg(shortFile)});
        QCOMPARE(Form1->Memo1->Lines->Count(), 0);
        QCOMPARE(Form1->Caption(), QStringLiteral("Вельтран"));
        QCOMPARE(panel(1), std::string("0"));
    }

    void cancelKeepsEverything() {
        open(std::nullopt);
        QCOMPARE(Form1->OpenDialog1->FileName, QString());
        writeFile(path("a.txt"), "x\n");
        open(path("a.txt"));
        open(std::nullopt);
        QCOMPARE(Form1->OpenDialog1->FileName, path("a.txt"));
        QCOMPARE(Form1->Memo1->Lines->Text(), std::string("x\r\n"));
        QCOMPARE(Form1->Caption(), QStringLiteral("Вельтранa.txt"));
    }

    void secondOpenReplacesFirst() {
        writeFile(path("a.txt"), "a\na\n");
        writeFile(path("b.txt"), "b\n");
        open(path("a.txt"));
        filter();
        open(path("b.txt"));
        QCOMPARE(Form1->Memo1->Lines->Text(), std::string("b\r\n"));
        QCOMPARE(Form1->Caption(), QStringLiteral("Вельтранb.txt"));
        // The previous output stays until the next run.
        QCOMPARE(Form1->Memo2->Lines->Text(), std::string("a\r\n"));
    }

    void cyrillicRoundTrip() {
        std::string text;
        for (int b = 1; b < 256; ++b)
            if (b != '\r' && b != '\n') text += char(b);
        text += "\r\n" + cp("Иванов, Пётр\r\nёЁ№\x98\r\n");
        writeFile(path("clients.txt"), bytes(text));
        open(path("clients.txt"));
        filter();
        save(path("out.txt"), std::nullopt);
        QCOMPARE(readFile(path("out.txt")), bytes(text));
    }

    void proposesNamesFromSource_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("initialDir");
        QTest::addColumn<QString>("bare");
        QTest::newRow("in a folder") << "/home/u/lists/clients.txt"
                                     << "/home/u/lists"
                                     << "clients.txt";
        QTest::newRow("root folder") << "/clients.txt"
                                     << "/"
                                     << "clients.txt";
        QTest::newRow("no extension") << "/home/u/clients"
                                      << "/home/u"
                                      << "clients";
        QTest::newRow("backslash and colon are name characters") << "/l/a\\b:c.txt"
                                                                 << "/l"
                                                                 << "a\\b:c.txt";
        QTest::newRow("nothing picked yet") << ""
                                            << ""
                                            << "";
    }
    void proposesNamesFromSource() {
        QFETCH(QString, source);
        QFETCH(QString, initialDir);
        QFETCH(QString, bare);
        Form1->OpenDialog1->FileName = source;
        const DialogLog s = save(std::nullopt, std::nullopt);
        QCOMPARE(s.proposedNames, (QStringList{QStringLiteral("Результат ") + bare,
                                               QStringLiteral("Информация ") + bare}));
        QCOMPARE(s.initialDirs, (QStringList{initialDir, initialDir}));
    }

    void savesChosenPanes_data() {
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("report");
        QTest::newRow("both") << true << true;
        QTest::newRow("report only") << false << true;
        QTest::newRow("result only") << true << false;
        QTest::newRow("none") << false << false;
    }
    void savesChosenPanes() {
        QFETCH(bool, result);
        QFETCH(bool, report);
        Form1->Memo1->Lines->SetText("b\na\nb\n");
        filter();
        const QString r = path("r.txt"), i = path("i.txt");
        QFile::remove(r);
        QFile::remove(i);
        save(result ? std::optional(r) : std::nullopt, report ? std::optional(i) : std::nullopt);
        QCOMPARE(QFileInfo::exists(r), result);
        QCOMPARE(QFileInfo::exists(i), report);
        if (result) QCOMPARE(readFile(r), QByteArray("b\r\na\r\n"));
        if (report) QCOMPARE(readFile(i), bytes(Form1->Memo3->Lines->Text()));
        QCOMPARE(m_messages, QStringList());
    }

    void saveReplacesAndSameFileKeepsReport() {
        const QString target = path("same.txt");
        writeFile(target, QByteArray(10000, 'z'));
        QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner));
        const auto permissions = QFile::permissions(target);
        Form1->Memo1->Lines->SetText("q\n");
        filter();
        save(target, target);
        QCOMPARE(readFile(target), bytes(Form1->Memo3->Lines->Text()));
        QCOMPARE(QFile::permissions(target), permissions);
        // An empty pane makes an empty file.
        Form1->Memo2->Lines->Clear();
        save(target, std::nullopt);
        QCOMPARE(readFile(target), QByteArray());
    }

    void saveFollowsSymlink() {
        writeFile(path("real.txt"), "old");
        QVERIFY(QFile::link(path("real.txt"), path("link.txt")));
        Form1->Memo2->Lines->SetText("new\n");
        save(path("link.txt"), std::nullopt);
        QVERIFY(QFileInfo(path("link.txt")).isSymLink());
        QCOMPARE(readFile(path("real.txt")), QByteArray("new\r\n"));
    }

    void createFailureStopsCommand() {
        const QString bad = path("no/such/folder/r.txt");
        const DialogLog dialogs = save(bad, path("i.txt"));
        QCOMPARE(m_messages, QStringList{QStringLiteral("Cannot create file %1.").arg(bad)});
        // The report dialog is not shown after the failure.
        QCOMPARE(dialogs.proposedNames.size(), 1);
    }

    void fullDiskKeepsOldFile() {
        const QByteArray old = "precious old content\r\n";
        QString target = path("full.txt");
        // A tiny tmpfs shows a real full disk where mounting is allowed; a fault seam otherwise.
        QTemporaryDir mountPoint;
        const bool mounted = ::mount("tmpfs", QFile::encodeName(mountPoint.path()).constData(),
                                     "tmpfs", 0, "size=64k") == 0;
        if (mounted)
            target = mountPoint.filePath("full.txt");
        else
            files::setWriteFault([](std::string_view b) { return qint64(b.size() / 2); });
        writeFile(target, old);
        Form1->Memo2->Lines->SetText(std::string(200000, 'x'));
        save(target, path("never.txt"));
        const QStringList left = QDir(QFileInfo(target).path()).entryList(QDir::Files);
        const QByteArray after = readFile(target);
        if (mounted) ::umount(QFile::encodeName(mountPoint.path()).constData());
        QCOMPARE(m_messages, QStringList{QStringLiteral("Stream write error.")});
        QCOMPARE(after, old);
        QVERIFY2(left.filter(QStringLiteral("full.txt.")).isEmpty(), qPrintable(left.join(' ')));
        QVERIFY(!QFileInfo::exists(path("never.txt")));
    }

    void commaCount_data() {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("per-line maximum") << QByteArray("a,b,\n,,,,,\nx,y,z,\n") << "0"
                                          << "5";
        QTest::newRow("only commas") << QByteArray(",,,,,,,") << "0"
                                     << "7";
        QTest::newRow("no commas keep the number") << QByteArray("abc\n") << "0"
                                                   << "0";
        QTest::newRow("never lowered") << QByteArray("a,b\n") << "4"
                                       << "4";
        QTest::newRow("empty source changes nothing") << QByteArray() << "9"
                                                      << "9";
        QTest::newRow("commas past 4096 count") << QByteArray(5000, 'a') + QByteArray(3, ',') << "0"
                                                << "3";
    }
    void commaCount() {
        QFETCH(QByteArray, source);
        QFETCH(QString, before);
        QFETCH(QString, after);
        Form1->Memo1->Lines->SetText(source.toStdString());
        Form1->StatusBar1->Panel(4).SetText(before.toStdString());
        commas();
        QCOMPARE(QString::fromStdString(panel(4)), after);
        commas();
        QCOMPARE(QString::fromStdString(panel(4)), after);
    }

    void commaMaximumResetOnlyByOpen() {
        Form1->Memo1->Lines->SetText("a,b,c,d,e\n");
        commas();
        Form1->Memo1->Lines->SetText("a,b\n");
        commas();
        filter();
        QCOMPARE(panel(4), std::string("4"));
        writeFile(path("c.txt"), "a,b\n");
        open(path("c.txt"));
        QCOMPARE(panel(4), std::string("0"));
        commas();
        QCOMPARE(panel(4), std::string("1"));
    }

    void commaPanelNotANumber() {
        Form1->Memo1->Lines->SetText("a,b\n");
        Form1->StatusBar1->Panel(4).SetText(cp("пять"));
        commas();
        QCOMPARE(m_messages, QStringList{QStringLiteral("'пять' is not a valid integer value.")});
        QCOMPARE(panel(4), cp("пять"));
    }
};

QTEST_MAIN(TestFiles)
#include "tst_files.moc"
