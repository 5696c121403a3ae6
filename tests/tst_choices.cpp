// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <QRegularExpression>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"
#include "analysis/filter_command.h"
#include "core/code_page.h"
#include "core/filter_choices.h"
#include "core/line_key.h"
#include "core/plain_text.h"

using core::FilterChoices;
using core::PlainText;
using Keep = FilterChoices::Keep;
using Only = FilterChoices::Only;
using Order = FilterChoices::Order;

// Checks analysis::filterDuplicates under FilterChoices against model(), a second filter written
// with Qt strings and a linear search. A row supplies lines and choices; filter() puts them into
// PlainText panes, runs the real code and turns result and report back into line lists to compare
// with the model's Run. Fixed rows also carry a result written by hand, which checks the model
// itself, while random rows rely on the model alone. The remaining tests compare the path taken
// with choices to the plain one, and core::foldCase to Qt's folding.
Q_DECLARE_METATYPE(FilterChoices)

namespace {

// Orders lines without regard to case, ties by their bytes: enough to see that the filter
// hands its lines over and takes the order back.
bool collatedBefore(const QString& a, const QString& b) {
    const int c = a.compare(b, Qt::CaseInsensitive);
    // Ties fall back on QString's order of UTF-16 units, so "Apple" comes before "apple": A is
    // 0x41 and a is 0x61. Only identical lines remain equal.
    return c != 0 ? c < 0 : a < b;
}

// Fills `order` with indices into `lines` and leaves the lines where they are: for "pear", "Apple"
// it gives 1, 0. The lines are decoded as UTF-8, so the filter has to hand them over in that
// encoding.
struct TestCollation : core::Collation {
    void sort(const std::vector<std::string_view>& lines, std::vector<uint32_t>& order) override {
        order.resize(lines.size());
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            return collatedBefore(QString::fromUtf8(lines[a].data(), qsizetype(lines[a].size())),
                                  QString::fromUtf8(lines[b].data(), qsizetype(lines[b].size())));
        });
    }
};

// Shared by model() and filter(), so the two can be compared line by line. The lines carry no
// breaks.
struct Run {
    QStringList result, report;
};

