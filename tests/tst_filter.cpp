// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "code_page.h"
#include "filter_command.h"
#include "filter_core.h"
#include "memo.h"
#include "status_bar.h"
#include "panel_roles.h"
#include "test_support.h"

using analysis::DistinctLines;
using analysis::Encoding;

namespace {

// Report lines written as UTF-8, as the pane holds them in Windows-1251 with CR LF.
QByteArray reportText(const QStringList& lines) {
    std::string out;
    for (const QString& line : lines) out += cp1251::fromUtf8(line.toStdString()) + "\r\n";
    return b(out);
}

// Everything a run of the command touches, with the progress panel's lengths as they change.
struct Panes {
    TMemo source, result, report;
    TStatusBar bar;
    QList<int> progress;

    Panes() {
        for (int i = 0; i < 6; ++i) bar.addPanel("", 50);
        QObject::connect(&bar, &TStatusBar::panelTextChanged, &bar, [this](int index) {
            if (index == ProgressPanel) progress << int(bar.panel(ProgressPanel).Text().size());
        });
    }
    void filter() {
        progress.clear();
        analysis::filterDuplicates(source, result, report, bar);
    }
};

// The filter as plainly as it can be written, through the pane and panel operations only:
// every comparison reads both lines afresh. Lines are read whole.
void plainFilter(TMemo& source, TMemo& result, TMemo& report, TStatusBar& bar) {
    const std::string mark = "\x7F";
    TStatusPanel& progress = bar.panel(ProgressPanel);

    result.Lines->clear();
    report.Lines->clear();
    int longest = 0;
    progress.SetText("");
    bar.repaintNow();
    report.Lines->add(cp("Общее количество записей: ") + std::to_string(source.Lines->Count()) +
                      cp(" шт."));

    const int n = source.Lines->Count();
    for (int i = 0; i < n; ++i) {
        bool unique = true;
        progress.SetText(progress.Text() + mark);
        bar.repaintNow();
        if (int(source.Lines->strings(i).size()) > longest)
            longest = int(source.Lines->strings(i).size());
        const int r = result.Lines->Count();
        for (int j = 0; j < r; ++j)
            if (result.Lines->strings(j) == source.Lines->strings(i)) unique = false;
        if (unique) result.Lines->add(source.Lines->strings(i));
    }

    report.Lines->add(cp("Максимальная строка: ") + std::to_string(longest) + cp(" символов"));
    report.Lines->add(cp("Уникальных записей: ") + std::to_string(result.Lines->Count()) +
                      cp(" шт."));
    report.Lines->add("");
    report.Lines->add(cp("Повторы:"));

    const int u = result.Lines->Count();
    for (int i = 0; i < u; ++i) {
        int count = 0;
        progress.SetText(progress.Text() + mark);
        bar.repaintNow();
        const int m = source.Lines->Count();
        for (int j = 0; j < m; ++j)
            if (result.Lines->strings(i) == source.Lines->strings(j)) ++count;
        if (count > 1)
            report.Lines->add(result.Lines->strings(i) + " (" + std::to_string(count) +
                              cp(" повт.)"));
    }
    progress.SetText("");
}

// 1, 2, ..., marks, then the emptied panel; nothing at all when there was nothing to mark.
QList<int> progressOf(int marks) {
    QList<int> out;
    for (int i = 1; i <= marks; ++i) out << i;
    if (marks) out << 0;
    return out;
}

}  // namespace

class TestFilter : public QObject {
    Q_OBJECT

private slots:
    void splitLines_data();
    void splitLines();
    void distinctLines();
    void distinctLinesAgreeWithMap();
    void longestCountsCharacters_data();
    void longestCountsCharacters();
    void scanLineFindsEndAndHash();
    void addAllAgreesWithAdd();
    void sizedFromSample_data();
    void sizedFromSample();
    void linesStayAfterFinishAdding();

    void workedExample();
    void reportIsWindows1251();
    void reportOfUtf8List();
    void filterUtf8_data();
    void filterUtf8();
    void encodingGoesToResultAndReport();
    void filter_data();
    void filter();
    void secondRunReplacesFirst();
    void linesComparedAsShown();
    void agreesWithPlainFilter();
};

