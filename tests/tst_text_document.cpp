// SPDX-License-Identifier: GPL-3.0-or-later
// The pane's document without widgets, against a plain string: its text, edit notices and
// places after random edits, undo and redo back to every text, conversions to UTF-8 undone
// with the edit that caused them, stepping, grapheme clusters held against Qt's, and the screen
// reader's offsets across the index's chunk edges.
#include <QtTest>

#include <random>
#include <string>
#include <vector>

#include "test_support.h"
#include "core/char_walk.h"
#include "core/grapheme_clusters.h"
#include "core/reader_offset_index.h"
#include "core/text_document.h"

using core::BytePos;
using core::CharIndex;
using core::EditNotice;
using core::EditOrigin;
using core::Encoding;
using core::ReaderOffsetIndex;
using core::TextDocument;

namespace {

// Records every notice, and the text's size each `beforeEdit` saw.
struct Recorder : core::EditListener {
    std::vector<EditNotice> notices;
    std::vector<uint64_t> sizesBefore;
    void beforeEdit(const TextDocument& doc, const EditNotice&) override {
        sizesBefore.push_back(doc.size());
    }
    void edited(const TextDocument&, const EditNotice& notice) override {
        notices.push_back(notice);
    }
};

// Qt's grapheme boundaries of `text`, as indexes into it like the core's.
std::vector<size_t> qtGraphemeBoundaries(std::u32string_view text) {
    // Qt counts in UTF-16 units: each unit's character, and the end after the last.
    QString units;
    std::vector<size_t> charOf;
    for (size_t i = 0; i < text.size(); ++i) {
        const char32_t u = text[i];
        units += QString::fromUcs4(&u, 1);
        charOf.resize(size_t(units.size()), i);
    }
    charOf.push_back(text.size());
    std::vector<size_t> out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, units);
    for (qsizetype at = 0; at >= 0; at = finder.toNextBoundary()) out.push_back(charOf[size_t(at)]);
    return out;
}

QString codePoints(std::u32string_view text) {
    QStringList out;
    for (char32_t u : text) out << QString::number(uint(u), 16).toUpper();
    return out.join(' ');
}

QString numbers(const std::vector<size_t>& list) {
    QStringList out;
    for (size_t n : list) out << QString::number(n);
    return out.join(' ');
}

std::u32string u32(const QString& text) {
    const QList<uint> ucs4 = text.toUcs4();
    return {ucs4.begin(), ucs4.end()};
}

uint64_t linesBefore(const std::string& text, uint64_t pos) {
    return uint64_t(std::count(text.begin(), text.begin() + ptrdiff_t(pos), '\n'));
}

// The boundaries of a UTF-8 model with their screen-reader offsets (characters less breaks),
// the end included; `mid` marks a place between CR and LF.
struct Boundary {
    uint64_t pos, offset;
    bool mid;
};
std::vector<Boundary> boundaries(const std::string& text) {
    std::vector<Boundary> out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    uint64_t chars = 0, lines = 0;
    for (uint64_t at = 0; at <= text.size();) {
        const bool mid = at > 0 && text[at - 1] == '\r' && at < text.size() && text[at] == '\n';
        out.push_back({at, chars - lines, mid});
        if (at == text.size()) break;
        const core::Ch ch = core::decodeUtf8(p + at, p + text.size());
        // In UTF-16 units, as a screen reader counts.
        chars += ch.u > 0xFFFF ? 2 : 1;
        lines += ch.u == '\n';
        at += ch.len;
    }
    return out;
}

// Pieces of UTF-8 text, stray lead and continuation bytes among them, breaks whole.
std::string randomPiece(std::mt19937_64& random, size_t maxChars) {
    static const char* const pieces[] = {
        "a",    "b",    " ",    "\r\n", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
        "\x80", "\xC3", "\xA9", "\t"};
    std::string out;
    const size_t n = size_t(random() % (maxChars + 1));
    for (size_t i = 0; i < n; ++i) out += pieces[random() % std::size(pieces)];
    return out;
}

}  // namespace

