// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <random>
#include <string>
#include <vector>

#include "test_support.h"
#include "analysis/filter_command.h"
#include "core/code_page.h"
#include "core/filter_core.h"
#include "core/plain_text.h"

using core::DistinctLines;
using core::Encoding;
using core::PlainText;

namespace {

// Report lines written as UTF-8, as the pane gives them in Windows-1251 with CR LF.
QByteArray reportText(const QStringList& lines) {
    // The last line gets its CR LF too, so one entry "a" gives "a\r\n" and an empty entry gives a
    // bare break. Expected reports built here must therefore list the blank line before the
    // repeats as an entry of its own.
    std::string out;
    for (const QString& line : lines) out += core::cp1251::fromUtf8(line.toStdString()) + "\r\n";
    return b(out);
}

// The progress row's lengths as they change.
struct ProgressRow : core::Progress {
    // marks is the row's present length and lengths its history: two marks and a reset leave 1, 2,
    // 0. A reset sets marks back to zero, so the next run counts from 1 again.
    int marks = 0;
    QList<int> lengths;
    void mark() override { lengths << ++marks; }
    void reset() override {
        // Resetting a row that is already empty leaves no entry. A run's opening reset is
        // therefore seen only when marks were left over, and a run over no lines records nothing
        // at all.
        if (marks) lengths << 0;
        marks = 0;
    }
};

// Every test runs on panes that hold a list as the window's pane does today (UTF-8) and on
// panes that hold the list's own bytes.
PlainText::Holding holding() {
    // The value comes from the global table filled in initTestCase_data, which can be read only
    // while a test function runs. A Panes object must therefore be built inside a test, not as a
    // static.
    QFETCH_GLOBAL(bool, listBytes);
    return listBytes ? PlainText::Holding::ListBytes : PlainText::Holding::Utf8;
}

// Everything a run of the command touches.
struct Panes {
    // Each pane asks for the holding as it is built, so within one test row all three hold their
    // text the same way.
    PlainText source{holding()}, result{holding()}, report{holding()};
    ProgressRow progress;

