// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <string>

#include "test_support.h"
#include "analysis/comma_command.h"
#include "core/errors.h"
#include "core/plain_text.h"

using core::PlainText;

namespace {

// The comma panel: its text, and how often it was shown.
struct Cell : core::StatusCell {
    std::string value;
    // Nothing resets this, so a second count with the same cell adds to it.
    int shown = 0;
    std::string text() const override { return value; }
    void setText(std::string_view text) override { value = text; }
    void show() override { ++shown; }
};

// Reads the global row, so it works only while a test function is running.
PlainText::Holding holding() {
    QFETCH_GLOBAL(bool, listBytes);
    return listBytes ? PlainText::Holding::ListBytes : PlainText::Holding::Utf8;
}

}  // namespace

// Each test runs once for every pairing of a global row with a row of its own, so the seven rows
// of commaCount make fourteen runs. A new test gets both ways of holding the text as long as it
// builds its PlainText with holding().
class TestCommas : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data() {
        QTest::addColumn<bool>("listBytes");
        QTest::newRow("held as UTF-8") << false;
        QTest::newRow("held as the list's bytes") << true;
    }

    // The cell is expected to end as the larger of its old number and the highest count on a
    // single line. In the first row the lines hold 2, 5 and 3 commas, so 0 becomes 5 and not the
    // sum, 10.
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
        // The one comma is below 4, so the cell must keep its very text; writing the number back
        // would lose the sign.
        QTest::newRow("a plus sign is read") << QByteArray("a,b\n") << "+4"
                                             << "+4";
        QTest::newRow("empty source changes nothing") << QByteArray() << "9"
                                                      << "9";
        QTest::newRow("commas past 4096 count") << QByteArray(5000, 'a') + QByteArray(3, ',') << "0"
                                                << "3";
    }
    void commaCount() {
        QFETCH(QByteArray, source);
        QFETCH(QString, before);
        QFETCH(QString, after);
        PlainText text(holding());
        text.setText(s(source));
        Cell cell;
        cell.value = before.toStdString();
        analysis::countCommas(text, cell);
        QCOMPARE(QString::fromStdString(cell.value), after);
        // Shown once for every line, so the user sees the count go through the list.
        QCOMPARE(cell.shown, int(text.lineCount()));
        // The cell now holds the maximum, so counting the same text again must change nothing. The
        // number of showings is checked before this call, since it keeps growing.
        analysis::countCommas(text, cell);
        QCOMPARE(QString::fromStdString(cell.value), after);
    }

    void sameInBothEncodings_data() {
        QTest::addColumn<bool>("utf8");
        QTest::newRow("UTF-8") << true;
        QTest::newRow("Windows-1251") << false;
    }
    void sameInBothEncodings() {
        // The lines hold 3, 1 and 0 commas, which gives the 3 expected below. In UTF-8 the bytes
        // of a longer character are all 0x80 or above, so none can be mistaken for the comma byte
        // 0x2C.
        QFETCH(bool, utf8);
        // Low quotes and a full-width comma are no commas.
        const char* list = "ёж,ёж,,\n漢,字\n‚„，\n";
        PlainText text(holding());
        // The encoding is set before the text goes in, so that the bytes are taken as UTF-8 from
        // the start.
        if (utf8) text.setEncoding(core::Encoding::Utf8, true);
        text.setText(utf8 ? std::string(list) : cp(list));
        Cell cell;
        cell.value = "0";
        analysis::countCommas(text, cell);
        QCOMPARE(cell.value, std::string("3"));
    }

    // The cell is given as raw bytes and the message as Unicode text: the word goes in as
    // Windows-1251 and must come out readable in the UTF-8 message. The last row shows that a
    // number followed by a space is refused, not trimmed.
    void cellNotANumber_data() {
        QTest::addColumn<QByteArray>("cell");
        QTest::addColumn<QString>("message");
        QTest::newRow("word") << b(cp("пять")) << "'пять' is not a valid integer value";
        QTest::newRow("empty") << QByteArray() << "'' is not a valid integer value";
        QTest::newRow("trailing space") << QByteArray("4 ") << "'4 ' is not a valid integer value";
    }
    void cellNotANumber() {
        QFETCH(QByteArray, cell);
        QFETCH(QString, message);
        PlainText text(holding());
        // The line has a comma, so there is a count to hold against the cell's number.
        text.setText("a,b\n");
        Cell panel;
        panel.value = s(cell);
        try {
            analysis::countCommas(text, panel);
            QFAIL("no error");
        } catch (const core::EConvertError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), message);
        }
        // A failed count must leave the cell's bytes exactly as they were.
        QCOMPARE(b(panel.value), cell);
    }
};

QTEST_APPLESS_MAIN(TestCommas)
#include "tst_commas.moc"