class TestTextDocument : public QObject {
    Q_OBJECT

private slots:
    void randomEdits_data();
    void randomEdits();
    void undoAndRedoEveryStep();
    void conversionUndoneWithItsEdit();
    void encodingChangesKeepPlaces();
    void conversionLosingCharacters();
    void graphemesAsQtFindsThem_data();
    void graphemesAsQtFindsThem();
    void randomGraphemesAsQtFindsThem_data();
    void randomGraphemesAsQtFindsThem();
    void stepping_data();
    void stepping();
    void clusterStepsWithoutARule();
    void readerOffsetsAcrossChunkEdges_data();
    void readerOffsetsAcrossChunkEdges();
    void readerOffsetsAtAChunkEdge_data();
    void readerOffsetsAtAChunkEdge();
    void readerOffsetsOfWindows1251();
};

void TestTextDocument::randomEdits_data() {
    QTest::addColumn<quint64>("seed");
    QTest::addColumn<bool>("utf8");
    for (quint64 seed = 1; seed <= 3; ++seed) {
        QTest::addRow("UTF-8, seed %llu", seed) << seed << true;
        QTest::addRow("Windows-1251, seed %llu", seed) << seed << false;
    }
}

// Notices say what each edit did, places follow it, and a command's edit drops the undo steps.
void TestTextDocument::randomEdits() {
    QFETCH(quint64, seed);
    QFETCH(bool, utf8);
    std::mt19937_64 random(seed);
    TextDocument doc;
    if (utf8) doc.setEncoding(Encoding::Utf8);
    Recorder recorder;
    doc.addListener(&recorder);
    std::string model;
    std::vector<uint64_t> places(3, 0);
    std::vector<TextDocument::PlaceId> ids;
    for (size_t i = 0; i < places.size(); ++i) ids.push_back(doc.addPlace({0}));
    for (int step = 0; step < 2000; ++step) {
        uint64_t from = random() % (model.size() + 1), to = random() % (model.size() + 1);
        if (from > to) std::swap(from, to);
        if (random() % 3 != 0) to = std::min<uint64_t>(to, from + random() % 4);
        const std::string bytes = randomPiece(random, random() % 4 == 0 ? 12 : 2);
        const auto origin = EditOrigin(random() % 3);
        const size_t seen = recorder.notices.size();
        doc.replace({from}, {to}, bytes, origin);

        QCOMPARE(recorder.notices.size(), seen + 1);
        QCOMPARE(recorder.sizesBefore.back(), uint64_t(model.size()));
        const EditNotice& n = recorder.notices.back();
        QCOMPARE(int(n.kind), int(EditNotice::Kind::Edit));
        QCOMPARE(n.pos.v, from);
        QCOMPARE(n.removed, to - from);
        QCOMPARE(n.inserted, uint64_t(bytes.size()));
        QCOMPARE(n.firstLine.v, linesBefore(model, from));
        QCOMPARE(n.removedLines, linesBefore(model, to) - linesBefore(model, from));
        QCOMPARE(n.insertedLines, linesBefore(bytes, bytes.size()));

        model.replace(size_t(from), size_t(to - from), bytes);
        for (uint64_t& p : places)
            if (p > from) p = p >= to ? p - (to - from) + bytes.size() : from;
        for (size_t i = 0; i < places.size(); ++i) QCOMPARE(doc.place(ids[i]).v, places[i]);
        if (origin == EditOrigin::Command) QVERIFY(!doc.canUndo());
        if (step % 50 == 0) {
            // A place set anew lands on a character's start, never inside a break.
            const size_t i = size_t(random() % places.size());
            doc.setPlace(ids[i], {random() % (model.size() + 1)});
            places[i] = doc.place(ids[i]).v;
            QCOMPARE(doc.snap({places[i]}).v, places[i]);
            QVERIFY(places[i] == 0 || places[i] == model.size() || model[places[i] - 1] != '\r' ||
                    model[places[i]] != '\n');
        }
    }
    QCOMPARE(b(doc.buffer().text(0, doc.size())), b(model));
    doc.removeListener(&recorder);
}