    // Tests that compare thread counts pass 1 or 2. The rest pass 0, and the big-list test relies
    // on its size to bring in a second thread under that value.
    void filter(unsigned threads = 0) {
        // A new list, not a cleared one: Qt 6.4 compares an empty list with storage and one
        // without through memcmp on a null pointer, which the sanitizer reports.
        progress.lengths = QList<int>();
        analysis::filterDuplicates(source, result, report, progress, threads);
    }
};

// A pane's lines as Lines gives them: an empty piece after the last break is no line.
std::vector<std::string> linesOf(const std::string& text) {
    // Only CR LF counts as a break, so the text must come from a pane, not from raw input with
    // lone CR or LF. "a\r\n\r\nb\r\n" gives "a", "" and "b".
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        // Without a further break find returns npos, which min cuts down to the text's end. The
        // last line is then taken whole, and at moves past the end, which stops the loop.
        const size_t end = std::min(text.find("\r\n", at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// The three things a run is judged by, in the form the tests compare: both texts with CR LF after
// every line, and the row's lengths including the closing 0.
struct PlainRun {
    std::string result, report;
    QList<int> progress;
};

// The filter as plainly as it can be written, on a Windows-1251 list's lines: every comparison
// reads both lines afresh.
PlainRun plainFilter(const std::vector<std::string>& source) {
    PlainRun run;
    int marks = 0;
    std::vector<std::string> result, report;
    int longest = 0;
    report.push_back(cp("Общее количество записей: ") + std::to_string(source.size()) + cp(" шт."));
    // First pass: one mark per source line, and a line joins the result only if no equal line is
    // there yet, so the result keeps first-seen order. The inner loop goes on after a match, which
    // costs time but changes nothing.
    for (size_t i = 0; i < source.size(); ++i) {
        bool unique = true;
        run.progress << ++marks;
        // Length is counted in bytes, which equals characters only because the list is in a
        // single-byte encoding. This function can't stand in as the reference for a UTF-8 list.
        if (int(source[i].size()) > longest) longest = int(source[i].size());
        for (size_t j = 0; j < result.size(); ++j)
            if (result[j] == source[i]) unique = false;
        if (unique) result.push_back(source[i]);
    }
    report.push_back(cp("Максимальная строка: ") + std::to_string(longest) + cp(" символов"));
    report.push_back(cp("Уникальных записей: ") + std::to_string(result.size()) + cp(" шт."));
    report.push_back("");
    report.push_back(cp("Повторы:"));
    // Second pass: one mark per distinct line, numbered on from the first pass. Each count is at
    // least 1, since the line came from the source, so only counts above 1 are repeats. Three
    // source lines with two distinct ones give 1 to 5.
    for (size_t i = 0; i < result.size(); ++i) {
        int count = 0;
        run.progress << ++marks;
        for (size_t j = 0; j < source.size(); ++j)
            if (result[i] == source[j]) ++count;
        if (count > 1) report.push_back(result[i] + " (" + std::to_string(count) + cp(" повт.)"));
    }
    // The closing 0 is added under the same condition as in ProgressRow::reset, so an empty source
    // gives an empty list here as well.
    if (marks) run.progress << 0;
    for (const std::string& line : result) run.result += line + "\r\n";
    for (const std::string& line : report) run.report += line + "\r\n";
    return run;
}

// The same list filtered on one thread and on two: the same panes, report and marks.
void compareThreads(const std::string& input, bool fromUtf16) {
    // Both runs start from fresh panes with the same input, so the thread count is the only
    // difference between them. The panes are compared by their stored bytes.
    Panes one, two;
    for (Panes* p : {&one, &two}) {
        p->source.setText(input);
        if (fromUtf16) p->source.setFileEncoding(core::FileEncoding::Utf16Le);
    }
    one.filter(1);
    two.filter(2);
    // The input is printed before the comparisons because a failing QCOMPARE leaves the function
    // at once. It leaves only this function, so a caller that loops has to ask whether the test
    // has failed.
    if (two.result.bytes() != one.result.bytes() || two.report.bytes() != one.report.bytes())
        qInfo() << "input" << b(input);
    QCOMPARE(b(two.result.bytes()), b(one.result.bytes()));
    QCOMPARE(b(two.report.bytes()), b(one.report.bytes()));
    QCOMPARE(two.progress.lengths, one.progress.lengths);
}

// Stops the run at a given mark, as Escape does.
struct Cancelled {};
// The exception leaves from inside mark(), at the mark whose number is cancelAt. Counting starts
// at 1, so the default of 0 does not stop a run. As reset does nothing here, marks numbers the
// marks of the whole run, across both passes.
struct CancellingProgress : core::Progress {
    int marks = 0, cancelAt = 0;
    void mark() override {
        if (++marks == cancelAt) throw Cancelled{};
    }
    void reset() override {}
};

// 1, 2, ..., marks, then the emptied panel; nothing at all when there was nothing to mark.
QList<int> progressOf(int marks) {
    // For example, 3 gives 1, 2, 3, 0. Callers pass the number of source lines plus the number of
    // distinct lines, as each of them is marked once.
    QList<int> out;
    for (int i = 1; i <= marks; ++i) out << i;
    if (marks) out << 0;
    return out;
}

}  // namespace

// QtTest finds the tests among the private slots: one whose name ends in _data fills the table for
// the slot without that ending, which then runs once per row. The global table multiplies this, so
// the 6 rows of filter_data make 12 runs of filter.
class TestFilter : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data();
    void workedExample();
    void reportIsWindows1251();
    void reportOfUtf8List();
    void filterUtf8_data();
    void filterUtf8();
    void encodingGoesToResultAndReport();
    void filter_data();
    void filter();
    void secondRunReplacesFirst();
    void longestCountsEveryByteOfItsLine_data();
    void longestCountsEveryByteOfItsLine();
    void agreesWithPlainFilter();
    void bigListOnTwoThreadsAgreesWithPlainFilter();
    void listPastTheTablesGivenBackMemory();
    void twoThreadsWriteWhatOneWrites_data();
    void twoThreadsWriteWhatOneWrites();
    void twoThreadsAgreeWithOneOnRandomLists();
    void cancelWhileTwoThreadsWrite_data();
    void cancelWhileTwoThreadsWrite();
};

// This name is special to QtTest: rows added here are global, and the whole set of tests is
// repeated for each. The column's name and type must match what holding() fetches.
void TestFilter::initTestCase_data() {
    QTest::addColumn<bool>("listBytes");
    QTest::newRow("held as UTF-8") << false;
    QTest::newRow("held as the list's bytes") << true;
}

void TestFilter::workedExample() {
    Panes p;
    // Seven lines, four of them distinct: "Apple" differs from "apple" by case alone and stays.
    // The source has no final break, yet the result ends with one. "Apple" and "plum" occur once
    // and so are missing from the repeats.
    p.source.setText("apple\r\npear\r\napple\r\nApple\r\npear\r\napple\r\nplum");
    p.filter();

    QCOMPARE(b(p.result.text()), QByteArray("apple\r\npear\r\nApple\r\nplum\r\n"));
    QCOMPARE(b(p.report.text()), reportText({
                                     "Общее количество записей: 7 шт.",
                                     "Максимальная строка: 5 символов",
                                     "Уникальных записей: 4 шт.",
                                     "",
                                     "Повторы:",
                                     "apple (3 повт.)",
                                     "pear (2 повт.)",
                                 }));
    // Seven marks for the source lines and four for the distinct ones: 1 to 11, then 0.
    QCOMPARE(p.progress.lengths, progressOf(7 + 4));
    QCOMPARE(p.progress.marks, 0);
}

void TestFilter::reportIsWindows1251() {
    Panes p;
    p.source.setText("\xC4\xE0\r\n\xE4\xE0\r\n\xC4\xE0\r\n");  // Да, да, Да
    p.filter();
    // The expected report is spelled out byte by byte, so this check does not pass through the
    // conversion that reportText and cp use. An error in that conversion could otherwise appear on
    // both sides and cancel out.
    QCOMPARE(b(p.report.text()),
             QByteArray("\xCE\xE1\xF9\xE5\xE5 \xEA\xEE\xEB\xE8\xF7\xE5\xF1\xF2\xE2\xEE "
                        "\xE7\xE0\xEF\xE8\xF1\xE5\xE9: 3 \xF8\xF2.\r\n"
                        "\xCC\xE0\xEA\xF1\xE8\xEC\xE0\xEB\xFC\xED\xE0\xFF \xF1\xF2\xF0\xEE\xEA"
                        "\xE0: 2 \xF1\xE8\xEC\xE2\xEE\xEB\xEE\xE2\r\n"
                        "\xD3\xED\xE8\xEA\xE0\xEB\xFC\xED\xFB\xF5 \xE7\xE0\xEF\xE8\xF1\xE5\xE9: 2 "
                        "\xF8\xF2.\r\n"
                        "\r\n"
                        "\xCF\xEE\xE2\xF2\xEE\xF0\xFB:\r\n"
                        "\xC4\xE0 (2 \xEF\xEE\xE2\xF2.)\r\n"));
    QCOMPARE(b(p.result.text()), QByteArray("\xC4\xE0\r\n\xE4\xE0\r\n"));
}

void TestFilter::reportOfUtf8List() {
    // A UTF-8 list gets its report in UTF-8, lengths in characters.
    Panes p;
    // With the encoding set to UTF-8 the longest line is counted in characters: "яблоко" takes 12
    // bytes but must be reported as 6. The lone LF breaks of the source come out as CR LF.
    p.source.setEncoding(core::Encoding::Utf8);
    p.source.setText("яблоко\nгруша\nяблоко\nЯблоко\nёж,ёж\n");
    p.filter();
    QCOMPARE(
        b(p.report.text()),
        QByteArray("\xD0\x9E\xD0\xB1\xD1\x89\xD0\xB5\xD0\xB5 \xD0\xBA\xD0\xBE\xD0\xBB\xD0\xB8"
                   "\xD1\x87\xD0\xB5\xD1\x81\xD1\x82\xD0\xB2\xD0\xBE \xD0\xB7\xD0\xB0\xD0\xBF"
                   "\xD0\xB8\xD1\x81\xD0\xB5\xD0\xB9: 5 \xD1\x88\xD1\x82.\r\n"
                   "\xD0\x9C\xD0\xB0\xD0\xBA\xD1\x81\xD0\xB8\xD0\xBC\xD0\xB0\xD0\xBB\xD1\x8C"
                   "\xD0\xBD\xD0\xB0\xD1\x8F \xD1\x81\xD1\x82\xD1\x80\xD0\xBE\xD0\xBA\xD0\xB0: "
                   "6 \xD1\x81\xD0\xB8\xD0\xBC\xD0\xB2\xD0\xBE\xD0\xBB\xD0\xBE\xD0\xB2\r\n"
                   "\xD0\xA3\xD0\xBD\xD0\xB8\xD0\xBA\xD0\xB0\xD0\xBB\xD1\x8C\xD0\xBD\xD1\x8B"
                   "\xD1\x85 \xD0\xB7\xD0\xB0\xD0\xBF\xD0\xB8\xD1\x81\xD0\xB5\xD0\xB9: 4 "
                   "\xD1\x88\xD1\x82.\r\n"
                   "\r\n"
                   "\xD0\x9F\xD0\xBE\xD0\xB2\xD1\x82\xD0\xBE\xD1\x80\xD1\x8B:\r\n"
                   "\xD1\x8F\xD0\xB1\xD0\xBB\xD0\xBE\xD0\xBA\xD0\xBE (2 \xD0\xBF\xD0\xBE\xD0\xB2"
                   "\xD1\x82.)\r\n"));
    QCOMPARE(b(p.result.text()), QByteArray("яблоко\r\nгруша\r\nЯблоко\r\nёж,ёж\r\n"));
}

void TestFilter::filterUtf8_data() {
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<QStringList>("report");

    // Lines are compared by their bytes, without normalization. The composed "café" has 4
    // characters; the form with a combining accent has 5, and that is the longest line reported.
    // Only the composed form occurs twice.
    QTest::newRow("accents, composed and not, are different lines")
        << QByteArray("café\ncafe\xCC\x81\ncafé\nCafé")
        << QByteArray("café\r\ncafe\xCC\x81\r\nCafé\r\n")
        << QStringList{"Общее количество записей: 4 шт.",
                       "Максимальная строка: 5 символов",
                       "Уникальных записей: 3 шт.",
                       "",
                       "Повторы:",
                       "café (2 повт.)"};
    // Each of these characters takes three bytes, so a count of bytes would report 12 instead of
    // 4.
    QTest::newRow("CJK counts characters")
        << QByteArray("漢字漢字\nabc\n漢字漢字") << QByteArray("漢字漢字\r\nabc\r\n")
        << QStringList{"Общее количество записей: 3 шт.",
                       "Максимальная строка: 4 символов",
                       "Уникальных записей: 2 шт.",
                       "",
                       "Повторы:",
                       "漢字漢字 (2 повт.)"};
    // Two such characters are 8 bytes in UTF-8 and 4 units in UTF-16, so the expected 2 rules out
    // counting either of those.
    QTest::newRow("four-byte characters count one each")
        << QByteArray("😀😀\n😀😀\n😀😀\na") << QByteArray("😀😀\r\na\r\n")
        << QStringList{"Общее количество записей: 4 шт.",
                       "Максимальная строка: 2 символов",
                       "Уникальных записей: 2 шт.",
                       "",
                       "Повторы:",
                       "😀😀 (3 повт.)"};
}

void TestFilter::filterUtf8() {
    QFETCH(QByteArray, source);
    QFETCH(QByteArray, result);
    QFETCH(QStringList, report);

    Panes p;
    p.source.setEncoding(core::Encoding::Utf8);
    p.source.setText(s(source));
    p.filter();
    QCOMPARE(b(p.result.text()), result);
    // join puts breaks only between the lines, so the last one is added by hand. An expected
    // report ending in "Повторы:" would lack its break without it.
    QCOMPARE(QString::fromUtf8(b(p.report.text())), report.join("\r\n") + "\r\n");
    QCOMPARE(p.progress.lengths, progressOf(int(p.source.lineCount()) + int(p.result.lineCount())));
}

void TestFilter::encodingGoesToResultAndReport() {
    Panes p;
    // The second argument asks for a byte order mark, which must reach both output panes together
    // with the encoding.
    p.source.setEncoding(core::Encoding::Utf8, true);
    p.source.setText("x\r\n");
    p.filter();
    for (PlainText* pane : {&p.result, &p.report}) {
        QCOMPARE(pane->encoding(), core::Encoding::Utf8);
        QVERIFY(pane->byteOrderMark());
    }
    // The same panes are used again, so result and report still carry UTF-8 and the mark from the
    // first run. The second run has to overwrite both settings, not just the text.
    p.source.setEncoding(core::Encoding::SingleByte);
    p.filter();
    for (PlainText* pane : {&p.result, &p.report}) {
        QCOMPARE(pane->encoding(), core::Encoding::SingleByte);
        QVERIFY(!pane->byteOrderMark());
    }
    // The first three bytes are three whole letters only in a single-byte encoding. In UTF-8 they
    // would be a letter and a half, so this checks the report's bytes and not just the pane's
    // label.
    QCOMPARE(b(p.report.text()).left(3), b(cp("Общ")));
}

void TestFilter::filter_data() {
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<QStringList>("report");

    // An empty list still gets the five fixed report lines, with zeros, while its progress row
    // stays untouched.
    QTest::newRow("empty source") << QByteArray() << QByteArray()
                                  << QStringList{"Общее количество записей: 0 шт.",
                                                 "Максимальная строка: 0 символов",
                                                 "Уникальных записей: 0 шт.", "", "Повторы:"};
    QTest::newRow("all distinct") << QByteArray("c\r\nb\r\na\r\n") << QByteArray("c\r\nb\r\na\r\n")
                                  << QStringList{"Общее количество записей: 3 шт.",
                                                 "Максимальная строка: 1 символов",
                                                 "Уникальных записей: 3 шт.", "", "Повторы:"};
    QTest::newRow("N equal") << QByteArray("same\nsame\nsame\nsame\nsame") << QByteArray("same\r\n")
                             << QStringList{"Общее количество записей: 5 шт.",
                                            "Максимальная строка: 4 символов",
                                            "Уникальных записей: 1 шт.",
                                            "",
                                            "Повторы:",
                                            "same (5 повт.)"};
    // Only exact equality makes a repeat: case, a leading space and a trailing space each keep
    // lines apart. The longest is "pear " with 5, so the trailing space counts towards the length.
    QTest::newRow("case and trailing space")
        << QByteArray("Pear\r\npear\r\npear \r\n pear\r\n\xCF\xE0\r\n\xEF\xE0\r\n")
        << QByteArray("Pear\r\npear\r\npear \r\n pear\r\n\xCF\xE0\r\n\xEF\xE0\r\n")
        << QStringList{"Общее количество записей: 6 шт.", "Максимальная строка: 5 символов",
                       "Уникальных записей: 6 шт.", "", "Повторы:"};
    // The repeat line of the empty line starts with the space of " (".
    QTest::newRow("repeated empty lines")
        << QByteArray("\r\nx\r\n\r\n\r\nx\r\ny") << QByteArray("\r\nx\r\ny\r\n")
        << QStringList{"Общее количество записей: 6 шт.",
                       "Максимальная строка: 1 символов",
                       "Уникальных записей: 3 шт.",
                       "",
                       "Повторы:",
                       " (3 повт.)",
                       "x (2 повт.)"};
    // "a" repeats before "b" does, but "b" was seen first and is listed first. Byte 98 has no
    // letter in Windows-1251; the expected text writes it as U+0098, and reportText has to turn
    // that back into the single byte.
    QTest::newRow("repeats listed in first-seen order")
        << QByteArray("b\na\nc\na\nb\n\x98\n\x98") << QByteArray("b\r\na\r\nc\r\n\x98\r\n")
        << QStringList{"Общее количество записей: 7 шт.",
                       "Максимальная строка: 1 символов",
                       "Уникальных записей: 4 шт.",
                       "",
                       "Повторы:",
                       "b (2 повт.)",
                       "a (2 повт.)",
                       QString::fromUtf8("\xC2\x98 (2 повт.)")};
}

void TestFilter::filter() {
    QFETCH(QByteArray, source);
    QFETCH(QByteArray, result);
    QFETCH(QStringList, report);

    Panes p;
    p.source.setText(s(source));
    // The text is read back from the pane rather than taken from the row, because the pane may
    // give breaks in another form than the input had. The last check compares it with the same
    // reading after the run.
    const std::string sourceText = p.source.text();
    // Leftovers that the run must replace.
    p.result.setText("old result");
    p.report.setText("old report\r\n");

    p.filter();
    QCOMPARE(b(p.result.text()), result);
    QCOMPARE(b(p.report.text()), reportText(report));

    const int n = int(p.source.lineCount()), u = int(p.result.lineCount());
    QCOMPARE(p.progress.lengths, progressOf(n + u));
    QCOMPARE(b(p.source.text()), b(sourceText));
}

void TestFilter::secondRunReplacesFirst() {
    Panes p;
    p.source.setText("a\r\nb\r\na\r\n");
    p.filter();
    const QByteArray result = b(p.result.text());
    const QByteArray report = b(p.report.text());
    QCOMPARE(p.progress.lengths, progressOf(3 + 2));

    p.filter();
    QCOMPARE(b(p.result.text()), result);
    QCOMPARE(b(p.report.text()), report);
    QCOMPARE(p.progress.lengths, progressOf(3 + 2));

    // Marks left behind by a run that did not finish are cleared first.
    p.progress.marks = 3;
    p.filter();
    QCOMPARE(p.progress.lengths, QList<int>{0} + progressOf(3 + 2));
}

void TestFilter::longestCountsEveryByteOfItsLine_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("fromUtf16");
    QTest::addColumn<int>("longest");
    // In a UTF-8 pane: a NUL and a stray byte count as one each; so does each byte of the forms
    // a pane keeps for UTF-16, unless the list came from UTF-16.
    QTest::newRow("NULs") << QByteArray("a\0\0b\r\nab", 7) << false << 4;
    // Three letters of two bytes each count 3, and the two stray bytes add 2.
    QTest::newRow("stray continuation bytes") << QByteArray("Жук\x80\x80\r\nЖук") << false << 5;
    QTest::newRow("the bytes of an overlong form") << QByteArray("\xE0\x80Жук\r\n") << false << 5;
    // These seven bytes are two three-byte surrogate forms and one stray byte. Here each byte
    // counts, giving 7; the same bytes marked as coming from UTF-16 give 1 + 1 + 1 = 3.
    QTest::newRow("encoded surrogates in a UTF-8 list")
        << QByteArray("\xED\xA0\x80\xED\xB0\x80\x80\r\n") << false << 7;
    // One stray byte and a four-byte form count 5 here, but 2 when the list is marked as UTF-16,
    // where the form counts as one.
    QTest::newRow("an odd-byte form in a UTF-8 list")
        << QByteArray("\x80\xF4\x90\x81\x81\r\n") << false << 5;
    QTest::newRow("lone surrogates from UTF-16")
        << QByteArray("\xED\xA0\x80\xED\xB0\x80\x80\r\n") << true << 3;
    QTest::newRow("an odd final byte from UTF-16")
        << QByteArray("\x80\xF4\x90\x81\x81\r\n") << true << 2;
}

void TestFilter::longestCountsEveryByteOfItsLine() {
    QFETCH(QByteArray, text);
    QFETCH(bool, fromUtf16);
    QFETCH(int, longest);
    Panes p;
    p.source.setEncoding(Encoding::Utf8);
    p.source.setText(s(text));
    // The UTF-16 rows repeat the bytes of two earlier rows exactly, so this call alone accounts
    // for the different lengths.
    if (fromUtf16) p.source.setFileEncoding(core::FileEncoding::Utf16Le);
    p.filter();
    // Index 1 is the report's second line, after the total; the other report lines are not checked
    // here.
    QCOMPARE(b(core::splitLines(p.report.text()).at(1)),
             QStringLiteral("Максимальная строка: %1 символов").arg(longest).toUtf8());
}

void TestFilter::agreesWithPlainFilter() {
    // The seed is fixed and the generator's sequence is set by the C++ standard, so a failing run
    // number leads to the same list again. Adding or moving a call to pick changes every list
    // after it.
    std::mt19937 rng(20240611);
    // Gives 0 to n - 1. n must be above zero, or the remainder divides by zero; the pool is
    // therefore built with at least one line.
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    const char alphabet[] = {'a', 'b', 'A', ' ', ',', '\xC0', '\xE0', '\xFF', '\x98', '\xA8'};
    const char* breaks[] = {"\r\n", "\r\n", "\n", "\r"};

    auto shortLine = [&] {
        std::string line(size_t(pick(4)), ' ');
        for (char& c : line) c = alphabet[pick(int(sizeof alphabet))];
        return line;
    };
    // Long lines that agree far beyond 4096 characters and differ only at the end.
    std::string longBase(4096, ' ');
    for (char& c : longBase) c = alphabet[pick(int(sizeof alphabet))];
    // Five different lines that share their first 4095 bytes. A comparison or hash that looked
    // only at the beginning would merge them.
    const std::string longLines[] = {longBase, longBase + "x", longBase + "\xC0",
                                     longBase.substr(0, 4095), longBase + " "};

    // One set of panes serves all 300 runs, so each run also has to replace whatever the previous
    // list left behind.
    Panes fast;
    for (int run = 0; run < 300; ++run) {
        std::vector<std::string> pool;
        for (int i = 1 + pick(6); i > 0; --i) pool.push_back(shortLine());

        std::string input;
        const int lines = pick(5) == 0 ? 0 : pick(40);
        for (int i = 0; i < lines; ++i) {
            std::string line;
            // Eight draws in twelve repeat a pool line as it is, which makes repeats common. The
            // others give a fresh short line, a pool line with an added space, an empty line, or,
            // one time in three within case 3, a long line.
            switch (pick(12)) {
                case 0:
                    line = shortLine();
                    break;
                case 1:
                    line = pool[size_t(pick(int(pool.size())))] + " ";
                    break;
                case 2:
                    line.clear();
                    break;
                case 3:
                    line = pick(3) == 0 ? longLines[pick(5)] : pool[0];
                    break;
                default:
                    line = pool[size_t(pick(int(pool.size())))];
            }
            input += line;
            // Every line but the last gets a break; the last gets one half the time, so lists both
            // with and without a final break occur.
            if (i + 1 < lines || pick(2)) input += breaks[pick(4)];
        }

        fast.source.setText(input);
        // The lines are read back from the pane, not collected while the input is built. An empty
        // line between a CR and an LF disappears, as the two join into one CR LF, so the
        // generator's own count can be too high.
        const PlainRun plain = plainFilter(linesOf(fast.source.text()));
        fast.filter();

        const QByteArray want = b(plain.result), got = b(fast.result.text());
        const QByteArray wantReport = b(plain.report);
        const QByteArray gotReport = b(fast.report.text());
        if (got != want || gotReport != wantReport || fast.progress.lengths != plain.progress)
            qInfo() << "run" << run << "input" << b(input);
        QCOMPARE(got, want);
        QCOMPARE(gotReport, wantReport);
        QCOMPARE(fast.progress.lengths, plain.progress);
        // Ties the reference itself to the panes' line counts: if both filters made the same
        // mistake in their marks, the comparison above would not show it.
        QCOMPARE(plain.progress,
                 progressOf(int(fast.source.lineCount()) + int(fast.result.lineCount())));
    }
}

// A list big enough for the table to be built on two threads: the same panes, report and
// progress marks as the plain filter gives.
void TestFilter::bigListOnTwoThreadsAgreesWithPlainFilter() {
    std::mt19937 rng(77);
    const char* breaks[] = {"\r\n", "\n", "\r"};
    // At most 150 distinct lines keep the plain filter affordable: it compares each of the
    // hundreds of thousands of source lines with every distinct one, twice over.
    std::vector<std::string> pool;
    for (int i = 0; i < 150; ++i) {
        std::string line(rng() % 12, ' ');
        for (char& c : line) c = "ab \xC0\xE0\xFF"[rng() % 6];
        pool.push_back(line);
    }
    std::string input;
    // Past the size from which a second thread is taken.
    while (input.size() < (size_t(5) << 20)) {
        input += pool[rng() % pool.size()];
        input += breaks[rng() % 3];
    }
    Panes panes;
    panes.source.setText(input);
    const PlainRun plain = plainFilter(linesOf(panes.source.text()));
    panes.filter();
    QCOMPARE(b(panes.result.text()), b(plain.result));
    QCOMPARE(b(panes.report.text()), b(plain.report));
    QCOMPARE(panes.progress.lengths, plain.progress);
}

// The table gives its memory back in steps while the panes are filled: a list of many steps
// must come out whole, first lines and last.
void TestFilter::listPastTheTablesGivenBackMemory() {
    // Line numbers wrap at kDistinct, so the last 70000 lines repeat the first 70000 and each of
    // those occurs exactly twice. The expected texts are built directly, since the plain filter
    // would need billions of comparisons for this list.
    constexpr int kDistinct = 300000, kRepeated = 70000;
    std::string input, result, repeats;
    for (int i = 0; i < kDistinct + kRepeated; ++i) {
        const std::string line = "line " + std::to_string(i % kDistinct);
        input += line + "\r\n";
        if (i < kDistinct) result += line + "\r\n";
        if (i < kRepeated) repeats += line + cp(" (2 повт.)") + "\r\n";
    }
    Panes p;
    p.source.setText(input);
    p.filter();
    QCOMPARE(b(p.result.text()), b(result));
    // Only the end of the report is compared, from the heading of the repeats onwards; the totals
    // above it are left to other tests.
    QVERIFY(b(p.report.text()).endsWith(b(cp("Повторы:") + "\r\n" + repeats)));
    // 370000 marks for source lines, 300000 for distinct ones and the closing 0 make 670001
    // entries.
    QCOMPARE(p.progress.lengths.size(), kDistinct + kRepeated + kDistinct + 1);
}

// The distinct lines are split between the threads, the first 7 in 16 (rounded up) to the
// first: where the second part begins is where the rows aim.
void TestFilter::twoThreadsWriteWhatOneWrites_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("fromUtf16");
    QTest::newRow("no lines") << QByteArray() << false;
    // One distinct line: 7/16 rounds up to 1, so the first part takes it and nothing is left for
    // the second.
    QTest::newRow("one line, the second part empty") << QByteArray("a") << false;
    // Four distinct lines: 28/16 rounds up to 2, so the second part begins at "c", which has a
    // repeat to report. In the next row the same split puts the repeated "b" last in the first
    // part.
    QTest::newRow("at a repeated line") << QByteArray("a\r\nb\r\nc\r\nd\r\nc\r\nc\r\n") << false;
    QTest::newRow("after a repeated line") << QByteArray("a\r\nb\r\nc\r\nd\r\nb\r\n") << false;
    QTest::newRow("at an empty line") << QByteArray("a\r\nb\r\n\r\nd\r\n\r\n") << false;
    QTest::newRow("at the last line, without a break") << QByteArray("a\r\nb") << false;
    // The explicit length keeps the bytes after the first NUL. The second part begins at the line
    // made of a NUL and a letter, and the line after it is a NUL alone, so the two differ only in
    // what follows the NUL.
    QTest::newRow("at NUL bytes and UTF-8")
        << QByteArray("x\r\n\xD0\x96y\r\n\0\xD0\x96\r\n\0\r\n\xD0\x96y\r\n", 21) << false;
    QTest::newRow("breaks of every kind") << QByteArray("a\rb\nc\r\nb\r\r\n\n") << false;
    QTest::newRow("every line repeated") << QByteArray("a\na\nb\nb\nc\nc") << false;
    QTest::newRow("a UTF-16 list")
        << QByteArray("\xD0\x96\r\n\xED\xA0\x80\r\nb\r\n\xD0\x96") << true;
}