// The filter under the choices written as plainly as possible, on Qt's own Unicode: what
// counts as the same line is a string made from it, groups are kept in a list.
// A Windows-1251 list sorts by its code-page bytes.
Run model(const QStringList& lines, const FilterChoices& c, bool singleByte = false) {
    const QRegularExpression blanks(QStringLiteral("[ \t]+"));
    // Splits a line at the delimiter and gives the chosen field without its quotes. A quote opens
    // a quoted part only at the start of a field; elsewhere it is an ordinary character. Inside
    // quotes the delimiter is content, so "Smith, J",1 has Smith, J as its first field.
    const auto fieldOf = [&](const QString& line) {
        QStringList fields{QString()};
        bool quoted = false;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const QChar ch = line[i];
            if (quoted) {
                // A doubled quote stands for one, and the extra step over the second keeps it from
                // closing the field: "say ""hi""" reads as say "hi".
                if (ch == u'"' && i + 1 < line.size() && line[i + 1] == u'"')
                    fields.last() += u'"', ++i;
                else if (ch == u'"')
                    quoted = false;
                else
                    fields.last() += ch;
            } else if (ch == QLatin1Char(c.delimiter)) {
                fields << QString();
            } else if (ch == u'"' && fields.last().isEmpty()) {
                quoted = true;
            } else {
                fields.last() += ch;
            }
        }
        // Fields count from 1, and value() gives an empty string past the end, so field 2 of a
        // line without a delimiter is empty.
        return fields.value(c.field - 1);
    };
    // Builds the string that decides whether two lines are the same; the lines themselves are kept
    // as written. The order matters: the field is cut out first, so trimming works on the field's
    // ends and not on the line's.
    const auto keyOf = [&](QString s) {
        if (c.field) s = fieldOf(s);
        if (c.trim) s.remove(QRegularExpression(QStringLiteral("^[ \t]+|[ \t]+$")));
        // A single tab is replaced as well, so "a" TAB "b" equals "a b". A run at either end
        // shrinks to one space but stays, unless trim has removed it.
        if (c.squeezeSpaces) s.replace(blanks, QStringLiteral(" "));
        if (c.nfc) s = s.normalized(QString::NormalizationForm_C);
        if (c.ignoreCase) s = s.toCaseFolded();
        // Folding can leave a string that is no longer in composed form, so it is composed once
        // more.
        if (c.nfc) s = s.normalized(QString::NormalizationForm_C);
        return s;
    };
    // `first` and `last` are the group's first and latest copies as written, and `lastAt` is the
    // latest copy's index among the lines taken, from 0.
    struct Group {
        QString key, first, last;
        int count, lastAt;
    };
    QList<Group> groups;
    int taken = 0, longest = 0;
    for (const QString& line : lines) {
        // A line of only spaces and tabs counts as empty only under trim or squeezeSpaces. The
        // test looks at the whole line, not at the chosen field, and a dropped line enters neither
        // the total nor the longest length.
        if (c.dropEmpty &&
            (line.isEmpty() ||
             ((c.trim || c.squeezeSpaces) &&
              line.count(QLatin1Char(' ')) + line.count(QLatin1Char('\t')) == line.size())))
            continue;
        // Length is counted in code points, so a surrogate pair is one character.
        longest = std::max(longest, int(line.toUcs4().size()));
        const QString key = keyOf(line);
        // The linear search keeps groups in the order their first copies were met, which is the
        // order of the result when nothing else is chosen.
        auto g = std::find_if(groups.begin(), groups.end(),
                              [&](const Group& x) { return x.key == key; });
        if (g == groups.end())
            groups.append({key, line, line, 1, taken});
        else
            ++g->count, g->last = line, g->lastAt = taken;
        ++taken;
    }
    QList<std::pair<QString, int>> kept;
    for (const Group& g : groups) kept.append({c.keep == Keep::Last ? g.last : g.first, g.count});
    // Last copies take their own places. In pear, Apple, plum, apple, pear the group of pear has
    // lastAt 4, so it moves from first to last: Apple, plum, apple, pear.
    if (c.keep == Keep::Last) {
        QList<std::pair<int, std::pair<QString, int>>> places;
        for (qsizetype i = 0; i < groups.size(); ++i) places.append({groups[i].lastAt, kept[i]});
        // No two groups share a lastAt, so the sort needs no rule for ties.
        std::sort(places.begin(), places.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        kept.clear();
        for (const auto& p : places) kept.append(p.second);
    }
    // QString compares UTF-16 units, which agrees with UTF-8 byte order for the characters used in
    // these lists, all below the surrogates. std::string compares bytes as unsigned, so letters
    // above 0x7F follow ASCII.
    if (c.order == Order::Bytes)
        std::stable_sort(kept.begin(), kept.end(), [&](const auto& a, const auto& b) {
            return singleByte ? core::cp1251::fromUtf8(a.first.toStdString()) <
                                    core::cp1251::fromUtf8(b.first.toStdString())
                              : a.first < b.first;
        });
    if (c.order == Order::Collation)
        std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
            return collatedBefore(a.first, b.first);
        });
    Run run;
    // The three totals do not depend on `only`: they cover every line taken and every group.
    run.report << QStringLiteral("Общее количество записей: %1 шт.").arg(taken)
               << QStringLiteral("Максимальная строка: %1 символов").arg(longest)
               << QStringLiteral("Уникальных записей: %1 шт.").arg(groups.size()) << QString()
               << QStringLiteral("Повторы:");
    for (const auto& [line, count] : kept) {
        // For Unique the two sides agree when count is 1; for Repeated the left side is false, so
        // they agree when count is above 1. The report line below is written under any `only`, so
        // repeats left out of the result are still reported.
        if (c.only == Only::All || (c.only == Only::Unique) == (count == 1)) run.result << line;
        if (count > 1) run.report << QStringLiteral("%1 (%2 повт.)").arg(line).arg(count);
    }
    return run;
}

