// SPDX-License-Identifier: GPL-3.0-or-later
#include <QStringDecoder>
#include <QtTest>

#include <algorithm>
#include <random>

#include "test_support.h"
#include "core/code_page.h"
#include "core/text_codec.h"

using core::EncodingDetector;
using core::FileEncoding;
namespace utf8 = core::utf8;
using core::Encoding;

namespace {

const QByteArray kMark("\xEF\xBB\xBF");

QByteArray operator""_bytes(const char* bytes, size_t n) {
    return QByteArray(bytes, qsizetype(n));
}

}  // namespace

// How a list's bytes tell its encoding.
class TestCodec : public QObject {
    Q_OBJECT

private slots:
    void detectsEncoding_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("utf8");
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
        QTest::newRow("overlong two bytes") << QByteArray("\xC1\xBF") << false;
        QTest::newRow("overlong three bytes") << QByteArray("\xE0\x9F\xBF") << false;
        QTest::newRow("overlong four bytes") << QByteArray("\xF0\x8F\xBF\xBF") << false;
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
        QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
        QTest::newRow("F5 lead") << QByteArray("\xF5\x80\x80\x80") << false;
        QTest::newRow("lone continuation") << QByteArray("a\x80") << false;
        QTest::newRow("continuation missing") << QByteArray(
                                                     "\xD0"
                                                     "a")
                                              << false;
        QTest::newRow("cut at the end") << ascii + "\xE2\x82" << false;
        QTest::newRow("valid, then invalid far on") << "Ж" + ascii + ascii + "\xFF" << false;
        QTest::newRow("ASCII, then UTF-8 far on") << ascii + ascii + "Ж" << true;
        // A NUL is a character like any other: the whole file tells.
        QTest::newRow("NUL inside an eight-byte step")
            << QByteArray("abcde\0gh\xD0\x96", 10) << true;
        QTest::newRow("NUL right after a step")
            << ascii.left(8) + QByteArray(1, '\0') + "Ж" << true;
        QTest::newRow("NUL, then a stray byte") << QByteArray("Ж\0\xFF", 4) << false;
        QTest::newRow("NUL inside a UTF-8 character") << QByteArray("ЖЖ\xD0\0\x96", 7) << false;
        // Stray bytes among many well-formed characters.
        const QByteArray sixteen = QString(16, QChar(0x416)).toUtf8();
        QTest::newRow("16 characters, 1 stray byte") << sixteen + "\xFF" << true;
        QTest::newRow("15 characters, 1 stray byte") << sixteen.mid(2) + "\xFF" << false;
        QTest::newRow("16 characters, 2 stray bytes") << "\x80" + sixteen + "\xC0" << true;
        QTest::newRow("16 characters, 3 stray bytes") << "\x80" + sixteen + "\xC0\xFE" << false;
        QTest::newRow("a character cut by a stray byte")
            << sixteen + "\xE2\x82" + sixteen + "a" << true;
        QTest::newRow("UTF-16 little-endian mark") << "\xFF\xFE"
                                                      "a\0"_bytes
                                                   << true;
        QTest::newRow("UTF-16 big-endian mark") << "\xFE\xFF\0"
                                                   "a"_bytes
                                                << true;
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
        // Random runs of ASCII, two-, three- and four-byte characters, broken pieces and NULs,
        // long enough to cross the sixteen-byte steps. Well-formed characters and stray bytes
        // are counted with Qt's own UTF-8 decoder, one candidate sequence at a time.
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
        auto wellFormed = [](const QByteArray& bytes) {
            // A mark counts as the character U+FEFF here.
            QStringDecoder decoder(
                QStringDecoder::Utf8,
                QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
            const QString one = decoder(bytes);
            return !decoder.hasError() && one.size() == (bytes.size() == 4 ? 2 : 1);
        };
        std::mt19937 rng(5);
        for (int run = 0; run < 20000; ++run) {
            QByteArray text;
            for (int n = int(rng() % 200); n > 0; --n) {
                const unsigned w = rng() % 100;
                text += w < 35 ? "a" : w < 60 ? "Ж" : w < 70 ? " " : pieces[rng() % 16];
                if (rng() % 100 == 0) text += '\0';
            }
            uint64_t multiByte = 0, stray = 0;
            for (qsizetype i = 0; i < text.size();) {
                if (!(text[i] & 0x80)) {
                    ++i;
                    continue;
                }
                qsizetype n = 2;
                while (n <= 4 && !wellFormed(text.mid(i, n))) ++n;
                if (n <= 4 && i + n <= text.size()) {
                    ++multiByte;
                    i += n;
                } else {
                    ++stray;
                    ++i;
                }
            }
            const bool expected =
                text.startsWith(kMark) ||
                (stray == 0 ? multiByte > 0 : multiByte >= 16 && multiByte >= 8 * stray);
            const std::string_view all(text.constData(), size_t(text.size()));
            const bool got = core::utf8::detectEncoding(all) == core::Encoding::Utf8;
            if (got != expected) qInfo() << "text" << text.toHex(' ');
            QCOMPARE(got, expected);
            // In pieces, knowing the size, the answer may come early: the same one. The first
            // piece holds the mark whole, as a file's first piece does.
            const size_t cut1 = std::min<size_t>(all.size(), 3 + rng() % (all.size() + 1));
            const size_t cut2 = cut1 + rng() % (all.size() - cut1 + 1);
            EncodingDetector detector(all.size());
            for (std::string_view piece :
                 {all.substr(0, cut1), all.substr(cut1, cut2 - cut1), all.substr(cut2)})
                if (!detector.add(piece)) break;
            if ((detector.result() != FileEncoding::SingleByte) != expected)
                qInfo() << "pieces" << cut1 << cut2 << text.toHex(' ');
            QCOMPARE(detector.result() != FileEncoding::SingleByte, expected);
        }
    }
};

QTEST_APPLESS_MAIN(TestCodec)
#include "tst_codec.moc"