void TestFilter::twoThreadsWriteWhatOneWrites() {
    QFETCH(QByteArray, input);
    QFETCH(bool, fromUtf16);
    compareThreads(input.toStdString(), fromUtf16);
}

void TestFilter::twoThreadsAgreeWithOneOnRandomLists() {
    std::mt19937 rng(20261218);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    // The NUL piece is built by count, because a literal "\0" would become an empty string. The
    // pieces also mix valid UTF-8 with the lone byte C0, so many of the lines are not valid UTF-8.
    const std::string pieces[] = {"a",        "b",    "",  std::string(1, '\0'),
                                  "\xD0\x96", "\xC0", " ", "\xF0\x9F\x98\x80"};
    const char* breaks[] = {"\r\n", "\n", "\r"};
    for (int run = 0; run < 200; ++run) {
        std::vector<std::string> pool;
        for (int i = 1 + pick(30); i > 0; --i) {
            std::string line;
            for (int n = pick(5); n > 0; --n) line += pieces[pick(8)];
            pool.push_back(line);
        }
        std::string input;
        const int lines = pick(200);
        for (int i = 0; i < lines; ++i) {
            input += pool[size_t(pick(int(pool.size())))];
            if (i + 1 < lines || pick(2)) input += breaks[pick(3)];
        }
        compareThreads(input, pick(4) == 0);
        // A failed comparison inside compareThreads ends only that call. Without this check the
        // loop would go on and report further lists after the first failure.
        if (QTest::currentTestFailed()) return;
    }
}

