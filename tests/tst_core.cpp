// SPDX-License-Identifier: GPL-3.0-or-later
// The core on its own: no widget, no display, no Qt beyond Qt Test.
#include <QFile>
#include <QStringDecoder>
#include <QtTest>

#include <cstring>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"
#include "core/byte_scan.h"
#include "core/code_page.h"
#include "core/filter_core.h"
#include "core/text_codec.h"

using core::DistinctLines;
using core::Encoding;

namespace {

// Random bytes for the scans, the ones they look for drawn often: breaks, NUL, ASCII, UTF-8
// continuations and leads of every length, Windows-1251 letters and signs.
std::string scanBytes(std::mt19937& rng, size_t size) {
    static const char kBytes[] =
        "\r\n\0a ,\x7F\x80\x96\xBF\xC0\xC2\xD0\xDF\xE0\xE2\xED\xEF\xF0\xF4"
        "\xF5\xFF\x98\xB9";
    std::string text(size, ' ');
    for (char& c : text) c = rng() % 4 == 0 ? char(rng()) : kBytes[rng() % (sizeof kBytes - 1)];
    return text;
}

template <class B>
std::vector<unsigned> blockMasks(const char* p) {
    const B v = B::load(p);
    std::vector<unsigned> masks{v.equal('\n'), v.equal(0),   v.equal(char(0xC0)), v.high(),
                                v.below(-64),  v.above(-63), v.below(0),          v.above(0)};
    for (int n = 0; n <= 16; ++n) {
        const B kept = v.first(n);
        masks.push_back(unsigned(kept.low64() >> 32) ^ unsigned(kept.high64()));
        masks.push_back(unsigned(kept.low64()) ^ unsigned(kept.high64() >> 32));
    }
    return masks;
}

template <class B>
std::vector<size_t> scanResults(const std::string& text) {
    const char* p = text.data();
    const char* back = core::findBreakBack<B>(p, p + text.size());
    std::vector<size_t> out{size_t(core::findBreak<B>(p, p + text.size()) - p),
                            core::utf8Characters<B>(text)};
    const core::BreakCounts breaks = core::countBreaks<B>(text);
    out.insert(out.end(), {size_t(breaks.growth()), size_t(breaks.loneCr), size_t(breaks.lineFeeds),
                           back ? size_t(back - p) : text.size()});
    out.push_back(core::forEachLineFeed<B>(text, [&](size_t at, size_t continuing) {
        out.push_back(at);
        out.push_back(continuing);
    }));
    for (size_t at = 0; at + 16 <= text.size(); at += 16)
        out.push_back(size_t(core::classifyUtf8<B>(p + at)));
    uint64_t hash = 0;
    out.push_back(size_t(core::scanLine<B>(p, p + text.size(), hash) - p));
    out.push_back(size_t(hash));
    core::forEachLineCommas<B>(text, [&](uint64_t commas) { out.push_back(size_t(commas)); });
    return out;
}

// The same scans written byte by byte, as plainly as they can be.
std::vector<size_t> plainScanResults(const std::string& text) {
    const size_t brk = std::min(text.find_first_of("\r\n"), text.size());
    size_t chars = 0, continuing = 0;
    for (const char c : text) chars += (uchar(c) & 0xC0) != 0x80;
    size_t loneCr = 0, loneLf = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        loneCr += text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n');
        loneLf += text[i] == '\n' && (i == 0 || text[i - 1] != '\r');
    }
    const auto lineFeeds = size_t(std::count(text.begin(), text.end(), '\n'));
    const size_t back = text.find_last_of("\r\n");
    std::vector<size_t> out{brk,    chars,     loneCr + loneLf,
                            loneCr, lineFeeds, back == std::string::npos ? text.size() : back};
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            out.push_back(i);
            out.push_back(continuing);
            continuing = 0;
        } else {
            continuing += (uchar(text[i]) & 0xC0) == 0x80;
        }
    }
    out.push_back(continuing);
    return out;
}

}  // namespace