// Undo takes the text back through every text it was, and redo forth again; typing runs go as
// one step.
void TestTextDocument::undoAndRedoEveryStep() {
    std::mt19937_64 random(11);
    TextDocument doc;
    doc.setEncoding(Encoding::Utf8);
    doc.setText("start\r\n");
    std::vector<std::string> texts{doc.buffer().text(0, doc.size())};
    for (int step = 0; step < 300; ++step) {
        const std::string& model = texts.back();
        uint64_t from = random() % (model.size() + 1), to = random() % (model.size() + 1);
        if (from > to) std::swap(from, to);
        to = std::min<uint64_t>(to, from + random() % 6);
        doc.replace({from}, {to}, randomPiece(random, 3), EditOrigin::User);
        texts.push_back(doc.buffer().text(0, doc.size()));
    }
    for (size_t i = texts.size() - 1; i > 0; --i) {
        QVERIFY(doc.undo().has_value());
        QCOMPARE(b(doc.buffer().text(0, doc.size())), b(texts[i - 1]));
    }
    QVERIFY(!doc.undo().has_value());
    for (size_t i = 1; i < texts.size(); ++i) {
        QVERIFY(doc.redo().has_value());
        QCOMPARE(b(doc.buffer().text(0, doc.size())), b(texts[i]));
    }

    // A typing run is one step; its undo puts the caret back where the run began.
    doc.setText("ab");
    doc.setPlace(TextDocument::kCaret, {1});
    doc.setPlace(TextDocument::kAnchor, {1});
    for (uint64_t at = 1; at <= 3; ++at) doc.replace({at}, {at}, "x", EditOrigin::Typing);
    const std::optional<core::Selection> back = doc.undo();
    QVERIFY(back.has_value());
    QCOMPARE(b(doc.buffer().text(0, doc.size())), b("ab"));
    QCOMPARE(back->caret.v, uint64_t(1));
}

// A character the code page lacks makes the text UTF-8 as a step of its own: undone with the
// edit that brought it, and the Windows-1251 steps before it still undo.
void TestTextDocument::conversionUndoneWithItsEdit() {
    TextDocument doc;
    Recorder recorder;
    doc.addListener(&recorder);
    const std::string list = cp("анна\r\nборис");
    doc.setText(list);
    doc.setPlace(TextDocument::kAnchor, {0});
    doc.setPlace(TextDocument::kCaret, {doc.size()});
    doc.replace({0}, {doc.size()}, {}, EditOrigin::User);  // Ctrl+A, Delete
    doc.convertForForeign();
    QCOMPARE(int(recorder.notices.back().kind), int(EditNotice::Kind::Recoded));
    QCOMPARE(int(doc.encoding()), int(Encoding::Utf8));
    doc.replace({0}, {0}, "\xC3\xA9", EditOrigin::Typing);

    QVERIFY(doc.undo().has_value());
    QCOMPARE(int(doc.encoding()), int(Encoding::SingleByte));
    QCOMPARE(doc.size(), uint64_t(0));
    const std::optional<core::Selection> back = doc.undo();
    QVERIFY(back.has_value());
    QCOMPARE(b(doc.buffer().text(0, doc.size())), b(list));
    QCOMPARE(back->caret.v, uint64_t(list.size()));

    QVERIFY(doc.redo().has_value());
    QCOMPARE(doc.size(), uint64_t(0));
    QVERIFY(doc.redo().has_value());
    QCOMPARE(int(doc.encoding()), int(Encoding::Utf8));
    QCOMPARE(b(doc.buffer().text(0, doc.size())), b("\xC3\xA9"));
    QVERIFY(!doc.canRedo());
    doc.removeListener(&recorder);
}

