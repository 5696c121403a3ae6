// SPDX-License-Identifier: GPL-3.0-or-later
#include <QStringDecoder>
#include <QtTest>

#include <algorithm>
#include <random>

#include "test_support.h"
#include "core/code_page.h"

namespace {

// The random test also looks for these three bytes at the start of a text. A text that begins with
// them is expected to be UTF-8 whatever follows, so the mark outranks both the NUL rule and the
// validity rule.
const QByteArray kMark("\xEF\xBB\xBF");

}  // namespace

// How a list's bytes tell its encoding.
class TestCodec : public QObject {
    Q_OBJECT

private slots:
    // The rows sit in pairs on both sides of a limit: the first and last code point of each
    // sequence length, then the nearest forms that are not allowed. False stands for any answer
    // other than UTF-8, so plain ASCII and broken input share it.
    void detectsEncoding_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("utf8");
        // Twenty bytes make two full steps of eight and four bytes left over, so what is appended
        // to it lands in the tail.
        const QByteArray ascii = "0123456789abcdef0123";  // past the eight-byte steps
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("mark") << kMark << true;
        QTest::newRow("mark before invalid bytes") << kMark + "\xFF\xC0" << true;
        QTest::newRow("mark cut short") << QByteArray("\xEF\xBB") << false;
        QTest::newRow("ASCII") << ascii << false;
        QTest::newRow("U+0080") << QByteArray("\xC2\x80") << true;
        QTest::newRow("U+07FF") << QByteArray("\xDF\xBF") << true;
        QTest::newRow("U+0800") << QByteArray("\xE0\xA0\x80") << true;
        QTest::newRow("U+FFFF") << QByteArray("\xEF\xBF\xBF") << true;
        QTest::newRow("U+10000") << QByteArray("\xF0\x90\x80\x80") << true;
        QTest::newRow("U+10FFFF") << QByteArray("\xF4\x8F\xBF\xBF") << true;
        // Decoded naively, C1 BF gives U+007F, which fits in one byte. The next two rows do the
        // same one length up: E0 9F BF gives U+07FF and F0 8F BF BF gives U+FFFF.
        QTest::newRow("overlong two bytes") << QByteArray("\xC1\xBF") << false;
        QTest::newRow("overlong three bytes") << QByteArray("\xE0\x9F\xBF") << false;
        QTest::newRow("overlong four bytes") << QByteArray("\xF0\x8F\xBF\xBF") << false;
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
        // 4 << 18 plus 0x10 << 12 is 0x110000, one past the last code point.
        QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
        QTest::newRow("F5 lead") << QByteArray("\xF5\x80\x80\x80") << false;
        QTest::newRow("lone continuation") << QByteArray("a\x80") << false;
        // The literal is split because a hex escape takes in every hex digit after it, and "a" is
        // one.
        QTest::newRow("continuation missing") << QByteArray(
                                                     "\xD0"
                                                     "a")
                                              << false;
        QTest::newRow("cut at the end") << ascii + "\xE2\x82" << false;
        QTest::newRow("valid, then invalid far on") << "Ж" + ascii + ascii + "\xFF" << false;
        QTest::newRow("ASCII, then UTF-8 far on") << ascii + ascii + "Ж" << true;
        // The length is given because the constructor would otherwise stop at the NUL. The
        // Cyrillic letter lies behind the NUL, so it must not count.
        QTest::newRow("NUL inside an eight-byte step")
            << QByteArray("abcde\0gh\xD0\x96", 10) << false;
        QTest::newRow("NUL right after a step")
            << ascii.left(8) + QByteArray(1, '\0') + "Ж" << false;
        QTest::newRow("NUL, then invalid bytes") << QByteArray("Ж\0\xFF", 4) << true;
        QTest::newRow("Windows-1251 Cyrillic") << b(cp("Съешь же ещё этих булок")) << false;
        QTest::newRow("Windows-1251 that looks like UTF-8")
            << b(cp("Рё")) << true;  // "Р" "ё" are D0 B8: the UTF-8 of "и"
    }
    void detectsEncoding() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, utf8);
        const core::Encoding e =
            core::utf8::detectEncoding({bytes.constData(), size_t(bytes.size())});
        QCOMPARE(e == core::Encoding::Utf8, utf8);
    }

    void detectionAgreesWithQt() {
        // Random runs of ASCII, two-, three- and four-byte characters and broken pieces, long
        // enough to cross the sixteen-byte steps, held against Qt's own UTF-8 decoder.
        const char* const pieces[] = {"a",
                                      " ",
                                      "\r\n",
                                      "Ж",
                                      "é",
                                      "漢",
                                      "😀",
                                      "\x80",
                                      "\xC1",
                                      "\xD0",
                                      "\xE0\x80",
                                      "\xED\xA0\x80",
                                      "\xF4\x90\x80\x80",
                                      "\xF0\x90",
                                      "\xFF",
                                      "\xEF\xBB\xBF"};
        // The fixed seed gives the same texts on every run, so a failure can be repeated.
        std::mt19937 rng(5);
        for (int run = 0; run < 20000; ++run) {
            QByteArray text;
            for (int n = int(rng() % 80); n > 0; --n) {
                const unsigned w = rng() % 100;
                // The divisor 16 must match the number of pieces. Broken pieces can join into a
                // valid character, as D0 followed by 80 does, so the expected answer is worked out
                // from the finished text and not from the pieces drawn.
                text += w < 35 ? "a" : w < 60 ? "Ж" : w < 70 ? " " : pieces[rng() % 16];
                if (rng() % 500 == 0) text += '\0';
            }
            const QByteArray cut =
                text.left(text.indexOf('\0') < 0 ? text.size() : text.indexOf('\0'));
            // Stateless makes a sequence cut off at the end an error; otherwise the decoder would
            // hold it back for the next call.
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            // The decoder works only when its result is turned into a QString, so this variable is
            // needed before hasError() means anything, though its text is not used.
            const QString decoded = decoder(cut);
            const bool nonAscii =
                std::any_of(cut.begin(), cut.end(), [](char c) { return c & 0x80; });
            // Pure ASCII decodes without error too, hence the second condition. An empty text has
            // neither mark nor high byte and is expected to be false.
            const bool expected = text.startsWith(kMark) || (!decoder.hasError() && nonAscii);
            const bool got = core::utf8::detectEncoding({text.constData(), size_t(text.size())}) ==
                             core::Encoding::Utf8;
            // This comes before the comparison because a failed QCOMPARE leaves the function at
            // once.
            if (got != expected) qInfo() << "text" << text.toHex(' ');
            QCOMPARE(got, expected);
        }
    }
};

QTEST_APPLESS_MAIN(TestCodec)
#include "tst_codec.moc"