void TestFilter::splitLines_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArrayList>("lines");

    const QByteArray E;
    QTest::newRow("empty") << E << QByteArrayList{};
    QTest::newRow("a") << QByteArray("a") << QByteArrayList{"a"};
    QTest::newRow("a CRLF") << QByteArray("a\r\n") << QByteArrayList{"a"};
    QTest::newRow("a CRLF CRLF") << QByteArray("a\r\n\r\n") << QByteArrayList{"a", E};
    QTest::newRow("CRLF") << QByteArray("\r\n") << QByteArrayList{E};
    QTest::newRow("CRLF a") << QByteArray("\r\na") << QByteArrayList{E, "a"};
    QTest::newRow("lone CR") << QByteArray("a\rb") << QByteArrayList{"a", "b"};
    QTest::newRow("lone LF") << QByteArray("a\nb") << QByteArrayList{"a", "b"};
    QTest::newRow("final lone CR") << QByteArray("a\r") << QByteArrayList{"a"};
    QTest::newRow("final lone LF") << QByteArray("a\n") << QByteArrayList{"a"};
    QTest::newRow("LF CR") << QByteArray("a\n\rb") << QByteArrayList{"a", E, "b"};
    QTest::newRow("CR CRLF") << QByteArray("a\r\r\nb") << QByteArrayList{"a", E, "b"};
    QTest::newRow("only breaks") << QByteArray("\r\r\n\n") << QByteArrayList{E, E, E};
    QTest::newRow("spaces kept") << QByteArray(" a \r\n\t") << QByteArrayList{" a ", "\t"};
}

void TestFilter::splitLines() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArrayList, lines);

    const std::string t = s(text);
    QByteArrayList got;
    for (std::string_view line : analysis::splitLines(t)) got << b(line);
    QCOMPARE(got, lines);
}

void TestFilter::distinctLines() {
    const std::vector<std::string> input{"apple", "pear", "apple", "Apple", "",    "pear",
                                         "apple", "",     "pear ", "plum",  "pear"};
    DistinctLines d(Encoding::SingleByte);
    QByteArrayList firstSeen;
    for (const std::string& line : input)
        if (d.add(line)) firstSeen << b(line);

    QCOMPARE(firstSeen, (QByteArrayList{"apple", "pear", "Apple", "", "pear ", "plum"}));
    QCOMPARE(d.size(), size_t(6));
    const uint32_t counts[] = {3, 3, 1, 2, 1, 1};
    for (size_t i = 0; i < d.size(); ++i) {
        QCOMPARE(b(d.line(i)), firstSeen[qsizetype(i)]);
        QCOMPARE(d.count(i), counts[i]);
    }
    QCOMPARE(d.longest(), 5);
}

void TestFilter::distinctLinesAgreeWithMap() {
    // Enough lines to make the table grow many times, with short lines that share prefixes.
    std::mt19937 rng(7);
    std::vector<std::string> input;
    for (int i = 0; i < 50000; ++i) {
        std::string line(rng() % 6, ' ');
        for (char& c : line) c = "ab\xE0\x98 "[rng() % 5];
        input.push_back(line);
    }
    for (int i = 0; i < 20000; ++i) input.push_back("n" + std::to_string(rng() % 30000));

    DistinctLines d(Encoding::SingleByte, 16);
    std::map<std::string, uint32_t> counts;
    std::vector<std::string> order;
    for (const std::string& line : input) {
        const bool fresh = !counts.count(line);
        QCOMPARE(d.add(line), fresh);
        if (fresh) order.push_back(line);
        ++counts[line];
    }
    QCOMPARE(d.size(), order.size());
    for (size_t i = 0; i < d.size(); ++i) {
        QCOMPARE(b(d.line(i)), b(order[i]));
        QCOMPARE(d.count(i), counts[order[i]]);
    }
}

