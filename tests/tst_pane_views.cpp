// SPDX-License-Identifier: GPL-3.0-or-later
// The pane's views of a document, without a window: what each keeps through edits equals what
// a view made fresh on the same text finds.
#include <QtTest>

#include <cmath>
#include <memory>
#include <random>
#include <string>

#include "core/text_document.h"
#include "test_support.h"
#include "toolkit/glyph_advances.h"
#include "toolkit/line_geometry.h"
#include "toolkit/wrap_layout.h"

using core::BytePos;
using core::EditOrigin;
using core::Encoding;
using core::LineIndex;
using core::RowIndex;
using core::TextDocument;
using textpane::LineGeometry;
using textpane::WrapLayout;

namespace {

// Pieces of text to edit with: words, spaces, a tab, letters of two bytes in UTF-8 (one in
// Windows-1251), a character the code page lacks, and now and then a break.
std::string randomPiece(std::mt19937_64& random, bool utf8, int most) {
    static const char* const utf8Pieces[] = {"ab", "word ", " ", "\t", "жук ", "漢字", "x", "😀"};
    static const char* const cpPieces[] = {"ab", "word ", " ", "\t", "\xE6\xF3\xEA ", "x"};
    std::string out;
    const int n = int(random() % uint64_t(most + 1));
    for (int i = 0; i < n; ++i) {
        if (random() % 16 == 0) {
            out += "\r\n";
        } else if (utf8) {
            out += utf8Pieces[random() % std::size(utf8Pieces)];
        } else {
            out += cpPieces[random() % std::size(cpPieces)];
        }
    }
    return out;
}

// A text of short lines and a few long ones, past the length where lines keep marks.
std::string startText(std::mt19937_64& random, bool utf8) {
    std::string text;
    for (int line = 0; line < 30; ++line) {
        std::string row;
        const size_t length = line % 7 == 3 ? 9000 + random() % 3000 : random() % 80;
        while (row.size() < length) {
            std::string piece = randomPiece(random, utf8, 3);
            std::erase(piece, '\r');
            std::erase(piece, '\n');
            row += piece;
        }
        text += row + (line + 1 < 30 ? "\r\n" : "");
    }
    return text;
}

// The document in its encoding with a start text.
void fill(TextDocument& doc, std::mt19937_64& random, bool utf8) {
    doc.readAs(utf8 ? Encoding::Utf8 : Encoding::SingleByte);
    doc.setText(startText(random, utf8));
}

// Somewhere in the text, a character's start.
BytePos randomPlace(std::mt19937_64& random, const TextDocument& doc) {
    return doc.snap({random() % (doc.size() + 1)});
}

// Edits of all kinds: small ones inside lines, breaks, and now and then an encoding change.
void randomEdit(std::mt19937_64& random, TextDocument& doc) {
    const bool utf8 = doc.encoding() == Encoding::Utf8;
    switch (random() % 40) {
        case 0:
            doc.setEncoding(utf8 ? Encoding::SingleByte : Encoding::Utf8);
            return;
        case 1:
            doc.readAs(utf8 ? Encoding::SingleByte : Encoding::Utf8);
            return;
        default:
            break;
    }
    BytePos from = randomPlace(random, doc);
    BytePos to = from;
    for (int n = int(random() % 4); n > 0; --n) to = doc.nextChar(to);
    doc.replace(from, to, randomPiece(random, utf8, 2),
                random() % 2 ? EditOrigin::Typing : EditOrigin::User);
}

std::shared_ptr<textpane::Advances> advances() {
    return textpane::advancesFor(QFont());
}

}  // namespace

class TestPaneViews : public QObject {
    Q_OBJECT

private slots:
    void geometryFollowsEdits_data();
    void geometryFollowsEdits();
    void wrapFollowsEdits_data();
    void wrapFollowsEdits();
};

void TestPaneViews::geometryFollowsEdits_data() {
    QTest::addColumn<quint64>("seed");
    QTest::addColumn<bool>("utf8");
    for (quint64 seed = 1; seed <= 3; ++seed) {
        QTest::addRow("UTF-8, seed %llu", seed) << seed << true;
        QTest::addRow("Windows-1251, seed %llu", seed) << seed << false;
    }
}