// Text that ends with a break splits into one empty piece too many, which is removed: "a", CR LF,
// "b", CR LF gives a and b. Empty text gives no lines at all. Just one piece goes, so a blank line
// before the final break survives.
QStringList linesOf(const std::string& utf8) {
    QStringList lines = QString::fromUtf8(b(utf8)).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// The filter on panes that hold the list as the window does (UTF-8) or as its own bytes,
// in Windows-1251 when every character of it exists there.
Run filter(const QStringList& lines, const FilterChoices& choices, bool singleByte,
           PlainText::Holding holding) {
    // All three panes have the same holding, so the filter is tried with the text kept as UTF-8
    // and as the list's own bytes.
    PlainText source(holding), result(holding), report(holding);
    std::string text = lines.join(QStringLiteral("\r\n")).toStdString();
    if (singleByte) {
        text = core::cp1251::fromUtf8(text);
        // The encoding is set before setText in both branches, and the text handed over is already
        // in it.
        source.setEncoding(core::Encoding::SingleByte);
    } else {
        source.setEncoding(core::Encoding::Utf8);
    }
    source.setText(text);
    // The panes share the held encoding, as the window's do once the list is in.
    result.setFileEncoding(source.fileEncoding());
    report.setFileEncoding(source.fileEncoding());
    core::NoProgress progress;
    // Passed for every choice, so that an order by collation has something to call.
    TestCollation collation;
    analysis::filterDuplicates(source, result, report, progress, choices, &collation);
    // A Windows-1251 pane gives code-page bytes, which are turned back into UTF-8 so that both
    // kinds of list compare with the same Qt strings.
    const auto utf8 = [&](const PlainText& pane) {
        return singleByte ? core::cp1251::toUtf8(pane.text()) : pane.text();
    };
    return {linesOf(utf8(result)), linesOf(utf8(report))};
}

// Takes a plain function pointer, so the lambdas given to it may not capture. Fields they do not
// set keep their defaults.
FilterChoices with(void (*set)(FilterChoices&)) {
    FilterChoices c;
    set(c);
    return c;
}

}  // namespace

class TestChoices : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data();
    void sameLine_data();
    void sameLine();
    void field_data();
    void field();
    void keepOnlyOrder_data();
    void keepOnlyOrder();
    void defaultIsThePlainFilter();
    void utf16FormsCountAsTheDefault();
    void randomListsAgreeWithModel_data();
    void randomListsAgreeWithModel();
    void foldCase_data();
    void foldCase();

private:
    // Not a slot, so Qt Test does not run it as a test of its own.
    void compareWithModel();
};

// Data of initTestCase is global: each test function runs once for each of these rows, also those
// that do not fetch listBytes. A function with n rows of its own therefore runs 2n times.
void TestChoices::initTestCase_data() {
    QTest::addColumn<bool>("listBytes");
    QTest::newRow("held as UTF-8") << false;
    QTest::newRow("held as the list's bytes") << true;
}

// The filter and the model agree, and both give the result the row expects; a row whose list
// fits Windows-1251 is run on a Windows-1251 list as well.
void TestChoices::compareWithModel() {
    QFETCH_GLOBAL(bool, listBytes);
    QFETCH(QStringList, lines);
    QFETCH(FilterChoices, choices);
    QFETCH(QStringList, expected);
    // The model is held against the hand-written result before the filter is looked at, so a
    // mistake shared by both cannot pass unseen. A failed QCOMPARE leaves only this function,
    // which is enough because its callers do nothing after it.
    const Run want = model(lines, choices);
    QCOMPARE(want.result, expected);
    const auto holding = listBytes ? PlainText::Holding::ListBytes : PlainText::Holding::Utf8;
    const Run got = filter(lines, choices, false, holding);
    QCOMPARE(got.result, want.result);
    QCOMPARE(got.report, want.report);
    // The lines are joined with a line feed, which Windows-1251 has, so only the characters of the
    // lines decide.
    if (core::cp1251::representable(lines.join(u'\n').toStdString())) {
        const Run single = filter(lines, choices, true, holding);
        // The model is asked again instead of using `expected`, because a byte sort gives another
        // order here: Ђ is 0x80, Ё 0xA8, ё 0xB8, ъ 0xFA and я 0xFF, while in Unicode Ё comes first
        // and ё last of the five.
        const Run wantSingle = model(lines, choices, true);
        QCOMPARE(single.result, wantSingle.result);
        QCOMPARE(single.report, wantSingle.report);
    }
}