void TestFilter::longestCountsCharacters_data() {
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<int>("utf8");
    QTest::addColumn<int>("singleByte");

    QTest::newRow("none") << QByteArrayList{} << 0 << 0;
    QTest::newRow("empty line") << QByteArrayList{""} << 0 << 0;
    QTest::newRow("ascii") << QByteArrayList{"ab", "abcde", "abc"} << 5 << 5;
    // Six Cyrillic letters are twelve UTF-8 bytes; the ASCII line is the longer in bytes only.
    QTest::newRow("cyrillic") << QByteArrayList{"Привет", "abcdefghij"} << 10 << 12;
    QTest::newRow("three-byte") << QByteArrayList{"€€€€", "abcdef"} << 6 << 12;
    // Long enough to be counted in blocks, and beyond what one block counter can hold.
    QTest::newRow("long cyrillic")
        << QByteArrayList{QByteArray("Ж").repeated(5000), QByteArray("x").repeated(6000)} << 6000
        << 10000;
    QTest::newRow("long mixed") << QByteArrayList{QByteArray("aЖ€").repeated(1500) + "b"} << 4501
                                << 9001;
}

void TestFilter::longestCountsCharacters() {
    QFETCH(QByteArrayList, lines);
    QFETCH(int, utf8);
    QFETCH(int, singleByte);

    DistinctLines u(Encoding::Utf8), sb(Encoding::SingleByte);
    for (const QByteArray& line : lines) {
        u.add(std::string_view(line.constData(), size_t(line.size())));
        sb.add(std::string_view(line.constData(), size_t(line.size())));
    }
    QCOMPARE(u.longest(), utf8);
    QCOMPARE(sb.longest(), singleByte);
}

void TestFilter::scanLineFindsEndAndHash() {
    // Every length around the 16-byte blocks, at every place before the end of the text (the
    // last bytes are read one by one), with every kind of break and none.
    std::mt19937 rng(11);
    for (size_t length = 0; length <= 70; ++length) {
        std::string line(length, ' ');
        for (char& c : line) c = char("ab \xD0\x96\xE2\x82\xAC,"[rng() % 8]);
        const uint64_t want = analysis::hashBytes(line);
        for (const char* brk : {"", "\r", "\n", "\r\n"})
            for (size_t pad = 0; pad <= 17; ++pad) {
                const std::string text = std::string(pad, 'p') + "\n" + line + brk + "tail";
                const std::string_view rest(text.data() + pad + 1, text.size() - pad - 1);
                // The text ends right after the line, after its break, or much later.
                std::vector<size_t> cuts{length};
                if (*brk) cuts.insert(cuts.end(), {length + std::strlen(brk), rest.size()});
                for (size_t cut : cuts) {
                    uint64_t hash = 0;
                    const char* end = analysis::scanLine(rest.data(), rest.data() + cut, hash);
                    QCOMPARE(size_t(end - rest.data()), length);
                    QCOMPARE(hash, want);
                }
            }
    }
}

void TestFilter::addAllAgreesWithAdd() {
    std::mt19937 rng(5);
    const char* breaks[] = {"\r\n", "\n", "\r"};
    for (int run = 0; run < 50; ++run) {
        std::vector<std::string> pool;
        for (int i = 0; i < 20; ++i) {
            std::string line(rng() % 40, ' ');
            for (char& c : line) c = char("aZ \xD0\x96"[rng() % 5]);
            pool.push_back(line);
        }
        std::string text;
        const int lines = int(rng() % 3000);
        for (int i = 0; i < lines; ++i) {
            text += pool[rng() % pool.size()];
            if (i + 1 < lines || rng() % 2) text += breaks[rng() % 3];
        }

        DistinctLines one(Encoding::Utf8), all(Encoding::Utf8, size_t(lines));
        size_t taken = 0, done = 0;
        analysis::forEachLine(text, [&](std::string_view line) {
            one.add(line);
            ++taken;
        });
        all.addAll(text, [&] { ++done; });
        QCOMPARE(done, taken);
        QCOMPARE(all.size(), one.size());
        QCOMPARE(all.longest(), one.longest());
        for (size_t i = 0; i < one.size(); ++i) {
            QCOMPARE(all.line(i).data(), one.line(i).data());
            QCOMPARE(all.line(i).size(), one.line(i).size());
            QCOMPARE(all.count(i), one.count(i));
        }
    }
}

