// SPDX-License-Identifier: GPL-3.0-or-later
// Big and odd inputs through the whole road: open, filter, count commas, save.
#include <QAction>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/mount.h>

#include <optional>
#include <string>

#include "main_window_fixture.h"
#include "app/panel_roles.h"
#include "core/code_page.h"

namespace {

// Builds the line the report should give for a repeated line, in the code page's bytes.
// repeatLine("", 5) is a space and then "(5 повт.)"; the space stays even when the line itself is
// blank.
std::string repeatLine(const std::string& line, int count) {
    return line + core::cp1251::fromUtf8(" (") + std::to_string(count) +
           core::cp1251::fromUtf8(" повт.)");
}

}  // namespace

// One object runs all the tests, so m_dir and the files in it carry over from test to test, while
// init and cleanup make the window anew around each one.
class TestHostile : public QObject, MainWindowFixture {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Opens the file, filters it and saves both panes; returns the two saved files.
    std::pair<QByteArray, QByteArray> road(const QByteArray& content) {
        // The steps hand their results on through Form1, so their order matters. The last call
        // gets its two paths in the order result, report, and the same two names are read back.
        writeFile(path("in.txt"), content);
        runCommand(Form1->N3, {path("in.txt")});
        runCommand(Form1->N7);
        runCommand(Form1->N8);
        runCommand(Form1->N4, {path("result.txt"), path("report.txt")});
        return {readFile(path("result.txt")), readFile(path("report.txt"))};
    }

    QList<QByteArray> reportLines() const {
        // A final break leaves a blank piece after it. With five fixed lines in the report, piece
        // 5 is the first repeated line, or that blank piece when nothing repeats.
        QList<QByteArray> lines = b(Form1->Memo3->Lines->Text()).split('\n');
        for (auto& l : lines) l.chop(l.endsWith('\r') ? 1 : 0);
        return lines;
    }

private slots:
    void init() {
        createWindow();
        Form1->show();
    }
    void cleanup() {
        // A test that expects a message has to clear m_messages after checking it, or it fails
        // here.
        QCOMPARE(m_messages, QStringList());
        destroyWindow();
    }

    void singleLineOfTenMegabytes() {
        std::string line;
        // Bytes 0, 7, 14 and so on are commas and the rest lie in 0xC0 to 0xFF, so the line holds
        // no break and no NUL. That makes 10485760 / 7 + 1 = 1497966 commas; the status bar is
        // expected to show them once, though the source holds the line twice.
        for (int i = 0; i < 10 * 1024 * 1024; ++i) line += char(i % 7 ? 0xC0 + i % 64 : ',');
        const auto [result, report] = road(b(line + "\r\n" + line));
        QCOMPARE(result, b(line + "\r\n"));
        QVERIFY(report.startsWith(b(core::cp1251::fromUtf8("Общее количество записей: 2"))));
        QVERIFY(report.contains(b(core::cp1251::fromUtf8("Максимальная строка: 10485760 "))));
        QCOMPARE(Form1->StatusBar1->panel(CommaCountPanel).Text(),
                 std::to_string(10 * 1024 * 1024 / 7 + 1));
        QCOMPARE(Form1->Memo1->Lines->strings(1), line);
    }

    void binaryFile() {
        QByteArray all;
        for (int round = 0; round < 3; ++round)
            for (int b = 1; b < 256; ++b) all += char(b);
        // A NUL late in the file ends the text there.
        const QByteArray file = all + QByteArray(1, '\0') + all;
        const auto [result, report] = road(file);
        QCOMPARE(b(Form1->Memo1->Lines->Text()).indexOf('\0'), -1);
        // Three rounds of the same bytes: lines repeat, and every break became CR LF.
        QVERIFY(!result.isEmpty());
        QCOMPARE(result.count("\r\n"), result.count('\n'));
        QCOMPARE(result.count("\r\n"), result.count('\r'));
        // Early NUL: nothing loads.
        road(QByteArray("\0abc\n", 5));
        QCOMPARE(Form1->Memo1->Lines->Count(), 0);
    }

    void lineBreaksOnly() {
        // From the left: LF, CR LF, CR, CR LF, LF. Five breaks make five blank lines, of which one
        // is kept.
        const auto [result, report] = road("\n\r\n\r\r\n\n");
        QCOMPARE(result, QByteArray("\r\n"));
        QCOMPARE(reportLines().at(5), b(repeatLine("", 5)));
    }

    void millionLines_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("empty lines") << 0;
        QTest::newRow("identical lines") << 1;
        QTest::newRow("distinct lines") << 2;
    }
    void millionLines() {
        QFETCH(int, kind);
        const int n = 1000000;
        std::string file, expected;
        for (int i = 0; i < n; ++i) {
            const std::string line = kind == 0 ? "" : kind == 1 ? "same, line" : std::to_string(i);
            file += line + "\n";
            // Kinds 0 and 1 keep just their first line. Kind 2 keeps all numbers: 5888890 digits
            // and 2000000 break bytes.
            if (kind == 2 || i == 0) expected += line + "\r\n";
        }
        const auto [result, report] = road(b(file));
        QCOMPARE(result.size(), qsizetype(expected.size()));
        QCOMPARE(result, b(expected));
        QCOMPARE(Form1->StatusBar1->panel(LineCountPanel).Text(), std::to_string(n));
        const QList<QByteArray> lines = reportLines();
        if (kind == 2) {
            QCOMPARE(lines.size(), 6);  // five lines and the empty piece after the last break
        } else {
            QCOMPARE(lines.at(5), b(repeatLine(kind == 0 ? "" : "same, line", n)));
        }
    }

    void fileVanishesAfterDialog() {
        writeFile(path("gone.txt"), "x\n");
        TFileDialog::setNextAnswer([this](const TFileDialog&) {
            QFile::remove(path("gone.txt"));
            return std::optional(path("gone.txt"));
        });
        Form1->N3->action()->trigger();
        QCOMPARE(m_messages,
                 QStringList{QStringLiteral("Cannot open file %1.").arg(path("gone.txt"))});
        m_messages.clear();
        QCOMPARE(Form1->Caption(), QStringLiteral("Вельтран"));
    }

    void readOnlyTarget() {
        QTemporaryDir source, target;
        const QByteArray s = QFile::encodeName(source.path()), t = QFile::encodeName(target.path());
        // Mounting needs privileges, and permission bits would not stop a privileged process from
        // writing; a read-only mount does. Linux does not apply the read-only flag in the first
        // bind call, so a remount has to set it.
        if (::mount(s.constData(), t.constData(), nullptr, MS_BIND, nullptr) != 0)
            QSKIP("no bind mounts here");
        ::mount(nullptr, t.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr);
        Form1->Memo1->Lines->SetText("a\n");
        runCommand(Form1->N7);
        const QString name = target.filePath("r.txt");
        runCommand(Form1->N4, {name, path("never.txt")});
        ::umount(t.constData());
        // A failed QCOMPARE leaves the test at once, so the checks wait until the mount is gone.
        QCOMPARE(m_messages, QStringList{QStringLiteral("Cannot create file %1.").arg(name)});
        m_messages.clear();
        QVERIFY(!QFile::exists(path("never.txt")));
    }
};

QTEST_MAIN(TestHostile)
#include "tst_hostile.moc"