// Places keep their characters through a conversion and back; a reread keeps the bytes and
// drops the undo steps.
void TestTextDocument::encodingChangesKeepPlaces() {
    TextDocument doc;
    doc.setText(cp("жи\r\nвы x"));
    doc.setPlace(TextDocument::kCaret, {1});
    const TextDocument::PlaceId mark = doc.addPlace({7});  // before "x"
    const TextDocument::PlaceId end = doc.addPlace({doc.size()});
    doc.replace({8}, {8}, "y", EditOrigin::User);
    doc.convertForForeign();
    QCOMPARE(b(doc.buffer().text(0, doc.size())), b("жи\r\nвы xy"));
    QCOMPARE(doc.place(TextDocument::kCaret).v, uint64_t(2));
    QCOMPARE(doc.place(mark).v, uint64_t(11));
    QCOMPARE(doc.place(end).v, doc.size() - 1);  // typing at a place leaves it before
    // Undone, the conversion reads the text back into Windows-1251 at the same characters.
    doc.replace({0}, {0}, "\xE2\x82\xAC", EditOrigin::User);
    QVERIFY(doc.undo().has_value());
    QCOMPARE(b(doc.buffer().text(0, doc.size())), b(cp("жи\r\nвы xy")));
    QCOMPARE(doc.place(mark).v, uint64_t(7));
    QVERIFY(doc.undo().has_value());
    QCOMPARE(b(doc.buffer().text(0, doc.size())), b(cp("жи\r\nвы x")));

    // Converted as a command, the steps before go: they hold Windows-1251 places.
    doc.setEncoding(Encoding::Utf8);
    QVERIFY(!doc.canUndo());
    QCOMPARE(doc.place(mark).v, uint64_t(11));
    doc.replace({0}, {0}, "a", EditOrigin::User);
    QVERIFY(doc.canUndo());
    doc.setEncoding(Encoding::SingleByte);
    QVERIFY(!doc.canUndo());
    QCOMPARE(b(doc.buffer().text(0, doc.size())), b(cp("aжи\r\nвы x")));
    QCOMPARE(doc.place(mark).v, uint64_t(8));

    // Read another way, the bytes stay.
    doc.readAs(Encoding::Utf8);
    QCOMPARE(b(doc.buffer().text(0, doc.size())), b(cp("aжи\r\nвы x")));
    QCOMPARE(int(doc.encoding()), int(Encoding::Utf8));
}

// Into Windows-1251 a character the code page lacks, or a byte that is no UTF-8, becomes one
// '?': places stay on their characters, the screen-reader offsets with them, and the
// listeners hear of a new text, not of the same characters in other bytes.
void TestTextDocument::conversionLosingCharacters() {
    TextDocument doc;
    doc.setEncoding(Encoding::Utf8);
    ReaderOffsetIndex index(doc);
    Recorder recorder;
    doc.addListener(&recorder);
    doc.setText("漢\xFFж\r\n😀 x\r\nend");
    const uint64_t xAt = doc.size() - strlen("x\r\nend");
    const TextDocument::PlaceId mark = doc.addPlace({xAt});
    doc.setPlace(TextDocument::kCaret, {doc.size()});
    const uint64_t markOffset = index.offsetOf({xAt}).v;
    const uint64_t endOffset = index.offsetOf({doc.size()}).v;
    doc.replace({0}, {0}, "a", EditOrigin::User);
    recorder.notices.clear();
    recorder.sizesBefore.clear();

    doc.setEncoding(Encoding::SingleByte);
    QCOMPARE(b(doc.buffer().text(0, doc.size())), b(cp("a??ж\r\n? x\r\nend")));
    QCOMPARE(int(doc.encoding()), int(Encoding::SingleByte));
    QVERIFY(!doc.canUndo());
    QCOMPARE(recorder.notices.size(), size_t(1));
    QCOMPARE(int(recorder.notices[0].kind), int(EditNotice::Kind::NewText));
    QCOMPARE(recorder.sizesBefore, (std::vector<uint64_t>{xAt + 1 + strlen("x\r\nend")}));
    QCOMPARE(doc.place(mark).v, uint64_t(strlen("a??ж\r\n? ")) - 1);
    QCOMPARE(doc.place(TextDocument::kCaret).v, doc.size());
    // One unit more for the 'a', one less for the emoji's two units, now one '?'.
    QCOMPARE(index.offsetOf(doc.place(mark)).v, markOffset);
    QCOMPARE(index.offsetOf({doc.size()}).v, endOffset);

    // Back to UTF-8 nothing is lost: the same characters in other bytes.
    doc.setEncoding(Encoding::Utf8);
    QCOMPARE(b(doc.buffer().text(0, doc.size())), b("a??ж\r\n? x\r\nend"));
    QCOMPARE(int(recorder.notices.back().kind), int(EditNotice::Kind::Recoded));
    QCOMPARE(index.offsetOf(doc.place(mark)).v, markOffset);
    doc.removeListener(&recorder);
}