void TestFilter::sizedFromSample_data() {
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("firstValues");
    QTest::addColumn<int>("laterValues");

    // The first lines of a big list guess how many distinct lines it holds; a wrong guess
    // must cost room or time only, never a line or a count.
    QTest::newRow("all distinct") << 100000 << 0 << 0;
    QTest::newRow("few values") << 100000 << 7 << 7;
    QTest::newRow("few values, then all distinct") << 150000 << 3 << 0;
    QTest::newRow("all distinct, then few values") << 150000 << 0 << 5;
    QTest::newRow("many values") << 120000 << 40000 << 40000;
}

void TestFilter::sizedFromSample() {
    QFETCH(int, lines);
    QFETCH(int, firstValues);
    QFETCH(int, laterValues);

    std::mt19937 rng(3);
    std::string text;
    for (int i = 0; i < lines; ++i) {
        const int values = i < lines / 2 ? firstValues : laterValues;
        text += "v" + std::to_string(values ? int(rng() % unsigned(values)) : i) + "\r\n";
    }
    DistinctLines d(Encoding::Utf8, size_t(lines));
    d.addAll(text, [] {});
    std::map<std::string_view, uint32_t> counts;
    std::vector<std::string_view> order;
    analysis::forEachLine(text, [&](std::string_view line) {
        if (counts[line]++ == 0) order.push_back(line);
    });
    QCOMPARE(d.size(), order.size());
    for (size_t i = 0; i < d.size(); ++i) {
        QCOMPARE(d.line(i), order[i]);
        QCOMPARE(d.count(i), counts[order[i]]);
    }
}

void TestFilter::linesStayAfterFinishAdding() {
    const std::string text = "a\r\nb\r\na\r\nc\r\n";
    DistinctLines d(Encoding::Utf8, 4);
    d.addAll(text, [] {});
    d.finishAdding();
    QCOMPARE(d.size(), size_t(3));
    QCOMPARE(b(d.line(0)), QByteArray("a"));
    QCOMPARE(d.count(0), 2u);
    QCOMPARE(b(d.line(2)), QByteArray("c"));

    // Adding again builds the lookup anew from the lines kept.
    QCOMPARE(d.add(std::string_view(text).substr(3, 1)), false);
    QCOMPARE(d.add("d"), true);
    QCOMPARE(d.count(1), 2u);
    QCOMPARE(d.size(), size_t(4));
}

void TestFilter::workedExample() {
    Panes p;
    p.source.Lines->SetText("apple\r\npear\r\napple\r\nApple\r\npear\r\napple\r\nplum");
    p.filter();

    QCOMPARE(b(p.result.Lines->Text()), QByteArray("apple\r\npear\r\nApple\r\nplum\r\n"));
    QCOMPARE(b(p.report.Lines->Text()), reportText({
                                            "Общее количество записей: 7 шт.",
                                            "Максимальная строка: 5 символов",
                                            "Уникальных записей: 4 шт.",
                                            "",
                                            "Повторы:",
                                            "apple (3 повт.)",
                                            "pear (2 повт.)",
                                        }));
    QCOMPARE(p.progress, progressOf(7 + 4));
    QCOMPARE(b(p.bar.panel(ProgressPanel).Text()), QByteArray());
}

