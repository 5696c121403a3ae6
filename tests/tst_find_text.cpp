// SPDX-License-Identifier: GPL-3.0-or-later
// Finding text in a pane's bytes, on the core alone.
#include <QtTest>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/code_page.h"
#include "core/find_text.h"
#include "core/line_key.h"

using core::Encoding;
using core::TextFinder;

// Checks a text search over raw bytes, in UTF-8 and in Windows-1251, in two ways. Fixed rows go
// through one step forward or back, and then through a count of the matches and of the found one's
// place among them. Random texts hold the finder's single steps, from each byte place, against a
// model that works on whole characters. The rows give places in UTF-16 units while the search
// answers in bytes, so expected places pass through the same conversion as the text before they
// are compared.
Q_DECLARE_METATYPE(Encoding)

namespace {

std::string paneBytes(const QString& text, Encoding encoding) {
    const std::string utf8 = text.toStdString();
    return encoding == Encoding::Utf8 ? utf8 : core::cp1251::fromUtf8(utf8);
}

// A place given in UTF-16 units of the test's text, as bytes of the pane.
uint64_t at(const QString& text, int units, Encoding encoding) {
    // Converts the text before the place and takes its length: 5 units into "ЁЛКА ёлка" are 9
    // bytes in UTF-8 and 5 in Windows-1251. The cut must not fall inside a surrogate pair.
    return paneBytes(text.left(units), encoding).size();
}

// The matches of a naive model: every character folded on its own, each start tried.
std::vector<TextFinder::Match> modelMatches(const std::u32string& text,
                                            const std::vector<uint64_t>& offsets,
                                            const std::u32string& pattern, bool matchCase) {
    const auto fold = [&](char32_t c) { return matchCase ? c : core::foldCase(c); };
    std::vector<TextFinder::Match> out;
    // The sum keeps a pattern longer than the text out of the loop, where subtracting the unsigned
    // sizes would wrap round. Starts move on by one character, so overlapping matches are listed:
    // "aa" in "aaaa" gives three.
    for (size_t i = 0; i + pattern.size() <= text.size(); ++i) {
        bool same = true;
        for (size_t j = 0; j < pattern.size() && same; ++j)
            same = fold(text[i + j]) == fold(pattern[j]);
        // offsets needs one entry more than the text has characters, since a match at the very end
        // reads the entry past the last character.
        if (same) out.push_back({offsets[i], offsets[i + pattern.size()]});
    }
    return out;
}

}  // namespace

class TestFindText : public QObject {
    Q_OBJECT
private slots:
    void finds_data();
    void finds();
    void agreesWithModel_data();
    void agreesWithModel();
};