void TestTextDocument::graphemesAsQtFindsThem_data() {
    // A text, and where Qt 6.4 errs or tailors a script its own way, the boundaries the rules
    // give (those of ICU 72) in place of Qt's.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("unlikeQt");
    const QString likeQt;
    QTest::newRow("a mark") << QString::fromUtf8("e\u0308x\u0430\u0301\u0308\u0431") << likeQt;
    QTest::newRow("Hangul jamo")
        << QString::fromUtf8("\u1100\u1161\u11A8\u1100\uAC00\u11A8\uAC01\u11A8\u1161\u1100")
        << likeQt;
    QTest::newRow("Hangul syllables and jamo")
        << QString::fromUtf8("\u1100\uAC00\u11A8\u11A8\uAC01\u1161\uAC00\u1161\u11A8") << likeQt;
    QTest::newRow("a flag between letters") << QString::fromUtf8("a🇷🇺b") << likeQt;
    QTest::newRow("three flags in a row") << QString::fromUtf8("🇷🇺🇫🇷🇩🇪") << likeQt;
    QTest::newRow("an odd regional indicator") << QString::fromUtf8("🇷🇺🇫x🇩") << likeQt;
    QTest::newRow("ZWJ family") << QString::fromUtf8(
                                       "👨‍👩‍👧‍👦x👨‍👩‍👧‍👦")
                                << likeQt;
    QTest::newRow("skin tones") << QString::fromUtf8("👍🏽👍🏿🏽x") << likeQt;
    QTest::newRow("ZWJ after a letter") << QString::fromUtf8("a\u200D👍\u200D\u200D👍") << likeQt;
    QTest::newRow("heart on fire") << QString::fromUtf8("❤\uFE0F\u200D🔥©\u200D©") << likeQt;
    QTest::newRow("keycap and tag flag")
        << QString::fromUtf8(
               "1\uFE0F\u20E3🏴\U000E0067\U000E0062\U000E0065\U000E006E"
               "\U000E0067\U000E007F")
        << likeQt;
    QTest::newRow("a flag after a pictograph and a mark")
        << QString::fromUtf8("👍\u0308🇷🇺🇫🇷") << likeQt;
    // Qt 6.4 opens no flag with a regional indicator right after a pictograph.
    QTest::newRow("flags after a pictograph: Qt errs")
        << QString::fromUtf8("👍🇷🇺🇫🇷") << QStringLiteral("0 1 3 5");
    QTest::newRow("Devanagari conjuncts") << QString::fromUtf8("क्षि नमस्ते") << likeQt;
    QTest::newRow("Devanagari sign after a Latin letter") << QString::fromUtf8("a\u093F") << likeQt;
    QTest::newRow("Thai") << QString::fromUtf8("กำเที่ยว") << likeQt;
    // Qt's Thai and Indic tailoring parts a mark from a base of another script, and cuts a
    // character beyond U+FFFF in such a run into halves of its surrogate pair.
    QTest::newRow("Thai sign after a Latin letter: Qt tailors")
        << QString::fromUtf8("a\u0E33") << QStringLiteral("0 2");
    QTest::newRow("a flag in a Thai run: Qt errs")
        << QString::fromUtf8("ก🇷🇺ก") << QStringLiteral("0 1 3 4");
    QTest::newRow("a flag in a Devanagari run: Qt errs")
        << QString::fromUtf8("क🇷🇺") << QStringLiteral("0 1 3");
    QTest::newRow("prepend") << QString::fromUtf8("\u0600\u0661\u0600 \u0600\n\u0600") << likeQt;
    QTest::newRow("CR LF") << QString::fromUtf8("a\r\nb\rc\n\r\u0308\r") << likeQt;
    QTest::newRow("controls") << QString::fromUtf8("a\u0001\u0308b\t\u007F\u00ADx\u200C\u0085y")
                              << likeQt;
}

// The core's clusters are Qt's, over the scripts the panes meet, but where Qt errs or tailors.
void TestTextDocument::graphemesAsQtFindsThem() {
    QFETCH(QString, text);
    QFETCH(QString, unlikeQt);
    const std::u32string chars = u32(text);
    const QString qt = numbers(qtGraphemeBoundaries(chars));
    if (unlikeQt.isEmpty()) {
        QCOMPARE(numbers(core::graphemeBoundaries(chars)), qt);
    } else {
        QCOMPARE(numbers(core::graphemeBoundaries(chars)), unlikeQt);
        QVERIFY2(qt != unlikeQt, "Qt agrees now: the row's note is out of date");
    }
}