void TestFilter::reportIsWindows1251() {
    Panes p;
    p.source.Lines->SetText("\xC4\xE0\r\n\xE4\xE0\r\n\xC4\xE0\r\n");  // Да, да, Да
    p.filter();
    QCOMPARE(b(p.report.Lines->Text()),
             QByteArray("\xCE\xE1\xF9\xE5\xE5 \xEA\xEE\xEB\xE8\xF7\xE5\xF1\xF2\xE2\xEE "
                        "\xE7\xE0\xEF\xE8\xF1\xE5\xE9: 3 \xF8\xF2.\r\n"
                        "\xCC\xE0\xEA\xF1\xE8\xEC\xE0\xEB\xFC\xED\xE0\xFF \xF1\xF2\xF0\xEE\xEA"
                        "\xE0: 2 \xF1\xE8\xEC\xE2\xEE\xEB\xEE\xE2\r\n"
                        "\xD3\xED\xE8\xEA\xE0\xEB\xFC\xED\xFB\xF5 \xE7\xE0\xEF\xE8\xF1\xE5\xE9: 2 "
                        "\xF8\xF2.\r\n"
                        "\r\n"
                        "\xCF\xEE\xE2\xF2\xEE\xF0\xFB:\r\n"
                        "\xC4\xE0 (2 \xEF\xEE\xE2\xF2.)\r\n"));
    QCOMPARE(b(p.result.Lines->Text()), QByteArray("\xC4\xE0\r\n\xE4\xE0\r\n"));
}