// Long lines' marks moved by the width of edits inside them, the widest line kept from the
// lines an edit touches: each against a geometry that measures the text afresh.
void TestPaneViews::geometryFollowsEdits() {
    QFETCH(quint64, seed);
    QFETCH(bool, utf8);
    std::mt19937_64 random(seed);
    TextDocument doc;
    fill(doc, random, utf8);
    LineGeometry kept(doc);
    kept.setAdvances(advances());
    for (int step = 0; step < 150; ++step) {
        // Looked at between edits, as a pane on screen does: marks are made as far as asked.
        for (int look = 0; look < 3; ++look) {
            const BytePos pos = randomPlace(random, doc);
            kept.xAt(doc.lineOf(pos), pos);
        }
        kept.widestChars();
        randomEdit(random, doc);

        LineGeometry fresh(doc);
        fresh.setAdvances(advances());
        QCOMPARE(kept.widestChars(), fresh.widestChars());
        QCOMPARE(kept.lineChars(kept.widestLine()), kept.widestChars());
        for (int look = 0; look < 4; ++look) {
            const BytePos pos = randomPlace(random, doc);
            const LineIndex line = doc.lineOf(pos);
            const double x = kept.xAt(line, pos), want = fresh.xAt(line, pos);
            if (std::abs(x - want) > 1e-3)
                QFAIL(qPrintable(QString("step %1: x of %2 is %3, not %4")
                                     .arg(step)
                                     .arg(pos.v)
                                     .arg(x)
                                     .arg(want)));
            QCOMPARE(kept.lineChars(line), fresh.lineChars(line));
            QCOMPARE(kept.posInLine(line, want + 0.25, true, nullptr).v,
                     fresh.posInLine(line, want + 0.25, true, nullptr).v);
        }
    }
}

void TestPaneViews::wrapFollowsEdits_data() {
    geometryFollowsEdits_data();
}

// Wrap rows counted after edits, conversions and rereadings, with lines laid out on the way as
// a pane on screen does: the same rows as a layout that counts the text afresh.
void TestPaneViews::wrapFollowsEdits() {
    QFETCH(quint64, seed);
    QFETCH(bool, utf8);
    std::mt19937_64 random(seed);
    TextDocument doc;
    fill(doc, random, utf8);
    LineGeometry geometry(doc);
    geometry.setAdvances(advances());
    const int width = int(geometry.advances().average() * 30);
    WrapLayout kept(doc, geometry);
    bool wanted = false;
    kept.setCountWanted([&] { wanted = true; });
    kept.setWrap(true, width);
    QVERIFY(wanted);
    const auto countAll = [](WrapLayout& layout) {
        while (layout.countStep(INT64_MAX)) {
        }
    };
    for (int step = 0; step < 100; ++step) {
        if (step % 3 == 0) countAll(kept);
        kept.noteRows(doc.lineOf(randomPlace(random, doc)));
        randomEdit(random, doc);

        countAll(kept);
        QVERIFY(kept.counted());
        WrapLayout fresh(doc, geometry);
        fresh.setWrap(true, width);
        countAll(fresh);
        QCOMPARE(kept.rowCount(), fresh.rowCount());
        QVERIFY(kept.rowCount() > doc.lineCount().v);
        for (uint64_t r = 0; r < fresh.rowCount(); r += 1 + random() % 5) {
            const textpane::Row a = kept.rowAt({r}), b = fresh.rowAt({r});
            QCOMPARE(a.line.v, b.line.v);
            QCOMPARE(a.start.v, b.start.v);
            QCOMPARE(a.end.v, b.end.v);
            QCOMPARE(kept.rowOfPos(a.start).v, r);
            QCOMPARE(kept.firstRowOfLine(a.line).v, fresh.firstRowOfLine(b.line).v);
        }
    }
}

QTEST_MAIN(TestPaneViews)
#include "tst_pane_views.moc"