void TestTextDocument::randomGraphemesAsQtFindsThem_data() {
    QTest::addColumn<quint64>("seed");
    for (quint64 seed = 1; seed <= 3; ++seed) QTest::addRow("seed %llu", seed) << seed;
}

// Strings drawn from the characters the rules tell apart.
void TestTextDocument::randomGraphemesAsQtFindsThem() {
    QFETCH(quint64, seed);
    // Qt tailors Indic and Thai runs its own way, so their letters are left to the table; a
    // Balinese letter and sign stand for a script it leaves alone.
    static const char32_t pool[] = {'a',     ' ',    '\r',   '\n',    0x0001,  0x00AD,  0x0308,
                                    0x200C,  0x200D, 0xFE0F, 0x20E3,  0x1F1F7, 0x1F1FA, 0x1F468,
                                    0x1F3FD, 0x2764, 0x00A9, 0xE0067, 0x1100,  0x1161,  0x11A8,
                                    0xAC00,  0xAC01, 0x1B13, 0x1B04,  0x0600,  0x0661,  0x110BD};
    std::mt19937_64 random(seed);
    for (int n = 0; n < 2000; ++n) {
        std::u32string text(random() % 13, U'a');
        for (char32_t& u : text) u = pool[random() % std::size(pool)];
        // Qt's error with flags after a pictograph has its row in the table.
        auto qtErrs = [](char32_t a, char32_t b) {
            return core::graphemeProperty(a).pictographic &&
                   core::graphemeProperty(b).cls == core::GraphemeBreak::RegionalIndicator;
        };
        if (std::adjacent_find(text.begin(), text.end(), qtErrs) != text.end()) continue;
        const std::vector<size_t> core = core::graphemeBoundaries(text);
        const std::vector<size_t> qt = qtGraphemeBoundaries(text);
        QVERIFY2(core == qt, qPrintable(QStringLiteral("%1: core %2, Qt %3")
                                            .arg(codePoints(text), numbers(core), numbers(qt))));
    }
}

void TestTextDocument::stepping_data() {
    // A text (UTF-8), a place, and where each step goes from it.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("pos");
    QTest::addColumn<int>("nextChar");
    QTest::addColumn<int>("prevChar");
    QTest::addColumn<int>("nextCluster");
    QTest::addColumn<int>("prevCluster");
    QTest::addColumn<int>("wordRight");
    QTest::addColumn<int>("wordLeft");
    QTest::newRow("over a break") << QByteArray("ab\r\ncd") << 2 << 4 << 1 << 4 << 1 << 4 << 0;
    QTest::newRow("after a break") << QByteArray("ab\r\ncd") << 4 << 5 << 2 << 5 << 2 << 6 << 2;
    // е and U+0308: the mark goes with its letter.
    QTest::newRow("a mark") << QByteArray("x\xD0\xB5\xCC\x88y") << 1 << 3 << 0 << 5 << 0 << 6 << 0;
    QTest::newRow("after the mark")
        << QByteArray("x\xD0\xB5\xCC\x88y") << 5 << 6 << 3 << 6 << 1 << 6 << 0;
    QTest::newRow("a stray byte") << QByteArray("a\x80\xC3z") << 1 << 2 << 0 << 2 << 0 << 4 << 0;
    QTest::newRow("words and spaces")
        << QByteArray("foo  bar.baz") << 3 << 4 << 2 << 4 << 2 << 5 << 0;
    QTest::newRow("punctuation") << QByteArray("foo  bar.baz") << 8 << 9 << 7 << 9 << 7 << 9 << 5;
    QTest::newRow("spaces before a break")
        << QByteArray("ab  \r\ncd") << 6 << 7 << 4 << 7 << 4 << 8 << 4;
    QTest::newRow("a flag") << QByteArray("a🇷🇺b") << 1 << 5 << 0 << 9 << 0 << 10 << 0;
    QTest::newRow("inside a flag") << QByteArray("a🇷🇺b") << 5 << 9 << 1 << 9 << 1 << 10 << 0;
    QTest::newRow("ZWJ family") << QByteArray("x👨‍👩‍👧‍👦y") << 1 << 5 << 0 << 26
                                << 0 << 27 << 0;
    QTest::newRow("after a ZWJ family")
        << QByteArray("x👨‍👩‍👧‍👦y") << 26 << 27 << 22 << 27 << 1 << 27 << 0;
}