// `expected` holds the first copy of each group as it was written, spaces and case included; the
// folded or trimmed key must not show up in the result.
void TestChoices::sameLine_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<FilterChoices>("choices");
    QTest::addColumn<QStringList>("expected");
    const FilterChoices noCase = with([](FilterChoices& c) { c.ignoreCase = true; });
    const FilterChoices trim = with([](FilterChoices& c) { c.trim = true; });
    const FilterChoices squeeze = with([](FilterChoices& c) { c.squeezeSpaces = true; });
    const FilterChoices nfc = with([](FilterChoices& c) { c.nfc = true; });
    const FilterChoices drop = with([](FilterChoices& c) { c.dropEmpty = true; });
    const FilterChoices dropTrim = with([](FilterChoices& c) { c.dropEmpty = c.trim = true; });
    const FilterChoices all =
        with([](FilterChoices& c) { c.ignoreCase = c.trim = c.squeezeSpaces = c.nfc = true; });
    QTest::newRow("case: Latin") << QStringList{"Apple", "apple", "APPLE", "pear"} << noCase
                                 << QStringList{"Apple", "pear"};
    // Ё folds to ё but not to е, so Ежик stays a group of its own.
    QTest::newRow("case: Cyrillic with Ё")
        << QStringList{"Ёжик", "ёжик", "ЁЖИК", "Ежик", "Жук", "жук"} << noCase
        << QStringList{"Ёжик", "Ежик", "Жук"};
    // Capital sigma and both small forms fold to one letter, so three spellings of the first word
    // make one group.
    QTest::newRow("case: Greek, final sigma")
        << QStringList{"ΟΔΟΣ", "οδος", "οδοσ", "Ωμέγα", "ωμέγα"} << noCase
        << QStringList{"ΟΔΟΣ", "Ωμέγα"};
    QTest::newRow("case: beyond the first scripts")
        << QStringList{"ǅ", "ǆ", "Ꭰ", "ꭰ", "ẞ", "ß", "K", "k"} << noCase
        << QStringList{"ǅ", "Ꭰ", "ẞ", "K"};
    QTest::newRow("case: not without the choice")
        << QStringList{"Apple", "apple"} << FilterChoices() << QStringList{"Apple", "apple"};
    // The first address keeps its trailing space because lines are saved as written. "a  b" and "a
    // b" stay apart, since trim leaves inner spaces alone.
    QTest::newRow("trim: spaces and tabs at the ends")
        << QStringList{"anna@example.com ", "anna@example.com", "\t anna@example.com", "a  b",
                       "a b"}
        << trim << QStringList{"anna@example.com ", "a  b", "a b"};
    QTest::newRow("trim: blank lines are one empty line")
        << QStringList{"", "  ", "\t", "x"} << trim << QStringList{"", "x"};
    // The first three lines share the key "a b". The other two keep one space at the front or at
    // the end, and so are groups of their own.
    QTest::newRow("squeeze: runs count as one space")
        << QStringList{"a  b", "a\tb", "a b", " a b", "a b "} << squeeze
        << QStringList{"a  b", " a b", "a b "};
    // U+1100 with U+1161 composes to U+AC00, and the two marks on q are put into one fixed order,
    // so each pair makes one group. Plain "cafe" has no accent and stays separate.
    QTest::newRow("nfc: composed and decomposed")
        << QStringList{"caf\u00E9",    "cafe\u0301",    "cafe",         "\uAC00",
                       "\u1100\u1161", "q\u0323\u0307", "q\u0307\u0323"}
        << nfc << QStringList{"caf\u00E9", "cafe", "\uAC00", "q\u0323\u0307"};
    // The line with one space stays, because neither trim nor squeezeSpaces is on.
    QTest::newRow("drop empty: empty lines only")
        << QStringList{"", "a", "", " ", "a"} << drop << QStringList{"a", " "};
    QTest::newRow("drop empty with trim: blank lines too")
        << QStringList{"", "a", " ", "\t", "a "} << dropTrim << QStringList{"a"};
    // The first two lines both become "café noir" with a composed é. The third lacks the accent,
    // which no choice here removes.
    QTest::newRow("all of them at once")
        << QStringList{"  Caf\u00E9  Noir", "CAFE\u0301 NOIR\t", "cafe noir"} << all
        << QStringList{"  Caf\u00E9  Noir", "cafe noir"};
}

void TestChoices::sameLine() {
    compareWithModel();
}