class TestCore : public QObject {
    Q_OBJECT

private slots:
    void codePageRoundTrip();
    void splitLines_data();
    void splitLines();
    void distinctLines();
    void distinctLinesAgreeWithMap();
    void linesWithOneTagAndSlot();
    void longestCountsCharacters_data();
    void longestCountsCharacters();
    void russianWordListStaysWindows1251_data();
    void russianWordListStaysWindows1251();
    void scanLineFindsEndAndHash();
    void blockFormsAgree();
    void scansAgreeWithPlainScans();
    void addAllAgreesWithAdd_data();
    void addAllAgreesWithAdd();
    void stopOnTwoThreads_data();
    void stopOnTwoThreads();
    void sizedFromSample_data();
    void sizedFromSample();
    void linesStayAfterFinishAdding();
    void utf16FastWayAgreesUnitByUnit_data();
    void utf16FastWayAgreesUnitByUnit();
    void tallyAgreesInShortPieces();
};

void TestCore::codePageRoundTrip() {
    std::string all;
    for (int c = 0; c < 256; ++c) all += char(c);
    QCOMPARE(b(core::cp1251::fromUtf8(core::cp1251::toUtf8(all))), b(all));

    // The system's own decoder agrees on every assigned byte; 0x98 is ours to keep.
    QStringDecoder decoder("windows-1251");
    QVERIFY(decoder.isValid());
    for (int c = 0; c < 256; ++c) {
        const char32_t u = core::cp1251::toUnicode(uchar(c));
        QCOMPARE(core::cp1251::fromUnicode(u), c);
        if (c == 0x98) continue;
        const QString expected = decoder(QByteArray(1, char(c)));
        QCOMPARE(QString::fromUcs4(&u, 1), expected);
    }
    QCOMPARE(uint(core::cp1251::toUnicode(0x98)), 0x98u);
    QCOMPARE(uint(core::cp1251::toUnicode(0x88)), uint(U'€'));
    QCOMPARE(uint(core::cp1251::toUnicode(0xC0)), uint(U'А'));
    QCOMPARE(uint(core::cp1251::toUnicode(0xFF)), uint(U'я'));
    QCOMPARE(uint(core::cp1251::toUnicode(0xA8)), uint(U'Ё'));

    QCOMPARE(core::cp1251::fromUnicode(U'漢'), -1);
    QCOMPARE(core::cp1251::fromUnicode(U'\U0001F600'), -1);
    QCOMPARE(b(core::cp1251::fromUtf8("a€b漢😀c")), QByteArray("a\x88"
                                                              "b??c"));
    QCOMPARE(b(core::cp1251::fromUtf8("x\xC3")), QByteArray("x?"));
    QCOMPARE(core::cp1251::representable("Привет, €"), true);
    QCOMPARE(core::cp1251::representable("漢"), false);
}

void TestCore::splitLines_data() {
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

void TestCore::splitLines() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArrayList, lines);

    const std::string t = s(text);
    QByteArrayList got;
    for (std::string_view line : core::splitLines(t)) got << b(line);
    QCOMPARE(got, lines);
}

