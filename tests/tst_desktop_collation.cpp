// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <QCollator>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/desktop_collation.h"
#include "core/code_page.h"
#include "core/filter_choices.h"
#include "core/progress.h"

namespace {

// The order Qt's own sort keys give: numeric, case-insensitive, ties by the lines' bytes.
std::vector<uint32_t> qtOrder(const QLocale& locale, const std::vector<std::string_view>& lines) {
    // Numeric mode compares runs of digits by value, so "2" comes before "10". With case folded,
    // "a" and "A" can get equal keys, which leaves their order to the byte comparison below.
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Keys are made once per line and stay at the same index as their line, so the sort can look
    // up both with one number.
    std::vector<QCollatorSortKey> keys;
    for (const std::string_view line : lines)
        keys.push_back(collator.sortKey(QString::fromUtf8(line.data(), qsizetype(line.size()))));
    // The result is a permutation: order[k] is the index in lines of the line that belongs at
    // place k. It starts as 0, 1, 2 and so on, and only these numbers are moved.
    std::vector<uint32_t> order(lines.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    // Equal keys fall back to bytes, so "A" (0x41) goes before "a" (0x61). Lines with the same
    // bytes compare equal, and the stable sort then keeps them in input order. That leaves exactly
    // one right answer, which lets a caller compare indexes even when lines repeat.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const int c = keys[a].compare(keys[b]);
        return c != 0 ? c < 0 : lines[a] < lines[b];
    });
    return order;
}

// Lines from pieces that collations treat apart: case, accents, Cyrillic with Ё, numbers of
// several lengths, spaces and punctuation, a NUL byte, a
// byte-order mark, noncharacters, bytes that are no UTF-8.
std::vector<std::string> randomLines(unsigned seed, size_t count) {
    // The pieces are std::string rather than C strings so that the NUL piece keeps its length of
    // one.
    static const std::string pieces[] = {"a",
                                         "A",
                                         "b",
                                         "Z",
                                         "z",
                                         "é",
                                         "E\xcc\x81",
                                         "e",
                                         "ё",
                                         "Ё",
                                         "е",
                                         "Я",
                                         "я",
                                         "ß",
                                         "ss",
                                         "1",
                                         "2",
                                         "10",
                                         "007",
                                         "99",
                                         " ",
                                         "\t",
                                         "-",
                                         "_",
                                         ".",
                                         ",",
                                         std::string(1, '\0'),
                                         "\xff",
                                         "\xc3",
                                         "\xed\xa0\x80",
                                         "ω",
                                         "Ω",
                                         "日",
                                         "😀",
                                         "\xef\xbb\xbf",
                                         "\xef\xbf\xbe",
                                         "\xef\xb7\x90",
                                         "\xf4\x8f\xbf\xbf",
                                         "\xf4\x90\x80\x80",
                                         "\xc0\xaf"};
    // The standard fixes the sequence mt19937 gives for a seed, so a failure reported with its
    // seed can be repeated with the same lines.
    std::mt19937 random(seed);
    std::vector<std::string> lines;
    for (size_t i = 0; i < count; ++i) {
        std::string line;
        // A line has 0 to 6 pieces, so empty lines and repeated lines turn up as well.
        const size_t n = random() % 7;
        for (size_t j = 0; j < n; ++j) line += pieces[random() % std::size(pieces)];
        lines.push_back(line);
    }
    // Long shared beginnings take the sort past its leading bytes.
    for (size_t i = 0; i < count / 4; ++i)
        lines.push_back("Prefix shared by many " + lines[i] + std::to_string(random() % 50));
    return lines;
}

// Failure messages show bytes as spaced hex, so NULs and malformed UTF-8 stay visible: "A"
// followed by a NUL prints as "41 00".
QString hex(std::string_view line) {
    return QString::fromLatin1(QByteArray(line.data(), qsizetype(line.size())).toHex(' '));
}