void TestChoices::field_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<FilterChoices>("choices");
    QTest::addColumn<QStringList>("expected");
    const auto field = [](int n, char d) {
        FilterChoices c;
        c.field = n;
        c.delimiter = d;
        return c;
    };
    QTest::newRow("comma, second field")
        << QStringList{"1,anna@x.com,Anna", "2,bob@x.com,Bob", "3,anna@x.com,A."} << field(2, ',')
        << QStringList{"1,anna@x.com,Anna", "2,bob@x.com,Bob"};
    // The keys are Smith, J; Smith; Smith, J; Smith; say "hi"; say "hi". In the last line the
    // quotes do not start the field, so they are plain characters and match the doubled ones of
    // the line above.
    QTest::newRow("quotes honoured")
        << QStringList{"\"Smith, J\",1",       "Smith,2",     "\"Smith, J\",3", "\"Smith\",4",
                       "\"say \"\"hi\"\"\",5", "say \"hi\",6"}
        << field(1, ',') << QStringList{"\"Smith, J\",1", "Smith,2", "\"say \"\"hi\"\"\",5"};
    // The keys are b, empty, empty and b: a field that is missing and one that is present but
    // empty count as the same.
    QTest::newRow("semicolon, missing field is empty")
        << QStringList{"a;b", "c", "d;", "e;b"} << field(2, ';') << QStringList{"a;b", "c"};
    QTest::newRow("tab, first field")
        << QStringList{"k\t1", "k\t2", "K\t3"} << field(1, '\t') << QStringList{"k\t1", "K\t3"};
    // The field is cut out first, then trimmed and folded: " Anna" and "anna " both become anna,
    // whatever stands in the other fields.
    FilterChoices lastNoCase = field(3, '|');
    lastNoCase.ignoreCase = lastNoCase.trim = true;
    QTest::newRow("pipe, with case and trim") << QStringList{"1|x| Anna", "2|y|anna ", "3|z|Bob"}
                                              << lastNoCase << QStringList{"1|x| Anna", "3|z|Bob"};
}

void TestChoices::field() {
    compareWithModel();
}

void TestChoices::keepOnlyOrder_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<FilterChoices>("choices");
    QTest::addColumn<QStringList>("expected");
    // pear occurs twice, Apple and apple are one group only when case is ignored, and the rest
    // occur once. The rows below differ only in how they pick and order these groups.
    const QStringList list{"pear", "Apple", "plum", "apple", "pear", "яблоко", "Груша"};
    const auto make = [](Keep keep, Only only, Order order, bool noCase) {
        FilterChoices c;
        c.keep = keep, c.only = only, c.order = order, c.ignoreCase = noCase;
        return c;
    };
    QTest::newRow("keep last: where the last copy stood")
        << list << make(Keep::Last, Only::All, Order::AsMet, false)
        << QStringList{"Apple", "plum", "apple", "pear", "яблоко", "Груша"};
    // The last copies stand at plum 2, apple 3 and pear 4, counting from 0, so plum comes first
    // and the group of Apple shows its later spelling.
    QTest::newRow("keep last names the group by its last copy")
        << list << make(Keep::Last, Only::All, Order::AsMet, true)
        << QStringList{"plum", "apple", "pear", "яблоко", "Груша"};
    QTest::newRow("only unique") << list << make(Keep::First, Only::Unique, Order::AsMet, false)
                                 << QStringList{"Apple", "plum", "apple", "яблоко", "Груша"};
    // Both groups have two copies. The result shows the first spelling, Apple, since the first
    // copy is kept.
    QTest::newRow("only repeated, case ignored")
        << list << make(Keep::First, Only::Repeated, Order::AsMet, true)
        << QStringList{"pear", "Apple"};
    QTest::newRow("only repeated, none")
        << QStringList{"a", "b"} << make(Keep::First, Only::Repeated, Order::AsMet, false)
        << QStringList{};
    QTest::newRow("sort bytes") << list << make(Keep::First, Only::All, Order::Bytes, false)
                                << QStringList{"Apple", "apple", "pear", "plum", "Груша", "яблоко"};
    // As a UTF-8 list; as a Windows-1251 one the order is Ђ Ё ё ъ я, by code-page bytes.
    QTest::newRow("sort bytes, Windows-1251 order")
        << QStringList{"ё", "я", "Ё", "ъ", "Ђ"} << make(Keep::First, Only::All, Order::Bytes, false)
        << QStringList{"Ё", "Ђ", "ъ", "я", "ё"};
    // Sorting comes after the last copies are chosen, so apple is what gets sorted and shown, not
    // Apple.
    QTest::newRow("sort collation, last copies")
        << list << make(Keep::Last, Only::All, Order::Collation, true)
        << QStringList{"apple", "pear", "plum", "Груша", "яблоко"};
    // pear is left out as repeated. Apple and apple are separate groups here, and the collation's
    // tie rule puts Apple first.
    QTest::newRow("sort collation, unique only")
        << list << make(Keep::First, Only::Unique, Order::Collation, false)
        << QStringList{"Apple", "apple", "plum", "Груша", "яблоко"};
}

