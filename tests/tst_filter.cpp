// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <random>
#include <string>
#include <vector>

#include "test_support.h"
#include "app/panel_roles.h"
#include "analysis/filter_command.h"
#include "toolkit/memo.h"
#include "toolkit/status_bar.h"
#include "core/code_page.h"
#include "core/filter_core.h"

using core::DistinctLines;
using core::Encoding;

namespace {

// Report lines written as UTF-8, as the pane holds them in Windows-1251 with CR LF.
QByteArray reportText(const QStringList& lines) {
    std::string out;
    for (const QString& line : lines) out += core::cp1251::fromUtf8(line.toStdString()) + "\r\n";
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
        analysis::filterDuplicates(source, result, report, bar.panel(ProgressPanel), bar);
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
    void listPastTheTablesGivenBackMemory();
};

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
    p.source.setEncoding(core::Encoding::Utf8);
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
    p.source.setEncoding(core::Encoding::Utf8);
    p.source.Lines->SetText(s(source));
    p.filter();
    QCOMPARE(b(p.result.Lines->Text()), result);
    QCOMPARE(QString::fromUtf8(b(p.report.Lines->Text())), report.join("\r\n") + "\r\n");
    QCOMPARE(p.progress, progressOf(p.source.Lines->Count() + p.result.Lines->Count()));
}

void TestFilter::encodingGoesToResultAndReport() {
    Panes p;
    p.source.setEncoding(core::Encoding::Utf8, true);
    p.source.Lines->SetText("x\r\n");
    p.filter();
    for (TMemo* pane : {&p.result, &p.report}) {
        QCOMPARE(pane->encoding(), core::Encoding::Utf8);
        QVERIFY(pane->byteOrderMark());
    }
    p.source.setEncoding(core::Encoding::SingleByte);
    p.filter();
    for (TMemo* pane : {&p.result, &p.report}) {
        QCOMPARE(pane->encoding(), core::Encoding::SingleByte);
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

// The table gives its memory back in steps while the panes are filled: a list of many steps
// must come out whole, first lines and last.
void TestFilter::listPastTheTablesGivenBackMemory() {
    constexpr int kDistinct = 300000, kRepeated = 70000;
    std::string input, result, repeats;
    for (int i = 0; i < kDistinct + kRepeated; ++i) {
        const std::string line = "line " + std::to_string(i % kDistinct);
        input += line + "\r\n";
        if (i < kDistinct) result += line + "\r\n";
        if (i < kRepeated) repeats += line + cp(" (2 повт.)") + "\r\n";
    }
    Panes p;
    p.source.Lines->SetText(input);
    p.filter();
    QCOMPARE(b(p.result.Lines->Text()), b(result));
    QVERIFY(b(p.report.Lines->Text()).endsWith(b(cp("Повторы:") + "\r\n" + repeats)));
    QCOMPARE(p.progress.size(), kDistinct + kRepeated + kDistinct + 1);
}

QTEST_MAIN(TestFilter)
#include "tst_filter.moc"