void TestFilter::cancelWhileTwoThreadsWrite_data() {
    QTest::addColumn<int>("after");
    // Marks after the source's lines: in the first half, written here, and in the second,
    // written by the other thread and marked here.
    QTest::newRow("in the first half") << 1000;
    QTest::newRow("in the second half") << 150000;
}

// A run cancelled while both threads write leaves the panes empty, as cleared at its start,
// and the next run is whole.
void TestFilter::cancelWhileTwoThreadsWrite() {
    QFETCH(int, after);
    constexpr int kLines = 250000;
    std::string input;
    for (int i = 0; i < kLines; ++i) input += "line " + std::to_string(i) + "\r\n";
    Panes p;
    p.source.setText(input);
    CancellingProgress cancelling;
    // The source pass takes the first kLines marks, so these rows stop at marks 251000 and 400000,
    // both in the pass over the distinct lines.
    cancelling.cancelAt = kLines + after;
    QVERIFY_THROWS_EXCEPTION(
        Cancelled, analysis::filterDuplicates(p.source, p.result, p.report, cancelling, 2));
    QCOMPARE(p.result.bytes().size(), size_t(0));
    QCOMPARE(p.report.bytes().size(), size_t(0));
    p.filter(2);
    // No line repeats and each ends in CR LF, so the whole result must equal the input. The run
    // reuses the panes of the cancelled one, so anything left there would show.
    QCOMPARE(b(p.result.bytes()), b(input));
}

// Runs the tests without an application object, so nothing here may depend on an event loop. The
// moc file is included below because a class with Q_OBJECT is defined in this source file.
QTEST_APPLESS_MAIN(TestFilter)
#include "tst_filter.moc"