void TestChoices::keepOnlyOrder() {
    compareWithModel();
}

// The choices' path, forced on with choices that change nothing, gives the plain filter's
// bytes: result, report and file encoding.
void TestChoices::defaultIsThePlainFilter() {
    QFETCH_GLOBAL(bool, listBytes);
    const auto holding = listBytes ? PlainText::Holding::ListBytes : PlainText::Holding::Utf8;
    for (const bool singleByte : {false, true}) {
        PlainText source(holding), r1(holding), i1(holding), r2(holding), i2(holding);
        source.setEncoding(singleByte ? core::Encoding::SingleByte : core::Encoding::Utf8);
        source.setText(singleByte ? cp("Да\r\nда\r\n\r\nДа\r\nx\r\n\r\n")
                                  : "Да\r\nда\r\n\r\nДа\r\nx\r\n\r\n");
        // The result panes take the source's file encoding before the filter runs, as filter()
        // does for its own panes.
        for (PlainText* pane : {&r1, &i1, &r2, &i2}) pane->setFileEncoding(source.fileEncoding());
        core::NoProgress progress;
        analysis::filterDuplicates(source, r1, i1, progress);
        FilterChoices noOp;
        // The delimiter 0x01 occurs in none of these lines and no line starts with a quote, so the
        // first field is the whole line and the groups stay as they are.
        noOp.field = 1;
        noOp.delimiter = '\x01';
        analysis::filterDuplicates(source, r2, i2, progress, noOp);
        QCOMPARE(b(r2.bytes()), b(r1.bytes()));
        QCOMPARE(b(i2.bytes()), b(i1.bytes()));
        QCOMPARE(r2.fileEncoding(), r1.fileEncoding());
    }
}

// A lone surrogate of a UTF-16 list is one character, under any choice as without one.
void TestChoices::utf16FormsCountAsTheDefault() {
    PlainText source, r1, i1, r2, i2;
    // The 12 bytes are six little-endian units: a, b, CR, LF, the lone surrogate 0xD800 stored as
    // 00 D8, and CR. The length is given because the text is full of NULs.
    const std::string units("a\0b\0\r\0\n\0\0\xD8\r\0\n\0", 12);
    const std::unique_ptr<core::TextLoad> load = source.load(core::FileEncoding::Utf16Le);
    // All the units are measured before they are added, and the load is finished before the
    // source's file encoding is read below.
    load->measure(units);
    load->add(units);
    load->finish();
    for (PlainText* pane : {&r1, &i1, &r2, &i2}) pane->setFileEncoding(source.fileEncoding());
    core::NoProgress progress;
    analysis::filterDuplicates(source, r1, i1, progress);
    analysis::filterDuplicates(source, r2, i2, progress,
                               with([](FilterChoices& c) { c.ignoreCase = true; }));
    // The longest line is "ab" with 2 characters. A surrogate counted by the three bytes it would
    // take in UTF-8 style would make this 3.
    QVERIFY(i1.bytes().find("Максимальная строка: 2 символов") != std::string_view::npos);
    QCOMPARE(b(i2.bytes()), b(i1.bytes()));
}