// Windows-1251 lines whose characters' order is not their bytes' order (the euro sign and
// the numero sign after the letters, Ё before А), with NUL bytes and long shared beginnings.
std::vector<std::string> codePageLines(unsigned seed, size_t count) {
    // No piece is a carriage return or a line feed, so each generated line remains one line when
    // the filter test joins them with line ends. NUL is drawn separately below, about once in
    // twelve characters.
    static const char pieces[] = {'a',    'A',    '1',    ' ',    '\x7f', '\x80', '\x88',
                                  '\x98', '\xa8', '\xb8', '\xb9', '\xc0', '\xe0', '\xff'};
    std::mt19937 random(seed);
    std::vector<std::string> lines;
    for (size_t i = 0; i < count; ++i) {
        std::string line(i % 3 == 0 ? "prefix\xe0\xe0" : "");
        const size_t n = random() % 8;
        for (size_t j = 0; j < n; ++j)
            line += random() % 12 == 0 ? '\0' : pieces[random() % std::size(pieces)];
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

// Both tests take their expected order from qtOrder. The first calls DesktopCollation directly,
// the second reaches it through core::chooseLines. Qt Test runs each test once for every row of
// the function with the same name plus "_data".
class TestDesktopCollation : public QObject {
    Q_OBJECT

private slots:
    void sameOrderAsQtKeys_data();
    void sameOrderAsQtKeys();
    void filterSortsByCodePoints_data();
    void filterSortsByCodePoints();
};

void TestDesktopCollation::sameOrderAsQtKeys_data() {
    // The column's name and type must match the QFETCH in the test that reads it.
    QTest::addColumn<QString>("locale");
    QTest::newRow("C") << QStringLiteral("C");
    QTest::newRow("Russian") << QStringLiteral("ru_RU");
    QTest::newRow("German") << QStringLiteral("de_DE");
    QTest::newRow("Swedish") << QStringLiteral("sv_SE");
    QTest::newRow("English, British") << QStringLiteral("en_GB");
    QTest::newRow("Serbian, Latin") << QStringLiteral("sr_Latn_RS");
}

void TestDesktopCollation::sameOrderAsQtKeys() {
    QFETCH(QString, locale);
    // Enough lines for the keys to be made on two threads and sorted by radix.
    for (unsigned seed = 1; seed <= 3; ++seed) {
        const std::vector<std::string> lines = randomLines(seed, 17000);
        // The views point into lines, which must stay alive and unchanged while they are in use.
        const std::vector<std::string_view> views(lines.begin(), lines.end());
        std::vector<uint32_t> order;
        DesktopCollation(QLocale(locale)).sort(views, order);
        const std::vector<uint32_t> expected = qtOrder(QLocale(locale), views);
        // Indexes are compared, not text, so repeated lines must also come out in their input
        // order. The first difference ends the test and shows both lines.
        for (size_t i = 0; i < order.size(); ++i)
            if (order[i] != expected[i])
                QFAIL(qPrintable(QStringLiteral("seed %1, place %2: %3 where Qt has %4 (hex)")
                                     .arg(seed)
                                     .arg(i)
                                     .arg(hex(views[order[i]]), hex(views[expected[i]]))));
        QCOMPARE(order.size(), expected.size());
    }
}

void TestDesktopCollation::filterSortsByCodePoints_data() {
    QTest::addColumn<bool>("singleByte");
    QTest::newRow("Windows-1251") << true;
    QTest::newRow("UTF-8") << false;
}

// In the C locale the filter sorts the pane's own lines, Windows-1251 ones unconverted: the
// order must still be the one Qt's keys give the lines' UTF-8.
void TestDesktopCollation::filterSortsByCodePoints() {
    QFETCH(bool, singleByte);
    const std::vector<std::string> lines = codePageLines(7, 20000);
    std::string text;
    std::vector<std::string> distinct;
    std::unordered_set<std::string> seen;
    std::vector<std::string_view> distinctUtf8;
    for (const std::string& line : lines) {
        // held is the line in the encoding the filter will be given: the raw byte form for the
        // single-byte row, converted for the UTF-8 row.
        const std::string held = singleByte ? line : core::cp1251::toUtf8(line);
        text += held + "\r\n";
        // Only the first appearance of a line is kept, because the filter's result is checked as
        // one group per distinct line.
        if (seen.insert(held).second) distinct.push_back(held);
    }
    // utf8[k] is the UTF-8 form of distinct[k]. This shared index lets an order worked out on the
    // converted lines pick lines in the held encoding.
    std::vector<std::string> utf8;
    for (const std::string& line : distinct)
        utf8.push_back(singleByte ? core::cp1251::toUtf8(line) : line);
    // The views are taken only once utf8 is complete, since a growing vector can move its strings
    // and leave earlier views dangling.
    distinctUtf8.assign(utf8.begin(), utf8.end());
    const std::vector<uint32_t> expected = qtOrder(QLocale::c(), distinctUtf8);

    core::FilterChoices choices;
    choices.order = core::FilterChoices::Order::Collation;
    core::NoProgress progress;
    DesktopCollation collation(QLocale::c());
    const core::ChosenLines chosen =
        core::chooseLines(text, singleByte ? core::Encoding::SingleByte : core::Encoding::Utf8,
                          false, choices, progress, &collation);
    // The sizes are checked first, as a failed QCOMPARE leaves the function and the loop below
    // indexes both lists up to expected.size().
    QCOMPARE(chosen.groups.size(), expected.size());
    // Here the text is compared, in the held encoding, so kept must have the original bytes and
    // not a converted copy.
    for (size_t i = 0; i < expected.size(); ++i)
        if (chosen.groups[i].kept != distinct[expected[i]])
            QFAIL(qPrintable(QStringLiteral("place %1: %2 where Qt has %3 (hex)")
                                 .arg(i)
                                 .arg(hex(chosen.groups[i].kept), hex(distinct[expected[i]]))));
}

// This supplies main(). The moc include after it is needed because the Q_OBJECT class is defined
// in a source file rather than a header.
QTEST_MAIN(TestDesktopCollation)
#include "tst_desktop_collation.moc"