void TestFindText::finds_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<Encoding>("encoding");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<bool>("forward");
    // Where the step starts (its `from`, or `before` going back); the match found, in UTF-16
    // units of the text; -1 for none.
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("wrapped");
    // The count takes matches end to end from the start of the text, and the index is how many of
    // those start at or before the found one. For "aa" in "aaaa" the count is 2, and a match found
    // at 1 has index 1.
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("index");

    const auto u8 = Encoding::Utf8;
    const auto cp = Encoding::SingleByte;
    // clang-format off
    QTest::newRow("next") << "one two one" << u8 << "one" << true << true << 1 << 8 << 3 << false << 2 << 2;
    QTest::newRow("next wraps round") << "one two one" << u8 << "one" << true << true << 9 << 0 << 3 << true << 2 << 1;
    QTest::newRow("previous") << "one two one" << u8 << "one" << true << false << 8 << 0 << 3 << false << 2 << 1;
    // Going back, a match must end at or before the place: the one at 0 ends at 3, past 2, so the
    // step goes round to 8.
    QTest::newRow("previous wraps round") << "one two one" << u8 << "one" << true << false << 2 << 8 << 3 << true << 2 << 2;
    QTest::newRow("the only match again") << "xx one" << cp << "one" << true << true << 6 << 3 << 3 << true << 1 << 1;
    QTest::newRow("not there") << "one two" << u8 << "three" << false << true << 0 << -1 << 0 << false << 0 << 0;
    // An empty pattern finds and counts nothing, rather than matching at each place.
    QTest::newRow("empty pattern") << "one two" << u8 << "" << false << true << 0 << -1 << 0 << false << 0 << 0;
    QTest::newRow("latin without case") << "Apple apple" << u8 << "APPLE" << false << true << 1 << 6 << 5 << false << 2 << 2;
    QTest::newRow("latin with case") << "Apple apple" << u8 << "APPLE" << true << true << 0 << -1 << 0 << false << 0 << 0;
    QTest::newRow("cyrillic yo, UTF-8") << "ЁЛКА ёлка" << u8 << "ёлка" << false << true << 1 << 5 << 4 << false << 2 << 2;
    // Ё and ё lie outside the unbroken run of Russian letters in Windows-1251, so the fixed shift
    // between the cases of the other letters does not hold for them.
    QTest::newRow("cyrillic yo, Windows-1251") << "ЁЛКА ёлка" << cp << "ёлка" << false << true << 1 << 5 << 4 << false << 2 << 2;
    QTest::newRow("cyrillic with case, Windows-1251") << "ЁЛКА ёлка" << cp << "ёлка" << true << false << 9 << 5 << 4 << false << 1 << 1;
    QTest::newRow("cyrillic back, UTF-8") << "привет ПРИВЕТ пРиВеТ" << u8 << "Привет" << false << false << 14 << 7 << 6 << false << 3 << 2;
    QTest::newRow("greek final sigma") << "ΟΔΟΣ οδος" << u8 << "οδοσ" << false << true << 1 << 5 << 4 << false << 2 << 2;
    // The Kelvin sign takes three bytes in UTF-8 and the typed K one, so a match may be longer in
    // bytes than its pattern.
    QTest::newRow("kelvin sign is k") << "5 \u212A, 6 k" << u8 << "K" << false << true << 0 << 2 << 1 << false << 2 << 1;
    QTest::newRow("a letter the code page lacks") << "a b" << cp << "☺" << false << true << 0 << -1 << 0 << false << 0 << 0;
    QTest::newRow("a character from UTF-16 beyond the BMP") << "x😀y😀" << u8 << "😀" << true << true << 3 << 4 << 2 << false << 2 << 2;
    QTest::newRow("overlapping: next from a match's end") << "aaaa" << cp << "aa" << true << true << 2 << 2 << 2 << false << 2 << 2;
    QTest::newRow("overlapping: next from inside") << "aaaa" << u8 << "AA" << false << true << 1 << 1 << 2 << false << 2 << 1;
    QTest::newRow("overlapping: back to a match's start") << "aaaa" << cp << "aa" << true << false << 2 << 0 << 2 << false << 2 << 1;
    // An LF alone in the pattern covers the pane's CR LF, so four pattern characters match five
    // bytes.
    QTest::newRow("a break in the pattern is CR LF") << "ab\r\ncd" << u8 << "b\ncd" << true << true << 0 << 1 << 5 << false << 1 << 1;
    QTest::newRow("a CR ends after the break, not inside") << "ab\r\ncd" << cp << "B\r" << false << true << 0 << 1 << 3 << false << 1 << 1;
    QTest::newRow("an LF starts at the break, not inside") << "ab\r\ncd" << u8 << "\nC" << false << false << 6 << 2 << 3 << false << 1 << 1;
    QTest::newRow("lines of a list") << "a\r\nb\r\na\r\n" << cp << "a" << true << true << 1 << 6 << 1 << false << 2 << 2;
    // clang-format on
}

