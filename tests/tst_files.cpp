// SPDX-License-Identifier: GPL-3.0-or-later
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/mount.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>

#include "code_page.h"
#include "file_commands.h"
#include "main_window_fixture.h"
#include "text_file.h"

namespace {

std::string cp(const char* utf8) {
    return cp1251::fromUtf8(utf8);
}

const QByteArray kMark("\xEF\xBB\xBF");

// Report lines written as UTF-8, as its file holds them: in UTF-8 or Windows-1251, each line
// ending in CR LF, after the byte-order mark when there is one.
QByteArray reportFile(const QStringList& lines, bool utf8, bool mark) {
    QByteArray out = mark ? kMark : QByteArray();
    for (const QString& line : lines)
        out += (utf8 ? line.toUtf8() : bytes(cp(line.toUtf8().constData()))) + "\r\n";
    return out;
}

QStringList report(int total, int longest, int distinct, const QStringList& repeats) {
    return QStringList{QStringLiteral("Общее количество записей: %1 шт.").arg(total),
                       QStringLiteral("Максимальная строка: %1 символов").arg(longest),
                       QStringLiteral("Уникальных записей: %1 шт.").arg(distinct), QString(),
                       QStringLiteral("Повторы:")} +
           repeats;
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
        QTest::newRow("UTF-8 mark is no part of the text")
            << QByteArray("\xEF\xBB\xBFx\n") << QByteArray("x\r\n") << 1;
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

    void utf8Lists_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("shown");      // what the source pane shows
        QTest::addColumn<QByteArray>("result");  // the saved result file
        QTest::addColumn<QStringList>("report");
        QTest::addColumn<bool>("utf8");  // the report's encoding
        QTest::addColumn<bool>("mark");

        QTest::newRow("the example, no mark")
            << QByteArray("яблоко\nгруша\nяблоко\nЯблоко\nёж,ёж\n")
            << "яблоко\r\nгруша\r\nяблоко\r\nЯблоко\r\nёж,ёж\r\n"
            << QByteArray("яблоко\r\nгруша\r\nЯблоко\r\nёж,ёж\r\n")
            << report(5, 6, 4, {"яблоко (2 повт.)"}) << true << false;
        QTest::newRow("mark, Cyrillic")
            << kMark + "яблоко\r\nгруша\rяблоко"
            << "яблоко\r\nгруша\r\nяблоко" << kMark + "яблоко\r\nгруша\r\n"
            << report(3, 6, 2, {"яблоко (2 повт.)"}) << true << true;
        QTest::newRow("Cyrillic and accented Latin")
            << QByteArray("Ёлка, café\nnaïve Straße\nЁлка, café\nёлка, café")
            << "Ёлка, café\r\nnaïve Straße\r\nЁлка, café\r\nёлка, café"
            << QByteArray("Ёлка, café\r\nnaïve Straße\r\nёлка, café\r\n")
            << report(4, 12, 3, {"Ёлка, café (2 повт.)"}) << true << false;
        QTest::newRow("CJK") << QByteArray("漢字\n中文字\n漢字\n") << "漢字\r\n中文字\r\n漢字\r\n"
                             << QByteArray("漢字\r\n中文字\r\n")
                             << report(3, 3, 2, {"漢字 (2 повт.)"}) << true << false;
        QTest::newRow("four-byte characters") << kMark + "😀\n𝄞 clef\n😀"
                                              << "😀\r\n𝄞 clef\r\n😀" << kMark + "😀\r\n𝄞 clef\r\n"
                                              << report(3, 6, 2, {"😀 (2 повт.)"}) << true << true;
        QTest::newRow("mark before ASCII only") << kMark + "abc\n"
                                                << "abc\r\n"
                                                << kMark + "abc\r\n"
                                                << report(1, 3, 1, {}) << true << true;
        QTest::newRow("mark alone") << kMark << "" << kMark << report(0, 0, 0, {}) << true << true;

        // Windows-1251 as ever: the same bytes come back.
        const QByteArray privet = bytes(cp("Привет"));
        QTest::newRow("Windows-1251 Cyrillic")
            << privet + "\n" + privet << "Привет\r\nПривет" << privet + "\r\n"
            << report(2, 6, 1, {"Привет (2 повт.)"}) << false << false;
        QTest::newRow("UTF-8 with one stray byte")
            << QByteArray("Привет\xFF\n") << "РџСЂРёРІРµС‚я\r\n"
            << QByteArray("Привет\xFF\r\n") << report(1, 13, 1, {}) << false << false;
        QTest::newRow("sequence cut at the end")
            << QByteArray("ab\xD0") << "abР" << QByteArray("ab\xD0\r\n") << report(1, 3, 1, {})
            << false << false;
        QTest::newRow("ASCII only")
            << QByteArray("abc\nabc") << "abc\r\nabc" << QByteArray("abc\r\n")
            << report(2, 3, 1, {"abc (2 повт.)"}) << false << false;
        QTest::newRow("NUL before the first UTF-8 character")
            << QByteArray("ab\0Привет\n", 15) << "ab" << QByteArray("ab\r\n") << report(1, 2, 1, {})
            << false << false;
        QTest::newRow("NUL after UTF-8, invalid bytes past it")
            << QByteArray("Привет\0\xFF\xFE", 15) << "Привет" << QByteArray("Привет\r\n")
            << report(1, 6, 1, {}) << true << false;
    }
    void utf8Lists() {
        QFETCH(QByteArray, file);
        QFETCH(QString, shown);
        QFETCH(QByteArray, result);
        QFETCH(QStringList, report);
        QFETCH(bool, utf8);
        QFETCH(bool, mark);
        writeFile(path("list.txt"), file);
        open(path("list.txt"));
        QCOMPARE(m_messages, QStringList());
        const std::string_view held = Form1->Memo1->utf8View();
        QCOMPARE(QString::fromUtf8(held.data(), qsizetype(held.size())), shown);
        filter();
        save(path("r.txt"), path("i.txt"));
        QCOMPARE(readFile(path("r.txt")), result);
        QCOMPARE(readFile(path("i.txt")), reportFile(report, utf8, mark));
    }