// Long lists of lines made of few pieces, so that many count as the same under the choices:
// the filter keys lines ahead of the one it counts, and that must not mix them up.
void TestChoices::randomListsAgreeWithModel_data() {
    QTest::addColumn<FilterChoices>("choices");
    QTest::addColumn<bool>("singleByte");
    QTest::addColumn<int>("lineCount");
    // Each call adds two rows, one for a UTF-8 list and one for a Windows-1251 list: seven calls
    // make 14 rows.
    const auto row = [](const char* name, void (*set)(FilterChoices&), int lineCount = 3000) {
        for (const bool singleByte : {false, true})
            QTest::addRow("%s%s", name, singleByte ? ", Windows-1251" : "")
                << with(set) << singleByte << lineCount;
    };
    row("case and trim", [](FilterChoices& c) { c.ignoreCase = c.trim = true; });
    row("squeezed, last copies", [](FilterChoices& c) {
        c.squeezeSpaces = true;
        c.keep = Keep::Last;
    });
    row("quoted second field, case", [](FilterChoices& c) {
        c.field = 2;
        c.ignoreCase = true;
    });
    row("composed forms, repeated only, sorted", [](FilterChoices& c) {
        c.nfc = true;
        c.only = Only::Repeated;
        c.order = Order::Bytes;
    });
    row("unique only, empty dropped", [](FilterChoices& c) {
        c.only = Only::Unique;
        c.dropEmpty = true;
    });
    // Enough distinct lines for the byte sort, and the order of last copies, to go by radix.
    row(
        "last copies, many lines", [](FilterChoices& c) { c.keep = Keep::Last; }, 12000);
    row(
        "sorted, many lines", [](FilterChoices& c) { c.order = Order::Bytes; }, 12000);
}

void TestChoices::randomListsAgreeWithModel() {
    QFETCH_GLOBAL(bool, listBytes);
    QFETCH(FilterChoices, choices);
    QFETCH(bool, singleByte);
    QFETCH(int, lineCount);
    // The Windows-1251 set holds only characters that code page has, as filter() converts the
    // text. The other set mixes composed and decomposed forms, loose marks and two sigmas, so that
    // lines written differently can share a key.
    const QStringList pieces =
        singleByte ? QStringList{"a", "A", "ё", "Ё", " ", "\t", ",", "\"", "жук", "Жук", "x,y"}
                   : QStringList{"a",      "A",      "ё",      "Ё",       " ",           "\t",
                                 ",",      "\"",     "\u00E9", "e\u0301", "\u03A3",      "\u03C2",
                                 "\u0307", "\u0323", "\u1E0A", "\uAC00",  "\u1100\u1161"};
    // The fixed seed makes the same lists on every run, so a failure can be repeated.
    std::mt19937 random(12345);
    QStringList lines;
    for (int i = 0; i < lineCount; ++i) {
        QString line;
        // A line has 0 to 4 pieces in the lists of 3000 and 0 to 8 in the longer ones, where more
        // lines are then distinct. About one short line in five, some 600 of 3000, is empty.
        for (int n = int(random() % (lineCount > 3000 ? 9 : 5)); n > 0; --n)
            line += pieces[int(random() % pieces.size())];
        lines << line;
    }
    const auto holding = listBytes ? PlainText::Holding::ListBytes : PlainText::Holding::Utf8;
    const Run got = filter(lines, choices, singleByte, holding);
    // No hand-written result exists for these rows; the model is the only reference. It is told of
    // the single-byte list because that changes the byte order.
    const Run want = model(lines, choices, singleByte);
    QCOMPARE(got.result, want.result);
    QCOMPARE(got.report, want.report);
}

// Every letter of Windows-1251 folds as Unicode says, so a Windows-1251 list held as its own
// bytes and one held as UTF-8 group alike.
void TestChoices::foldCase_data() {
    QTest::addColumn<int>("byte");
    // Only the upper half is listed, 128 rows, as the lower half is ASCII.
    for (int byte = 0x80; byte < 0x100; ++byte) QTest::addRow("0x%02X", byte) << byte;
}

void TestChoices::foldCase() {
    QFETCH(int, byte);
    const char32_t c = core::cp1251::toUnicode(uint8_t(byte));
    // Qt's folding is the reference. core::foldCase gives one character for one, so the folded
    // string has to be a single character too.
    const QString folded = QString::fromUcs4(&c, 1).toCaseFolded();
    QCOMPARE(QString::fromUcs4(std::u32string(1, core::foldCase(c)).data(), 1), folded);
}

// No application object is created, so nothing in these tests may depend on one.
QTEST_APPLESS_MAIN(TestChoices)
#include "tst_choices.moc"
