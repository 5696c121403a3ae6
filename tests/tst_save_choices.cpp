// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <QFile>
#include <QTemporaryDir>

#include "test_support.h"
#include "files/file_commands.h"
#include "files/text_file.h"
#include "core/errors.h"
#include "core/plain_text.h"
#include "core/save_choices.h"

using core::FileEncoding;
using core::PlainText;
using core::SaveChoices;
using Target = SaveChoices::Target;

// Saves a pane's text under different save choices and compares the bytes read back from disk with
// bytes written out by hand. The two metatype declarations let the list's encoding and the choices
// travel through QVariant in the data table. choose() builds the choices, pane() builds the pane,
// and files::savePane writes it into a temporary directory. Both tests run once for a pane held as
// UTF-8 and once for one held as the list's bytes, and they expect the same result either way.
Q_DECLARE_METATYPE(FileEncoding)
Q_DECLARE_METATYPE(SaveChoices)

namespace {

// Breaks default to CR LF, so a row names only what it changes; lf = true asks for LF alone.
SaveChoices choose(Target target, bool lf = false) {
    SaveChoices c;
    c.encoding = target;
    c.lfBreaks = lf;
    return c;
}

// A pane holding the text (written here as UTF-8, every break CR LF) of a list of that file
// encoding, as the window holds it or as the list's own bytes.
PlainText pane(FileEncoding list, const QString& utf8, bool listBytes) {
    PlainText p(listBytes ? PlainText::Holding::ListBytes : PlainText::Holding::Utf8);
    // The encoding is set before the text, so it is already known when setText receives bytes
    // written in it.
    p.setFileEncoding(list);
    const std::string text = utf8.toStdString();
    // A Windows-1251 list is given as its file's bytes.
    p.setText(list == FileEncoding::SingleByte ? core::cp1251::fromUtf8(text) : text);
    return p;
}

}  // namespace

class TestSaveChoices : public QObject {
    Q_OBJECT
private slots:
    // Global data: QtTest runs each test function once per row here, so the nine rows of
    // writesChosenBytes make 18 runs.
    void initTestCase_data() {
        QTest::addColumn<bool>("listBytes");
        QTest::newRow("held as UTF-8") << false;
        QTest::newRow("held as the list's bytes") << true;
    }

    void writesChosenBytes_data() {
        QTest::addColumn<FileEncoding>("list");
        QTest::addColumn<QString>("text");
        QTest::addColumn<SaveChoices>("choices");
        QTest::addColumn<QByteArray>("bytes");
        const QString ru = QStringLiteral("Да\r\nё\r\n");
        QTest::newRow("as the list: Windows-1251, CR LF")
            << FileEncoding::SingleByte << ru << SaveChoices()
            << QByteArray("\xC4\xE0\r\n\xB8\r\n");
        // Д is C4 in Windows-1251 and D0 94 in UTF-8, ё is B8 and D1 91, so copying the held bytes
        // unconverted would fail this row when the pane holds the list's bytes.
        QTest::newRow("Windows-1251 list as UTF-8")
            << FileEncoding::SingleByte << ru << choose(Target::Utf8)
            << QByteArray("\xD0\x94\xD0\xB0\r\n\xD1\x91\r\n");
        QTest::newRow("Windows-1251 list as UTF-8 with LF")
            << FileEncoding::SingleByte << ru << choose(Target::Utf8, true)
            << QByteArray("\xD0\x94\xD0\xB0\n\xD1\x91\n");
        QTest::newRow("as the list, LF only")
            << FileEncoding::SingleByte << ru << choose(Target::AsList, true)
            << QByteArray("\xC4\xE0\n\xB8\n");
        QTest::newRow("UTF-8 with a mark")
            << FileEncoding::Utf8 << ru << choose(Target::Utf8WithMark)
            << QByteArray("\xEF\xBB\xBF\xD0\x94\xD0\xB0\r\n\xD1\x91\r\n");
        QTest::newRow("UTF-8 list in Windows-1251")
            << FileEncoding::Utf8 << ru << choose(Target::Windows1251)
            << QByteArray("\xC4\xE0\r\n\xB8\r\n");
        // Я is U+042F, so 2F 04 follows the mark FF FE. The length 8 is given because the literal
        // holds zero bytes; without it QByteArray would stop at the first of them, after five
        // bytes.
        QTest::newRow("UTF-16 little-endian")
            << FileEncoding::Utf8WithMark << QStringLiteral("Я\r\n") << choose(Target::Utf16Le)
            << QByteArray("\xFF\xFE\x2F\x04\r\0\n\0", 8);
        QTest::newRow("UTF-16 big-endian with LF")
            << FileEncoding::SingleByte << QStringLiteral("Я\r\n") << choose(Target::Utf16Be, true)
            << QByteArray("\xFE\xFF\x04\x2F\0\n", 6);
        QTest::newRow("an empty pane is an empty file, mark or not")
            << FileEncoding::Utf8 << QString() << choose(Target::Utf16Le) << QByteArray();
    }

    void writesChosenBytes() {
        QFETCH_GLOBAL(bool, listBytes);
        QFETCH(FileEncoding, list);
        QFETCH(QString, text);
        QFETCH(SaveChoices, choices);
        QFETCH(QByteArray, bytes);
        // A UTF-8 list is held as UTF-8 either way.
        const PlainText p = pane(list, text, listBytes);
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("out.txt"));
        files::savePane(name, p, choices);
        QCOMPARE(b(files::readTextFile(name)), bytes);
    }

    // A character Windows-1251 lacks: the message names the file, the line and the character,
    // and an existing file keeps its bytes.
    void windows1251LacksCharacter() {
        QFETCH_GLOBAL(bool, listBytes);
        // The dash exists in Windows-1251 (byte 97), so the one character to report is 中, U+4E2D,
        // on the second line.
        const PlainText p = pane(FileEncoding::Utf8, QStringLiteral("ok\r\nа — 中\r\n"), listBytes);
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("out.txt"));
        files::writeTextFile(name, "old");
        try {
            files::savePane(name, p, choose(Target::Windows1251));
            // Reached only when savePane returned without throwing.
            QFAIL("saved");
        } catch (const core::Exception& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     QStringLiteral("Cannot save %1 in Windows-1251: line 2 holds U+4E2D, which "
                                    "it lacks")
                         .arg(name));
        }
        QCOMPARE(b(files::readTextFile(name)), QByteArray("old"));
        // The same refusal where no file stood before: none may be left behind, not even an empty
        // one.
        const QString fresh = dir.filePath(QStringLiteral("new.txt"));
        QVERIFY_THROWS_EXCEPTION(core::Exception,
                                 files::savePane(fresh, p, choose(Target::Windows1251)));
        QVERIFY(!QFile::exists(fresh));
    }
};

QTEST_MAIN(TestSaveChoices)
#include "tst_save_choices.moc"