    void detectsEncoding_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("utf8");
        const QByteArray ascii = "0123456789abcdef0123";  // past the eight-byte steps
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("mark") << kMark << true;
        QTest::newRow("mark before invalid bytes") << kMark + "\xFF\xC0" << true;
        QTest::newRow("mark cut short") << QByteArray("\xEF\xBB") << false;
        QTest::newRow("ASCII") << ascii << false;
        QTest::newRow("U+0080") << QByteArray("\xC2\x80") << true;
        QTest::newRow("U+07FF") << QByteArray("\xDF\xBF") << true;
        QTest::newRow("U+0800") << QByteArray("\xE0\xA0\x80") << true;
        QTest::newRow("U+FFFF") << QByteArray("\xEF\xBF\xBF") << true;
        QTest::newRow("U+10000") << QByteArray("\xF0\x90\x80\x80") << true;
        QTest::newRow("U+10FFFF") << QByteArray("\xF4\x8F\xBF\xBF") << true;
        QTest::newRow("overlong two bytes") << QByteArray("\xC1\xBF") << false;
        QTest::newRow("overlong three bytes") << QByteArray("\xE0\x9F\xBF") << false;
        QTest::newRow("overlong four bytes") << QByteArray("\xF0\x8F\xBF\xBF") << false;
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
        QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
        QTest::newRow("F5 lead") << QByteArray("\xF5\x80\x80\x80") << false;
        QTest::newRow("lone continuation") << QByteArray("a\x80") << false;
        QTest::newRow("continuation missing") << QByteArray(
                                                     "\xD0"
                                                     "a")
                                              << false;
        QTest::newRow("cut at the end") << ascii + "\xE2\x82" << false;
        QTest::newRow("valid, then invalid far on") << "Ж" + ascii + ascii + "\xFF" << false;
        QTest::newRow("ASCII, then UTF-8 far on") << ascii + ascii + "Ж" << true;
        QTest::newRow("NUL inside an eight-byte step")
            << QByteArray("abcde\0gh\xD0\x96", 10) << false;
        QTest::newRow("NUL right after a step")
            << ascii.left(8) + QByteArray(1, '\0') + "Ж" << false;
        QTest::newRow("NUL, then invalid bytes") << QByteArray("Ж\0\xFF", 4) << true;
        QTest::newRow("Windows-1251 Cyrillic") << bytes(cp("Съешь же ещё этих булок")) << false;
        QTest::newRow("Windows-1251 that looks like UTF-8")
            << bytes(cp("Рё")) << true;  // "Р" "ё" are D0 B8: the UTF-8 of "и"
    }
    void detectsEncoding() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, utf8);
        const Encoding e = utf8::detectEncoding({bytes.constData(), size_t(bytes.size())});
        QCOMPARE(e == Encoding::Utf8, utf8);
    }

    void detectionAgreesWithQt() {
        // Random runs of ASCII, two-, three- and four-byte characters and broken pieces, long
        // enough to cross the sixteen-byte steps, held against Qt's own UTF-8 decoder.
        const char* const pieces[] = {"a",
                                      " ",
                                      "\r\n",
                                      "Ж",
                                      "é",
                                      "漢",
                                      "😀",
                                      "\x80",
                                      "\xC1",
                                      "\xD0",
                                      "\xE0\x80",
                                      "\xED\xA0\x80",
                                      "\xF4\x90\x80\x80",
                                      "\xF0\x90",
                                      "\xFF",
                                      "\xEF\xBB\xBF"};
        std::mt19937 rng(5);
        for (int run = 0; run < 20000; ++run) {
            QByteArray text;
            for (int n = int(rng() % 80); n > 0; --n) {
                const unsigned w = rng() % 100;
                text += w < 35 ? "a" : w < 60 ? "Ж" : w < 70 ? " " : pieces[rng() % 16];
                if (rng() % 500 == 0) text += '\0';
            }
            const QByteArray cut =
                text.left(text.indexOf('\0') < 0 ? text.size() : text.indexOf('\0'));
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString decoded = decoder(cut);
            const bool nonAscii =
                std::any_of(cut.begin(), cut.end(), [](char c) { return c & 0x80; });
            const bool expected = text.startsWith(kMark) || (!decoder.hasError() && nonAscii);
            const bool got =
                utf8::detectEncoding({text.constData(), size_t(text.size())}) == Encoding::Utf8;
            if (got != expected) qInfo() << "text" << text.toHex(' ');
            QCOMPARE(got, expected);
        }
    }

    void utf8RoundTrip_data() {
        QTest::addColumn<bool>("mark");
        QTest::newRow("no mark") << false;
        QTest::newRow("mark") << true;
    }
    void utf8RoundTrip() {
        // Characters of every UTF-8 length across the whole range, each line distinct.
        QFETCH(bool, mark);
        QString text;
        int onLine = 0;
        for (char32_t u = 0x20; u <= 0x10FFFF; u += u < 0x800 ? 7 : u < 0x10000 ? 97 : 4099) {
            if (u >= 0xD800 && u <= 0xDFFF) continue;
            text += QString::fromUcs4(&u, 1);
            if (++onLine == 40) text += QStringLiteral("\r\n"), onLine = 0;
        }
        const QByteArray file = (mark ? kMark : QByteArray()) + text.toUtf8() + "\r\n";
        writeFile(path("all.txt"), file);
        open(path("all.txt"));
        QCOMPARE(Form1->Memo1->Lines->Text(), text.toStdString() + "\r\n");
        filter();
        save(path("r.txt"), std::nullopt);
        QCOMPARE(readFile(path("r.txt")), file);
    }

    void encodingFollowsTheList() {
        // Result and report keep the encoding of the list they came from until the next run.
        writeFile(path("u.txt"), kMark + "ёж\nёж\n");
        writeFile(path("w.txt"), bytes(cp("ёж\nёж\n")));
        open(path("u.txt"));
        filter();
        open(path("w.txt"));
        save(path("r1.txt"), path("i1.txt"));
        QCOMPARE(readFile(path("r1.txt")), kMark + "ёж\r\n");
        QVERIFY(readFile(path("i1.txt")).startsWith(kMark + "Общее"));
        filter();
        save(path("r2.txt"), path("i2.txt"));
        QCOMPARE(readFile(path("r2.txt")), bytes(cp("ёж\r\n")));
        QVERIFY(readFile(path("i2.txt")).startsWith(bytes(cp("Общее"))));
        // Typed into a Windows-1251 pane, a character the code page lacks is still "?".
        QTest::sendKeyEvent(QTest::Click, Form1->Memo2, Qt::Key_unknown, QStringLiteral("漢"),
                            Qt::NoModifier);
        QVERIFY(QByteArray::fromStdString(Form1->Memo2->Lines->Text()).contains('?'));
    }

    void commaCountSameInBoth_data() {
        QTest::addColumn<QByteArray>("file");
        const char* list = "ёж,ёж,,\n漢,字\n‚„，\n";  // low quotes and a full-width comma
        QTest::newRow("UTF-8") << QByteArray(list);
        QTest::newRow("UTF-8 with mark") << kMark + list;
        QTest::newRow("Windows-1251") << bytes(cp(list));
    }
    void commaCountSameInBoth() {
        QFETCH(QByteArray, file);
        writeFile(path("c.txt"), file);
        open(path("c.txt"));
        commas();
        QCOMPARE(panel(4), std::string("3"));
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