void TestTextDocument::stepping() {
    QFETCH(QByteArray, text);
    QFETCH(int, pos);
    TextDocument doc;
    doc.setEncoding(Encoding::Utf8);
    doc.setText(s(text));
    const BytePos at{uint64_t(pos)};
    QTEST(int(doc.nextChar(at).v), "nextChar");
    QTEST(int(doc.prevChar(at).v), "prevChar");
    QTEST(int(doc.nextCluster(at).v), "nextCluster");
    QTEST(int(doc.prevCluster(at).v), "prevCluster");
    QTEST(int(doc.wordRight(at).v), "wordRight");
    QTEST(int(doc.wordLeft(at).v), "wordLeft");
    QCOMPARE(doc.clusterStart(doc.prevCluster(at)), doc.prevCluster(at));
}

// The caret and Delete step over whole clusters with no rule set; a Windows-1251 text steps by
// bytes.
void TestTextDocument::clusterStepsWithoutARule() {
    const std::vector<std::string> clusters = {
        "\xD0\xB5\xCC\x88",          "🇷🇺",   "🇫🇷", "👍🏽", "क्षि", "न",
        "👨‍👩‍👧‍👦", "\r\n", "z"};
    std::string text;
    std::vector<uint64_t> stops{0};
    for (const std::string& c : clusters) stops.push_back((text += c).size());
    TextDocument doc;
    doc.setEncoding(Encoding::Utf8);
    doc.setText(text);
    std::vector<uint64_t> forward{0}, back{doc.size()};
    for (BytePos p{0}; p.v < doc.size();) forward.push_back((p = doc.nextCluster(p)).v);
    for (BytePos p{doc.size()}; p.v > 0;) back.insert(back.begin(), (p = doc.prevCluster(p)).v);
    QCOMPARE(forward, stops);
    QCOMPARE(back, stops);
    for (size_t i = 0; i < clusters.size(); ++i) {
        const BytePos at{stops[i]};
        doc.replace(at, doc.nextCluster(at), {}, EditOrigin::User);
        QCOMPARE(b(doc.buffer().text(0, doc.size())),
                 b(std::string(text).erase(size_t(stops[i]), clusters[i].size())));
        QVERIFY(doc.undo());
    }

    // Every byte one character, whatever Unicode makes of it.
    std::string bytes;
    for (int c = 0; c < 256; ++c) bytes += char(c);
    TextDocument single;
    single.setText(bytes);
    for (uint64_t p = 0; p < 256; ++p) {
        QCOMPARE(single.nextCluster({p}).v, p + 1);
        QCOMPARE(single.prevCluster({p + 1}).v, p);
    }
}

void TestTextDocument::readerOffsetsAcrossChunkEdges_data() {
    QTest::addColumn<quint64>("seed");
    for (quint64 seed = 1; seed <= 3; ++seed) QTest::addRow("seed %llu", seed) << seed;
}