void TestFindText::finds() {
    QFETCH(QString, text);
    QFETCH(Encoding, encoding);
    QFETCH(QString, pattern);
    QFETCH(bool, matchCase);
    QFETCH(bool, forward);
    QFETCH(int, from);
    QFETCH(int, start);
    QFETCH(int, length);
    QFETCH(bool, wrapped);
    QFETCH(int, count);
    QFETCH(int, index);

    const std::string bytes = paneBytes(text, encoding);
    // The pattern is handed over in UTF-8 whatever the pane's encoding, so the finder has to allow
    // for the encoding itself.
    const TextFinder finder(pattern.toStdString(), encoding, matchCase);
    const uint64_t place = at(text, from, encoding);
    const auto found = forward ? core::findForward(finder, bytes, place)
                               : core::findBackward(finder, bytes, place);
    // There is no early return here: rows without a match go on to check that the count and the
    // index are 0.
    if (start < 0) {
        QVERIFY(!found);
    } else {
        QVERIFY(found);
        QCOMPARE(found->match.start, at(text, start, encoding));
        QCOMPARE(found->match.end, at(text, start + length, encoding));
        QCOMPARE(found->wrapped, wrapped);
    }
    // Counted a few bytes a step, as the window does in bigger ones.
    core::MatchCount counted(found ? found->match.start : 0);
    // Three bytes are fewer than many of the patterns take, so matches straddle the steps. The cap
    // of 1000 turns a count that does not finish into a failure instead of a hang.
    int steps = 0;
    while (!counted.step(finder, bytes, 3)) QVERIFY(++steps < 1000);
    QCOMPARE(counted.total(), uint64_t(count));
    QCOMPARE(counted.index(), uint64_t(index));
}

void TestFindText::agreesWithModel_data() {
    QTest::addColumn<Encoding>("encoding");
    QTest::addColumn<bool>("matchCase");
    QTest::newRow("UTF-8, any case") << Encoding::Utf8 << false;
    QTest::newRow("UTF-8, match case") << Encoding::Utf8 << true;
    QTest::newRow("Windows-1251, any case") << Encoding::SingleByte << false;
    QTest::newRow("Windows-1251, match case") << Encoding::SingleByte << true;
}

// Random texts of few letters, so matches are many and overlap, against the naive model;
// every match found going forward and back from every place.
void TestFindText::agreesWithModel() {
    QFETCH(Encoding, encoding);
    QFETCH(bool, matchCase);
    // The set holds the awkward folds: the three-byte Kelvin sign beside the one-byte k, and two
    // small sigmas that share one capital.
    static const char32_t kLetters[] = {U'a',      U'A', U'ё', U'Ё', U'я', U'Я',
                                        U'\u212A', U'k', U' ', U'ς', U'σ', U'Σ'};
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        std::u32string text, pattern;
        for (int i = int(rng() % 24); i > 0; --i) text += kLetters[rng() % std::size(kLetters)];
        for (int i = 1 + int(rng() % 3); i > 0; --i)
            pattern += kLetters[rng() % std::size(kLetters)];
        if (encoding == Encoding::SingleByte) {
            // The code page has no Kelvin sign and no Greek.
            const auto lacks = [](char32_t c) {
                return c == U'\u212A' || (c > 0x3A0 && c < 0x400);
            };
            std::erase_if(text, lacks);
            std::erase_if(pattern, lacks);
            // Filtering may leave no pattern. The model would then match at each start, while the
            // finder finds nothing for an empty pattern.
            if (pattern.empty()) continue;
        }
        std::string bytes;
        std::vector<uint64_t> offsets;
        for (const char32_t c : text) {
            offsets.push_back(bytes.size());
            const std::string utf8 = QString::fromUcs4(&c, 1).toStdString();
            bytes += paneBytes(QString::fromStdString(utf8), encoding);
        }
        offsets.push_back(bytes.size());
        const auto expected = modelMatches(text, offsets, pattern, matchCase);
        const TextFinder finder(
            QString::fromUcs4(pattern.data(), qsizetype(pattern.size())).toStdString(), encoding,
            matchCase);
        // Places inside a multi-byte character are tried too, as is the place after the last byte.
        for (uint64_t from = 0; from <= bytes.size(); ++from) {
            std::optional<TextFinder::Match> first, last;
            for (const auto& m : expected) {
                // The model's list is in order of both starts and ends, so the first that fits is
                // the nearest ahead and the last that fits the nearest behind. Neither side goes
                // round the ends, so both may be empty.
                if (m.start >= from && !first) first = m;
                if (m.end <= from) last = m;
            }
            QCOMPARE(finder.next(bytes, from), first);
            QCOMPARE(finder.previous(bytes, from), last);
        }
    }
}

// No application object is made: these tests handle strings and the core, and need no event loop
// or display.
QTEST_APPLESS_MAIN(TestFindText)
#include "tst_find_text.moc"