void TestFilter::reportOfUtf8List() {
    // A UTF-8 list gets its report in UTF-8, lengths in characters.
    Panes p;
    p.source.setEncoding(Encoding::Utf8);
    p.source.Lines->SetText("яблоко\nгруша\nяблоко\nЯблоко\nёж,ёж\n");
    p.filter();
    QCOMPARE(
        b(p.report.Lines->Text()),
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
    QCOMPARE(b(p.result.Lines->Text()), QByteArray("яблоко\r\nгруша\r\nЯблоко\r\nёж,ёж\r\n"));
}

void TestFilter::filterUtf8_data() {
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<QStringList>("report");

    QTest::newRow("accents, composed and not, are different lines")
        << QByteArray("café\ncafe\xCC\x81\ncafé\nCafé")
        << QByteArray("café\r\ncafe\xCC\x81\r\nCafé\r\n")
        << QStringList{"Общее количество записей: 4 шт.",
                       "Максимальная строка: 5 символов",
                       "Уникальных записей: 3 шт.",
                       "",
                       "Повторы:",
                       "café (2 повт.)"};
    QTest::newRow("CJK counts characters")
        << QByteArray("漢字漢字\nabc\n漢字漢字") << QByteArray("漢字漢字\r\nabc\r\n")
        << QStringList{"Общее количество записей: 3 шт.",
                       "Максимальная строка: 4 символов",
                       "Уникальных записей: 2 шт.",
                       "",
                       "Повторы:",
                       "漢字漢字 (2 повт.)"};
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
    p.source.setEncoding(Encoding::Utf8);
    p.source.Lines->SetText(s(source));
    p.filter();
    QCOMPARE(b(p.result.Lines->Text()), result);
    QCOMPARE(QString::fromUtf8(b(p.report.Lines->Text())), report.join("\r\n") + "\r\n");
    QCOMPARE(p.progress, progressOf(p.source.Lines->Count() + p.result.Lines->Count()));
}

void TestFilter::encodingGoesToResultAndReport() {
    Panes p;
    p.source.setEncoding(Encoding::Utf8, true);
    p.source.Lines->SetText("x\r\n");
    p.filter();
    for (TMemo* pane : {&p.result, &p.report}) {
        QCOMPARE(pane->encoding(), Encoding::Utf8);
        QVERIFY(pane->byteOrderMark());
    }
    p.source.setEncoding(Encoding::SingleByte);
    p.filter();
    for (TMemo* pane : {&p.result, &p.report}) {
        QCOMPARE(pane->encoding(), Encoding::SingleByte);
        QVERIFY(!pane->byteOrderMark());
    }
    QCOMPARE(b(p.report.Lines->Text()).left(3), b(cp("Общ")));
}

void TestFilter::filter_data() {
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<QStringList>("report");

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
    p.source.Lines->SetText(s(source));
    const std::string sourceText = p.source.Lines->Text();
    for (int i = 1; i < 5; ++i) p.bar.panel(i).SetText(std::to_string(i));
    // Leftovers that the run must replace.
    p.result.Lines->SetText("old result");
    p.report.Lines->SetText("old report\r\n");

    p.filter();
    QCOMPARE(b(p.result.Lines->Text()), result);
    QCOMPARE(b(p.report.Lines->Text()), reportText(report));

    const int n = p.source.Lines->Count(), u = p.result.Lines->Count();
    QCOMPARE(p.progress, progressOf(n + u));
    QCOMPARE(b(p.source.Lines->Text()), b(sourceText));
    for (int i = 1; i < 5; ++i) QCOMPARE(b(p.bar.panel(i).Text()), b(std::to_string(i)));
}

void TestFilter::secondRunReplacesFirst() {
    Panes p;
    p.source.Lines->SetText("a\r\nb\r\na\r\n");
    p.filter();
    const QByteArray result = b(p.result.Lines->Text());
    const QByteArray report = b(p.report.Lines->Text());
    QCOMPARE(p.progress, progressOf(3 + 2));

    p.filter();
    QCOMPARE(b(p.result.Lines->Text()), result);
    QCOMPARE(b(p.report.Lines->Text()), report);
    QCOMPARE(p.progress, progressOf(3 + 2));

    // Marks left behind by a run that did not finish are cleared first.
    p.bar.panel(ProgressPanel).SetText("\x7F\x7F\x7F");
    p.filter();
    QCOMPARE(p.progress, QList<int>{0} + progressOf(3 + 2));
}

void TestFilter::linesComparedAsShown() {
    // Typed characters the code page lacks all read back as "?", so these lines are equal.
    Panes p;
    for (const QString& line : {QString::fromUtf8("x漢"), QString::fromUtf8("x中")}) {
        for (QChar c : line)
            QTest::sendKeyEvent(QTest::Click, &p.source, Qt::Key_unknown, QString(c),
                                Qt::NoModifier);
        QTest::keyClick(&p.source, Qt::Key_Return);
    }
    QCOMPARE(b(p.source.Lines->Text()), QByteArray("x?\r\nx?\r\n"));

    p.filter();
    QCOMPARE(b(p.result.Lines->Text()), QByteArray("x?\r\n"));
    QCOMPARE(b(p.report.Lines->Text()),
             reportText({"Общее количество записей: 2 шт.", "Максимальная строка: 2 символов",
                         "Уникальных записей: 1 шт.", "", "Повторы:", "x? (2 повт.)"}));
}

void TestFilter::agreesWithPlainFilter() {
    std::mt19937 rng(20240611);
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
    const std::string longLines[] = {longBase, longBase + "x", longBase + "\xC0",
                                     longBase.substr(0, 4095), longBase + " "};

    Panes plain, fast;
    for (int run = 0; run < 300; ++run) {
        std::vector<std::string> pool;
        for (int i = 1 + pick(6); i > 0; --i) pool.push_back(shortLine());

        std::string input;
        const int lines = pick(5) == 0 ? 0 : pick(40);
        for (int i = 0; i < lines; ++i) {
            std::string line;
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
            if (i + 1 < lines || pick(2)) input += breaks[pick(4)];
        }

        plain.source.Lines->SetText(input);
        fast.source.Lines->SetText(input);
        plain.progress.clear();
        plainFilter(plain.source, plain.result, plain.report, plain.bar);
        fast.filter();

        const QByteArray want = b(plain.result.Lines->Text()), got = b(fast.result.Lines->Text());
        const QByteArray wantReport = b(plain.report.Lines->Text());
        const QByteArray gotReport = b(fast.report.Lines->Text());
        if (got != want || gotReport != wantReport || fast.progress != plain.progress)
            qInfo() << "run" << run << "input" << b(input);
        QCOMPARE(got, want);
        QCOMPARE(gotReport, wantReport);
        QCOMPARE(fast.progress, plain.progress);
        QCOMPARE(plain.progress,
                 progressOf(plain.source.Lines->Count() + plain.result.Lines->Count()));
    }
}

QTEST_MAIN(TestFilter)
#include "tst_filter.moc"