// Offsets and their positions stay right while edits land on and around the chunks' edges,
// stray bytes among them that join a character across an edge or part one.
void TestTextDocument::readerOffsetsAcrossChunkEdges() {
    QFETCH(quint64, seed);
    std::mt19937_64 random(seed);
    TextDocument doc;
    doc.setEncoding(Encoding::Utf8);
    ReaderOffsetIndex index(doc);
    std::string model;
    while (model.size() < 3 * ReaderOffsetIndex::kChunk + 1000) model += randomPiece(random, 40);
    doc.setText(model);
    QCOMPARE(index.offsetOf({0}).v, uint64_t(0));  // built here
    QVERIFY(index.chunks() >= 3);
    for (int step = 0; step < 150; ++step) {
        std::vector<Boundary> bounds = boundaries(model);
        // A boundary near an edge the chunks had at the start, or anywhere.
        auto pick = [&] {
            const uint64_t edge = ReaderOffsetIndex::kChunk * (1 + random() % 3);
            const uint64_t near = random() % 2 ? edge + random() % 8 - 4 : random() % model.size();
            auto it = std::lower_bound(bounds.begin(), bounds.end(), near,
                                       [](const Boundary& x, uint64_t p) { return x.pos < p; });
            if (it == bounds.end()) --it;
            while (it->mid) ++it;
            return it->pos;
        };
        uint64_t from = pick(), to = pick();
        if (from > to) std::swap(from, to);
        if (random() % 4 != 0) to = from;
        const std::string bytes = randomPiece(random, random() % 3 == 0 ? 20 : 2);
        doc.replace({from}, {to}, bytes, EditOrigin::Command);
        model.replace(size_t(from), size_t(to - from), bytes);

        bounds = boundaries(model);
        for (int k = 0; k < 24; ++k) {
            const Boundary& x =
                k < 4 ? bounds[k == 0 ? 0 : bounds.size() - k]
                      : *std::lower_bound(bounds.begin(), bounds.end(), pick(),
                                          [](const Boundary& y, uint64_t p) { return y.pos < p; });
            QCOMPARE(index.offsetOf({x.pos}).v, x.offset);
            if (!x.mid) QCOMPARE(index.positionOf({x.offset}).v, x.pos);
        }
        QCOMPARE(index.positionOf({bounds.back().offset + 5}).v, uint64_t(model.size()));
    }
}

void TestTextDocument::readerOffsetsAtAChunkEdge_data() {
    // A text whose first chunk ends with a stray lead byte, and an edit at the next chunk's
    // start that makes it a character with the bytes after.
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<int>("removed");
    QTest::addColumn<QByteArray>("inserted");
    QTest::newRow("its continuation typed") << QByteArray("bc\r\nd") << 0 << QByteArray("\xA9");
    QTest::newRow("a byte between removed") << QByteArray("x\xA9\r\nd") << 1 << QByteArray();
    QTest::newRow("a break between removed") << QByteArray(
                                                    "\r\n\xA9\xA9"
                                                    "d")
                                             << 2 << QByteArray();
}

void TestTextDocument::readerOffsetsAtAChunkEdge() {
    QFETCH(QByteArray, after);
    QFETCH(int, removed);
    QFETCH(QByteArray, inserted);
    const uint64_t edge = ReaderOffsetIndex::kChunk;
    std::string model = std::string(edge - 1, 'a') + "\xC3" + s(after);
    TextDocument doc;
    doc.setEncoding(Encoding::Utf8);
    ReaderOffsetIndex index(doc);
    doc.setText(model);
    QCOMPARE(index.offsetOf({doc.size()}).v, uint64_t(boundaries(model).back().offset));
    QCOMPARE(index.chunks(), size_t(2));
    doc.replace({edge}, {edge + uint64_t(removed)}, s(inserted), EditOrigin::Command);
    model.replace(edge, size_t(removed), s(inserted));
    for (const Boundary& x : boundaries(model)) {
        if (x.pos + 8 < edge) continue;
        QCOMPARE(index.offsetOf({x.pos}).v, x.offset);
        if (!x.mid) QCOMPARE(index.positionOf({x.offset}).v, x.pos);
    }
}

// One byte a character, a CR LF break one offset; offsets past the end give the end.
void TestTextDocument::readerOffsetsOfWindows1251() {
    TextDocument doc;
    ReaderOffsetIndex index(doc);
    doc.setText(cp("ая\r\n\r\nб\x98"));
    const uint64_t positions[] = {0, 1, 2, 4, 6, 7, 8};
    const uint64_t offsets[] = {0, 1, 2, 3, 4, 5, 6};
    for (size_t i = 0; i < std::size(positions); ++i) {
        QCOMPARE(index.offsetOf({positions[i]}).v, offsets[i]);
        QCOMPARE(index.positionOf({offsets[i]}).v, positions[i]);
    }
    QCOMPARE(index.positionOf({100}).v, uint64_t(8));
    // Read as UTF-8 the same bytes count anew.
    doc.readAs(Encoding::Utf8);
    QCOMPARE(index.offsetOf({doc.size()}).v,
             uint64_t(boundaries(doc.buffer().text(0, doc.size())).back().offset));
}

QTEST_GUILESS_MAIN(TestTextDocument)
#include "tst_text_document.moc"