void TestCore::distinctLines() {
    const std::vector<std::string> input{"apple", "pear", "apple", "Apple", "",    "pear",
                                         "apple", "",     "pear ", "plum",  "pear"};
    core::DistinctLines d(core::Encoding::SingleByte);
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

void TestCore::linesWithOneTagAndSlot() {
    // Found by search: the same length, the same tag and the same first slot, different only
    // in their last eight bytes. Only the bytes can tell them apart.
    const std::string first = "collide:0001d0fb", second = "collide:0006bfa9";
    const uint64_t h1 = core::hashBytes(first), h2 = core::hashBytes(second);
    QCOMPARE(h1 >> 28, h2 >> 28);
    core::DistinctLines d(core::Encoding::SingleByte);
    QVERIFY(d.add(first));
    QVERIFY(d.add(second));
    QVERIFY(!d.add(first));
    QCOMPARE(d.size(), size_t(2));
    QCOMPARE(d.count(0), 2u);
    QCOMPARE(d.count(1), 1u);
}

void TestCore::distinctLinesAgreeWithMap() {
    // Enough lines to make the table grow many times, with short lines that share prefixes.
    std::mt19937 rng(7);
    std::vector<std::string> input;
    for (int i = 0; i < 50000; ++i) {
        std::string line(rng() % 6, ' ');
        for (char& c : line) c = "ab\xE0\x98 "[rng() % 5];
        input.push_back(line);
    }
    for (int i = 0; i < 20000; ++i) input.push_back("n" + std::to_string(rng() % 30000));

    core::DistinctLines d(core::Encoding::SingleByte, 16);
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

void TestCore::longestCountsCharacters_data() {
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<int>("utf8");
    QTest::addColumn<int>("singleByte");
    QTest::addColumn<int>("utf16");  // -1: as in a UTF-8 list

    QTest::newRow("none") << QByteArrayList{} << 0 << 0 << -1;
    QTest::newRow("empty line") << QByteArrayList{""} << 0 << 0 << -1;
    QTest::newRow("ascii") << QByteArrayList{"ab", "abcde", "abc"} << 5 << 5 << -1;
    // Six Cyrillic letters are twelve UTF-8 bytes; the ASCII line is the longer in bytes only.
    QTest::newRow("cyrillic") << QByteArrayList{"Привет", "abcdefghij"} << 10 << 12 << -1;
    QTest::newRow("three-byte") << QByteArrayList{"€€€€", "abcdef"} << 6 << 12 << -1;
    // Long enough to be counted in blocks, and beyond what one block counter can hold.
    QTest::newRow("long cyrillic")
        << QByteArrayList{QByteArray("Ж").repeated(5000), QByteArray("x").repeated(6000)} << 6000
        << 10000 << -1;
    QTest::newRow("long mixed") << QByteArrayList{QByteArray("aЖ€").repeated(1500) + "b"} << 4501
                                << 9001 << -1;
    // A byte that belongs to no character is one character.
    QTest::newRow("stray bytes") << QByteArrayList{"\x80\x80\x80", "ab"} << 3 << 3 << -1;
    QTest::newRow("long, stray bytes")
        << QByteArrayList{QByteArray("Ж\xBF").repeated(3000)} << 6000 << 9000 << -1;
    // The forms a pane keeps for what a UTF-16 file held (a lone surrogate, an odd final byte)
    // are characters only in a UTF-16 list; in a UTF-8 list each of their bytes is one.
    QTest::newRow("encoded surrogate")
        << QByteArrayList{"a\xED\xA0\x80" "b", "\xD1\x8F"} << 5 << 5 << 3;
    QTest::newRow("odd-byte form")
        << QByteArrayList{"\xF4\x90\x80\x80", "\xF4\x90\x83\xBF"} << 4 << 4 << 1;
    QTest::newRow("long, encoded surrogates")
        << QByteArrayList{QByteArray("\xED\xB0\x80").repeated(20)} << 60 << 60 << 20;
}

void TestCore::longestCountsCharacters() {
    QFETCH(QByteArrayList, lines);
    QFETCH(int, utf8);
    QFETCH(int, singleByte);
    QFETCH(int, utf16);

    core::DistinctLines u(core::Encoding::Utf8), sb(core::Encoding::SingleByte),
        u16(core::Encoding::Utf8, 0, true);
    for (const QByteArray& line : lines) {
        u.add(std::string_view(line.constData(), size_t(line.size())));
        sb.add(std::string_view(line.constData(), size_t(line.size())));
        u16.add(std::string_view(line.constData(), size_t(line.size())));
    }
    QCOMPARE(u.longest(), utf8);
    QCOMPARE(sb.longest(), singleByte);
    QCOMPARE(u16.longest(), utf16 < 0 ? utf8 : utf16);
}

void TestCore::russianWordListStaysWindows1251_data() {
    QTest::addColumn<int>("stray");  // bytes put into the UTF-8 list
    QTest::addColumn<bool>("utf8");  // what the UTF-8 list with them reads as
    QTest::newRow("none") << 0 << true;
    QTest::newRow("one stray byte") << 1 << true;
    QTest::newRow("ten stray bytes") << 10 << true;
    QTest::newRow("many stray bytes") << 1000 << true;
    // Past one stray byte per eight characters, the list is no longer taken for UTF-8.
    QTest::newRow("a stray byte every few characters") << 400000 << false;
}

void TestCore::russianWordListStaysWindows1251() {
    // The Russian spelling dictionary, as a word list in Windows-1251 and in UTF-8.
    QFETCH(int, stray);
    QFETCH(bool, utf8);
    QFile dictionary(QStringLiteral("/usr/share/hunspell/ru_RU.dic"));
    if (!dictionary.open(QIODevice::ReadOnly)) QSKIP("hunspell-ru is not installed");
    std::string codePage, unicode;
    dictionary.readLine();  // the word count
    while (!dictionary.atEnd()) {
        const QByteArray line = dictionary.readLine().trimmed();
        const QByteArray word = line.left(line.indexOf('/') < 0 ? line.size() : line.indexOf('/'));
        if (word.isEmpty() || !core::cp1251::representable(s(word))) continue;
        codePage += core::cp1251::fromUtf8(s(word)) + "\r\n";
        unicode += s(word) + "\r\n";
    }
    QVERIFY(codePage.size() > 1000000);
    QCOMPARE(core::utf8::detectEncoding(codePage), Encoding::SingleByte);
    // Every piece of a hundred lines alone too.
    const std::vector<std::string_view> lines = core::splitLines(codePage);
    int taken = 0;
    for (size_t i = 0; i < lines.size(); i += 100) {
        const char* from = lines[i].data();
        const size_t last = std::min(lines.size(), i + 100) - 1;
        const std::string_view piece(from, size_t(lines[last].data() + lines[last].size() - from));
        taken += core::utf8::detectEncoding(piece) == Encoding::Utf8;
    }
    QCOMPARE(taken, 0);

    // The same words in UTF-8, with stray bytes spread over them: 0xFF and lone
    // continuation bytes.
    // Each one before a character, where it cuts none.
    std::string damaged;
    const size_t every = unicode.size() / size_t(stray + 1);
    uint64_t put = 0;
    bool due = false;
    for (size_t i = 0; i < unicode.size(); ++i) {
        due = due || (stray > 0 && i % every == every - 1);
        if (due && (unicode[i] & 0xC0) != 0x80) {
            damaged += put % 2 ? "\xFF" : "\x80";
            ++put;
            due = false;
        }
        damaged += unicode[i];
    }
    core::utf8::Tally tally;
    core::utf8::tally(damaged, tally, true);
    QCOMPARE(tally.invalid, put);
    QVERIFY(put * 10 >= uint64_t(stray) * 9);
    QCOMPARE(core::utf8::detectEncoding(damaged) == Encoding::Utf8, utf8);
}

void TestCore::scanLineFindsEndAndHash() {
    // Every length around the 16-byte blocks, at every place before the end of the text (the
    // last bytes are read one by one), with every kind of break and none.
    std::mt19937 rng(11);
    for (size_t length = 0; length <= 70; ++length) {
        std::string line(length, ' ');
        for (char& c : line) c = char("ab \xD0\x96\xE2\x82\xAC,"[rng() % 8]);
        const uint64_t want = core::hashBytes(line);
        for (const char* brk : {"", "\r", "\n", "\r\n"})
            for (size_t pad = 0; pad <= 17; ++pad) {
                const std::string text = std::string(pad, 'p') + "\n" + line + brk + "tail";
                const std::string_view rest(text.data() + pad + 1, text.size() - pad - 1);
                // The text ends right after the line, after its break, or much later.
                std::vector<size_t> cuts{length};
                if (*brk) cuts.insert(cuts.end(), {length + std::strlen(brk), rest.size()});
                for (size_t cut : cuts) {
                    uint64_t hash = 0;
                    const char* end = core::scanLine(rest.data(), rest.data() + cut, hash);
                    QCOMPARE(size_t(end - rest.data()), length);
                    QCOMPARE(hash, want);
                    end = core::scanLine<core::ScalarBlock>(rest.data(), rest.data() + cut, hash);
                    QCOMPARE(size_t(end - rest.data()), length);
                    QCOMPARE(hash, want);
                }
            }
    }
}

void TestCore::blockFormsAgree() {
    std::mt19937 rng(16);
    for (int run = 0; run < 20000; ++run) {
        const std::string bytes = scanBytes(rng, 16);
        const std::vector<unsigned> scalar = blockMasks<core::ScalarBlock>(bytes.data());
        // The plain block against the plain reading of its bytes.
        for (int i = 0; i < 16; ++i) {
            const auto c = static_cast<signed char>(bytes[size_t(i)]);
            QCOMPARE(bool(scalar[3] >> i & 1), c < 0);
            QCOMPARE(bool(scalar[4] >> i & 1), c < -64);
        }
#if defined(__SSE2__)
        QCOMPARE(blockMasks<core::VectorBlock>(bytes.data()), scalar);
#endif
    }
}

void TestCore::scansAgreeWithPlainScans() {
    // Every length around the blocks, then long texts; both block forms and the byte-wise
    // scans give the same.
    std::mt19937 rng(1616);
    for (int run = 0; run < 6000; ++run) {
        const size_t size = run < 3000 ? size_t(run % 70) : size_t(rng() % 5000);
        const std::string text = scanBytes(rng, size);
        const std::vector<size_t> scalar = scanResults<core::ScalarBlock>(text);
        const std::vector<size_t> plain = plainScanResults(text);
        if (!std::equal(plain.begin(), plain.end(), scalar.begin())) qInfo() << b(text).toHex();
        QVERIFY(std::equal(plain.begin(), plain.end(), scalar.begin()));
        uint64_t hash = 0;
        core::scanLine<core::ScalarBlock>(text.data(), text.data() + text.size(), hash);
        QCOMPARE(hash, core::hashBytes(std::string_view(text).substr(0, plain[0])));
        // Widened in place, every break is CR LF.
        std::string spread = text;
        spread.resize(text.size() + plain[2], '?');
        core::spreadBreaks(spread.data(), text.size(), plain[2]);
        QCOMPARE(spread, crLfBreaks(text));
        // Commas line by line, as the lines are split everywhere else.
        std::vector<size_t> commas;
        core::forEachLine(text, [&](std::string_view line) {
            commas.push_back(size_t(std::count(line.begin(), line.end(), ',')));
        });
        QVERIFY(std::equal(commas.rbegin(), commas.rend(), scalar.rbegin()));
#if defined(__SSE2__)
        QCOMPARE(scanResults<core::VectorBlock>(text), scalar);
#endif
    }
}

void TestCore::addAllAgreesWithAdd_data() {
    QTest::addColumn<unsigned>("threads");
    QTest::addColumn<int>("poolSize");
    QTest::newRow("one thread") << 1u << 20;
    QTest::newRow("two threads") << 2u << 20;
    QTest::newRow("two threads, mostly distinct") << 2u << 5000;
}

void TestCore::addAllAgreesWithAdd() {
    QFETCH(unsigned, threads);
    QFETCH(int, poolSize);
    std::mt19937 rng(5);
    const char* breaks[] = {"\r\n", "\n", "\r"};
    for (int run = 0; run < 50; ++run) {
        std::vector<std::string> pool;
        for (int i = 0; i < poolSize; ++i) {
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

        core::DistinctLines one(core::Encoding::Utf8), all(core::Encoding::Utf8, size_t(lines));
        size_t taken = 0, done = 0;
        core::forEachLine(text, [&](std::string_view line) {
            one.add(line);
            ++taken;
        });
        all.addAll(
            text, [&] { ++done; }, threads);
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

// A done() that throws (the user cancelled) ends a run on two threads and leaves no thread
// behind, whether the two halves share most of their lines (few values) or few (many).
void TestCore::stopOnTwoThreads_data() {
    QTest::addColumn<int>("values");
    QTest::newRow("few values") << 1000;
    QTest::newRow("many values") << 200000;
}

void TestCore::stopOnTwoThreads() {
    QFETCH(int, values);
    std::string text;
    for (int i = 0; i < 200000; ++i) text += "line " + std::to_string(i % values) + "\n";
    core::DistinctLines d(core::Encoding::Utf8, 200000);
    int done = 0;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, d.addAll(
                                                     text,
                                                     [&] {
                                                         if (++done == 50000)
                                                             throw std::runtime_error("cancelled");
                                                     },
                                                     2));
    QCOMPARE(done, 50000);
}

void TestCore::sizedFromSample_data() {
    QTest::addColumn<unsigned>("threads");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("firstValues");
    QTest::addColumn<int>("laterValues");

    // The first lines of a big list guess how many distinct lines it holds; a wrong guess
    // must cost room or time only, never a line or a count.
    for (const unsigned threads : {1u, 2u}) {
        const auto row = [&](const char* name) -> QTestData& {
            return QTest::addRow("%s, %u thread(s)", name, threads) << threads;
        };
        row("all distinct") << 100000 << 0 << 0;
        row("few values") << 100000 << 7 << 7;
        row("few values, then all distinct") << 150000 << 3 << 0;
        row("all distinct, then few values") << 150000 << 0 << 5;
        row("many values") << 120000 << 40000 << 40000;
    }
}

void TestCore::sizedFromSample() {
    QFETCH(unsigned, threads);
    QFETCH(int, lines);
    QFETCH(int, firstValues);
    QFETCH(int, laterValues);

    std::mt19937 rng(3);
    std::string text;
    for (int i = 0; i < lines; ++i) {
        const int values = i < lines / 2 ? firstValues : laterValues;
        text += "v" + std::to_string(values ? int(rng() % unsigned(values)) : i) + "\r\n";
    }
    core::DistinctLines d(core::Encoding::Utf8, size_t(lines));
    d.addAll(
        text, [] {}, threads);
    std::map<std::string_view, uint32_t> counts;
    std::vector<std::string_view> order;
    core::forEachLine(text, [&](std::string_view line) {
        if (counts[line]++ == 0) order.push_back(line);
    });
    QCOMPARE(d.size(), order.size());
    for (size_t i = 0; i < d.size(); ++i) {
        QCOMPARE(d.line(i), order[i]);
        QCOMPARE(d.count(i), counts[order[i]]);
    }
}

void TestCore::linesStayAfterFinishAdding() {
    const std::string text = "a\r\nb\r\na\r\nc\r\n";
    core::DistinctLines d(core::Encoding::Utf8, 4);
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

void TestCore::utf16FastWayAgreesUnitByUnit_data() {
    QTest::addColumn<bool>("little");
    QTest::newRow("little-endian") << true;
    QTest::newRow("big-endian") << false;
}

// Random UTF-16 in runs of one kind (ASCII, Cyrillic, wide characters, breaks, surrogates
// paired and alone, NUL): decoded whole, where long runs take the vector way, and a byte at a
// time, where every unit takes the careful one. Both give the same text, of the measured size.
void TestCore::utf16FastWayAgreesUnitByUnit() {
    QFETCH(bool, little);
    const core::FileEncoding file =
        little ? core::FileEncoding::Utf16Le : core::FileEncoding::Utf16Be;
    std::mt19937 rng(7);
    for (int round = 0; round < 1000; ++round) {
        std::string bytes;
        const auto put = [&](unsigned u) {
            const char low = char(u & 0xFF), high = char(u >> 8);
            bytes += little ? low : high;
            bytes += little ? high : low;
        };
        const size_t units = rng() % 300;
        while (bytes.size() < 2 * units) {
            const unsigned kind = rng() % 9, run = 1 + rng() % 24;
            for (unsigned k = 0; k < run; ++k) {
                switch (kind) {
                    case 0:
                    case 1:
                    case 2:
                        put(0x20 + rng() % 0x5F);
                        break;
                    case 3:
                        put(0x410 + rng() % 0x40);
                        break;
                    case 4:
                        put(0x800 + rng() % 0xD000);
                        break;
                    case 5:
                        put(rng() % 2 ? '\r' : '\n');
                        break;
                    case 6:
                        put(0xD800 + rng() % 0x400);
                        put(0xDC00 + rng() % 0x400);
                        break;
                    case 7:
                        put(0xD800 + rng() % 0x800);
                        break;
                    default:
                        put(rng() % 4 ? 0x7F + rng() % 2 : 0);
                        break;
                }
            }
        }
        if (rng() % 4 == 0) bytes += char(rng());  // an odd final byte

        core::TextDecoder whole(file), byByte(file), measuring(file);
        std::string fast(core::TextDecoder::maxDecoded(bytes.size()) + 8, '\0');
        size_t n = whole.decode(bytes, fast.data());
        n += whole.finish(fast.data() + n);
        fast.resize(n);
        std::string careful;
        char out[core::TextDecoder::maxDecoded(1) + core::TextDecoder::kFinishRoom];
        for (const char c : bytes) careful.append(out, byByte.decode({&c, 1}, out));
        careful.append(out, byByte.finish(out));
        QCOMPARE(b(fast), b(careful));
        // Decoded and measured in two pieces, cut anywhere (a CR or a unit at the first one's
        // end): both keep the decoder's state.
        const size_t cut = size_t(rng() % (bytes.size() + 1));
        const std::string_view all(bytes);
        core::TextDecoder halves(file);
        std::string cutText(fast.size() + core::TextDecoder::maxDecoded(bytes.size()), '\0');
        size_t m = halves.decode(all.substr(0, cut), cutText.data());
        m += halves.decode(all.substr(cut), cutText.data() + m);
        m += halves.finish(cutText.data() + m);
        cutText.resize(m);
        QCOMPARE(b(cutText), b(fast));
        QCOMPARE(measuring.measure(all.substr(0, cut)) + measuring.measure(all.substr(cut)) +
                     measuring.measureFinish(),
                 uint64_t(fast.size()));
    }
    // A CR that ends a piece, at every place in a block of eight units, and the LF of its pair
    // opening the next: one break.
    for (const char16_t letter : {u'a', u'ж'})
        for (int before = 0; before < 24; ++before) {
            std::u16string units(size_t(before), letter);
            units += u"\r\nxyzxyzxyzxyzxyz";
            std::string bytes;
            for (const char16_t u : units) {
                bytes += char(little ? u & 0xFF : u >> 8);
                bytes += char(little ? u >> 8 : u & 0xFF);
            }
            const std::string_view all(bytes);
            const size_t cut = 2 * size_t(before + 1);
            core::TextDecoder decoder(file);
            std::string made(core::TextDecoder::maxDecoded(bytes.size()) + 8, '\0');
            size_t n = decoder.decode(all.substr(0, cut), made.data());
            n += decoder.decode(all.substr(cut), made.data() + n);
            made.resize(n + decoder.finish(made.data() + n));
            std::string line;
            for (int k = 0; k < before; ++k) line += letter == u'a' ? "a" : "ж";
            QCOMPARE(b(made), b(line + "\r\nxyzxyzxyzxyzxyz"));
        }
}

// Runs of one kind (ASCII, two-, three- and four-byte characters, stray bytes) told whole,
// where long runs take the widest blocks, and in pieces too short for any block: the same
// counts.
void TestCore::tallyAgreesInShortPieces() {
    std::mt19937 rng(27);
    const char* const kinds[] = {"a", " ", "ж", "Ё", "€", "😀", "\xFF", "\x80", "\xD0"};
    for (int round = 0; round < 400; ++round) {
        std::string text;
        const size_t size = rng() % 400;
        while (text.size() < size) {
            const char* const kind = kinds[rng() % std::size(kinds)];
            for (unsigned k = 1 + rng() % 40; k > 0; --k) text += kind;
        }
        core::utf8::Tally whole, pieces;
        core::utf8::tally(text, whole, true);
        std::string carry;
        for (size_t at = 0; at < text.size();) {
            const size_t n = 1 + rng() % 15;
            carry += text.substr(at, n);
            at += n;
            carry.erase(0, core::utf8::tally(carry, pieces, at >= text.size()));
        }
        QCOMPARE(pieces.multiByte, whole.multiByte);
        QCOMPARE(pieces.invalid, whole.invalid);
    }
}

QTEST_APPLESS_MAIN(TestCore)
#include "tst_core.moc"
