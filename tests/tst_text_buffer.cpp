// SPDX-License-Identifier: GPL-3.0-or-later
// The pane's text buffer against a plain string: its bytes and its line index after every edit.
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"
#include "core/text_buffer.h"

using core::TextBuffer;

namespace {

// Line starts as the buffer defines them: 0 and the position after every LF.
std::vector<uint64_t> modelStarts(const std::string& text) {
    // Starting with 0 gives even an empty text one line. "a\r\nb" yields {0, 3}; a CR without an
    // LF starts no line.
    std::vector<uint64_t> starts{0};
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') starts.push_back(i + 1);
    return starts;
}

// Compares everything the buffer tells about its text; `everyPosition` asks lineOf of each
// byte, otherwise of the lines' edges and a few bytes between.
void checkBuffer(const TextBuffer& buffer, const std::string& model, bool everyPosition = true) {
    // A failing QCOMPARE leaves only this helper, not the test that called it, so callers that
    // loop must look at QTest::currentTestFailed() themselves.
    QCOMPARE(buffer.size(), uint64_t(model.size()));
    QCOMPARE(buffer.text(0, buffer.size()), model);
    const std::vector<uint64_t> starts = modelStarts(model);
    QCOMPARE(buffer.lineCount(), uint64_t(starts.size()));
    for (uint64_t line = 0; line < starts.size(); ++line) {
        const uint64_t start = starts[line];
        const bool last = line + 1 == starts.size();
        // A line's end leaves out its break: the LF, and a CR right before it. In "ab\r\ncd" the
        // next line starts at 4, so the end is first 3 and then, past the CR, 2. The last line
        // runs to the end of the text.
        uint64_t end = last ? model.size() : starts[line + 1] - 1;
        // The end > start test keeps an empty line from looking at the byte before it, which for a
        // text that begins with LF would be index -1.
        if (!last && end > start && model[end - 1] == '\r') --end;
        QCOMPARE(buffer.lineStart(line), start);
        QCOMPARE(buffer.lineEnd(line), end);
        // A break belongs to the line it ends: both the line's first byte and its closing LF must
        // map to this line.
        QCOMPARE(buffer.lineOf(start), line);
        if (!last) QCOMPARE(buffer.lineOf(starts[line + 1] - 1), line);
        if (!everyPosition) continue;
        const uint64_t next = last ? model.size() : starts[line + 1];
        for (uint64_t pos = start; pos < next; ++pos) QCOMPARE(buffer.lineOf(pos), line);
    }
    // One past the last line gives the text's size, so the start of a following line can be asked
    // for without a special case.
    QCOMPARE(buffer.lineStart(starts.size()), uint64_t(model.size()));
    QCOMPARE(buffer.lineOf(model.size()), uint64_t(starts.size() - 1));
    // The same in bulk, from a line inside.
    const uint64_t first = starts.size() / 3, n = starts.size() - first;
    std::vector<uint64_t> bulkStarts(n), lengths(n);
    buffer.lineStarts(first, n, bulkStarts.data());
    buffer.lineLengths(first, n, lengths.data());
    for (uint64_t k = 0; k < n; ++k) {
        QCOMPARE(bulkStarts[k], starts[first + k]);
        // Lengths leave out the break, like lineEnd, which was checked against the model above.
        QCOMPARE(lengths[k], buffer.lineEnd(first + k) - starts[first + k]);
    }
}

// Short texts heavy with breaks, CR without LF and LF without CR among them, and bytes of
// every kind.
std::string randomText(std::mt19937_64& random, size_t maxLength) {
    // The zero byte catches code that treats the text as a C string, and the two bytes above 7F
    // are negative where char is signed.
    static const char pieces[] = {'\r', '\n', 'a', 'b', '\0', char(0xE9), char(0xD0), ' '};
    std::string text(size_t(random() % (maxLength + 1)), ' ');
    // A quarter of the bytes are breaks outright, and 2 of the 8 pieces are breaks too: 1/4 + 3/4
    // * 2/8, or 7 in 16 before pairing.
    for (char& c : text) c = random() % 4 == 0 ? "\r\n"[random() % 2] : pieces[random() % 8];
    // Whole CR LF pairs, as the pane keeps them, in most texts.
    if (random() % 3 != 0)
        for (size_t i = 0; i + 1 < text.size(); ++i)
            if (text[i] == '\r' || text[i] == '\n') {
                // The pair overwrites the byte that follows, so the length stays: "a\nbc" becomes
                // "a\r\nc". Stepping past the new LF keeps it from being taken for another break.
                // A break in the very last byte has no room for a pair and stays alone.
                text[i] = '\r';
                text[i + 1] = '\n';
                ++i;
            }
    return text;
}

// Dense lines, so the index grows through several of its mappings.
std::string manyLines(std::mt19937_64& random, size_t length) {
    std::string text(length, 'x');
    // The step is at least 2, so pairs never overlap, and 21.5 on average: 150000 bytes give about
    // 7000 lines. Writing i + 1 < length, not length - 1, keeps lengths 0 and 1 from wrapping
    // around.
    for (size_t i = 0; i + 1 < length; i += 2 + random() % 40) {
        text[i] = '\r';
        text[i + 1] = '\n';
    }
    return text;
}

}  // namespace

// Makes the same edits to a TextBuffer and to a std::string, then compares the two. Three things
// inside the buffer can go wrong unseen and steer the cases: the gap, which moves to where an edit
// happens; the line index, whose entries after an edit must shift with the text; and the width of
// those entries, 4 bytes until the text reaches the limit given to the constructor and 8 from then
// on.
class TestTextBuffer : public QObject {
    Q_OBJECT

private slots:
    void randomEdits_data();
    void randomEdits();
    void edges_data();
    void edges();
    void breakAtEveryOffset();
    void copyLeavesViewsInPlace();
    void widensItsIndex();
    void linesWrittenInPlace_data();
    void linesWrittenInPlace();
    void firstMoveIntoBigText_data();
    void firstMoveIntoBigText();
};

void TestTextBuffer::randomEdits_data() {
    QTest::addColumn<quint64>("seed");
    QTest::addColumn<quint64>("wideFrom");
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("maxInsert");
    // A limit no text here comes near, so the index stays narrow. A limit of 0 makes it wide from
    // the start, and 600 lets short texts grow across it in the middle of a run.
    const quint64 narrow = quint64(1) << 32;
    for (quint64 seed = 1; seed <= 4; ++seed) {
        // Short runs take many steps and check every position; long ones take few steps and check
        // only the lines' edges, since asking lineOf for each byte would be slow.
        QTest::addRow("short texts, seed %llu", seed) << seed << narrow << 3000 << 40;
        QTest::addRow("long texts, seed %llu", seed) << seed << narrow << 200 << 150000;
    }
    QTest::newRow("short texts, wide index") << quint64(5) << quint64(0) << 3000 << 40;
    QTest::newRow("long texts, wide index") << quint64(6) << quint64(0) << 200 << 150000;
    QTest::newRow("widened on the way") << quint64(7) << quint64(600) << 3000 << 40;
}

void TestTextBuffer::randomEdits() {
    QFETCH(quint64, seed);
    QFETCH(quint64, wideFrom);
    QFETCH(int, steps);
    QFETCH(int, maxInsert);
    // The generator's sequence is fixed by the C++ standard and is reduced with % rather than a
    // library distribution, so a seed that fails repeats the same edits everywhere.
    std::mt19937_64 random(seed);
    TextBuffer buffer(wideFrom), other(wideFrom);
    std::string model, otherModel;
    const bool longTexts = maxInsert > 1000;
    // The text's size is included, so edits also land right at its end.
    auto position = [&](const std::string& m) { return uint64_t(random() % (m.size() + 1)); };
    for (int step = 0; step < steps; ++step) {
        // Out of 100: 40 inserts, 35 erases, 8 appends, 5 writes into room, 7 range views and 3
        // swaps. The last two may clear the buffer, one time in four, and long texts use just one
        // of them, so that they get the chance to grow.
        const int op = int(random() % 100);
        if (op < 40) {
            const uint64_t pos = position(model);
            const std::string bytes = longTexts && random() % 4 == 0
                                          ? manyLines(random, random() % size_t(maxInsert))
                                          : randomText(random, 40);
            buffer.insert(pos, bytes);
            model.insert(size_t(pos), bytes);
        } else if (op < 75) {
            // The two ends may be equal, so erasing nothing is tried as well.
            uint64_t from = position(model), to = position(model);
            if (from > to) std::swap(from, to);
            // Mostly a few bytes, as keys delete them.
            if (random() % 2 && to > from + 3) to = from + random() % 4;
            buffer.erase(from, to);
            model.erase(size_t(from), size_t(to - from));
        } else if (op < 83) {
            const std::string bytes = randomText(random, 40);
            buffer.append(bytes);
            model += bytes;
        } else if (op < 88) {
            const std::string bytes = randomText(random, 60);
            // Up to 19 bytes more room than is written, so commit must take the count it is given
            // and not the size of the room.
            const size_t room = bytes.size() + random() % 20;
            if (random() % 2) buffer.reserve(random() % 1000);
            // The bytes go straight into the buffer's own memory and become text only with the
            // commit, so no other edit may come in between.
            char* at = buffer.appendRoom(room);
            std::memcpy(at, bytes.data(), bytes.size());
            if (random() % 2) {
                buffer.commit(bytes.size());
                model += bytes;
            } else {
                // As a file is read in: every break made CR LF, the room grown for it.
                buffer.commitWithCrLf(bytes.size());
                model += crLfBreaks(bytes);
            }
        } else if (op < 95) {
            uint64_t from = position(model), to = position(model);
            if (from > to) std::swap(from, to);
            // The view must be contiguous, so a range across the gap makes the buffer move it; the
            // checks after this step and the edits of later ones then run with the gap in a new
            // place.
            QCOMPARE(b(buffer.range(from, to)), b(std::string_view(model).substr(from, to - from)));
        } else if (op < 98) {
            // The other buffer keeps its text and gap while it is out of use and returns with a
            // later swap, so state left behind by swap shows up here or in the check after the
            // loop.
            buffer.swap(other);
            std::swap(model, otherModel);
        } else if (op < 99 || !longTexts) {
            if (random() % 4 == 0) {
                buffer.clear();
                model.clear();
            }
        }
        checkBuffer(buffer, model, !longTexts);
        // Stops at the first bad step; later ones would only repeat the failure and bury the step
        // that caused it.
        if (QTest::currentTestFailed()) {
            qWarning("after step %d (operation %d)", step, op);
            return;
        }
    }
    checkBuffer(other, otherModel, !longTexts);
    QCOMPARE(b(buffer.view()), b(model));
}

void TestTextBuffer::edges_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("edit");
    // What the two numbers mean depends on the edit. An insert uses the first as its position and
    // ignores the second; an erase takes them as a half-open range; for appendRoom they are the
    // room asked for and the bytes committed.
    QTest::addColumn<quint64>("from");
    QTest::addColumn<quint64>("to");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QList<quint64>>("lineEnds");

    using L = QList<quint64>;
    QTest::newRow("CR LF into nothing") << QByteArray() << "insert" << 0ull << 0ull
                                        << QByteArray("\r\n") << QByteArray("\r\n") << L{0, 2};
    QTest::newRow("CR LF at the start")
        << QByteArray("ab\r\ncd") << "insert" << 0ull << 0ull << QByteArray("\r\n")
        << QByteArray("\r\nab\r\ncd") << L{0, 4, 8};
    QTest::newRow("CR LF at the end")
        << QByteArray("ab\r\ncd") << "insert" << 6ull << 0ull << QByteArray("\r\n")
        << QByteArray("ab\r\ncd\r\n") << L{2, 6, 8};
    QTest::newRow("CR LF at a line's start")
        << QByteArray("ab\r\ncd") << "insert" << 4ull << 0ull << QByteArray("\r\n")
        << QByteArray("ab\r\n\r\ncd") << L{2, 4, 8};
    // The inserted LF completes the pair with the CR before it, and the old LF is left to end an
    // empty line: ends 2, 4 and 7.
    QTest::newRow("LF between CR and LF")
        << QByteArray("ab\r\ncd") << "insert" << 3ull << 0ull << QByteArray("\n")
        << QByteArray("ab\r\n\ncd") << L{2, 4, 7};
    QTest::newRow("text before a final break")
        << QByteArray("ab\r\n") << "insert" << 2ull << 0ull << QByteArray("x\r\ny")
        << QByteArray("abx\r\ny\r\n") << L{3, 6, 8};
    QTest::newRow("erase a break") << QByteArray("ab\r\ncd") << "erase" << 2ull << 4ull
                                   << QByteArray() << QByteArray("abcd") << L{4};
    // The CR left over is ordinary text, so the two lines join and the one end is at 5.
    QTest::newRow("erase the LF alone") << QByteArray("ab\r\ncd") << "erase" << 3ull << 4ull
                                        << QByteArray() << QByteArray("ab\rcd") << L{5};
    QTest::newRow("erase the CR alone") << QByteArray("ab\r\ncd") << "erase" << 2ull << 3ull
                                        << QByteArray() << QByteArray("ab\ncd") << L{2, 5};
    // The cut starts between a CR and its LF. The CR stays behind as text in "a\rc", so the first
    // line ends at 3.
    QTest::newRow("erase across breaks")
        << QByteArray("a\r\nb\r\nc\r\nd") << "erase" << 2ull << 6ull << QByteArray()
        << QByteArray("a\rc\r\nd") << L{3, 6};
    QTest::newRow("erase from a line's start to another's")
        << QByteArray("a\r\nb\r\nc\r\nd") << "erase" << 3ull << 9ull << QByteArray()
        << QByteArray("a\r\nd") << L{1, 4};
    QTest::newRow("erase the last break") << QByteArray("a\r\nb\r\n") << "erase" << 4ull << 6ull
                                          << QByteArray() << QByteArray("a\r\nb") << L{1, 4};
    QTest::newRow("erase everything") << QByteArray("a\r\n\r\nb\r\n") << "erase" << 0ull << 8ull
                                      << QByteArray() << QByteArray() << L{0};
    QTest::newRow("append after appendRoom")
        << QByteArray("ab") << "appendRoom" << 100ull << 6ull << QByteArray("\r\ncd\r\n")
        << QByteArray("ab\r\ncd\r\n") << L{2, 6, 8};
    QTest::newRow("appendRoom, nothing written")
        << QByteArray("a\r\n") << "appendRoom" << 4096ull << 0ull << QByteArray()
        << QByteArray("a\r\n") << L{1, 3};
    QTest::newRow("appendRoom on nothing") << QByteArray() << "appendRoom" << 1ull << 1ull
                                           << QByteArray("\n") << QByteArray("\n") << L{0, 1};
    // The LF alone and the CR alone each become CR LF, while the pair stays as it is. Six bytes
    // turn into eight, more than the room of 6 that was asked for, so the commit itself has to
    // find more.
    QTest::newRow("a file's breaks made CR LF")
        << QByteArray("ab") << "appendRoomCrLf" << 6ull << 6ull << QByteArray("\ncd\r\r\n")
        << QByteArray("ab\r\ncd\r\n\r\n") << L{2, 6, 8, 10};
    // With 15 bytes in front, the first CR is at 15 and its LF at 16, on either side of a 16-byte
    // edge.
    QTest::newRow("breaks astride a block's edge")
        << QByteArray(15, 'x') << "insert" << 15ull << 0ull << QByteArray("\r\n\r\n")
        << QByteArray(15, 'x') + "\r\n\r\n"
        << L{15, 17, 19};
}

void TestTextBuffer::edges() {
    QFETCH(QByteArray, before);
    QFETCH(QString, edit);
    QFETCH(quint64, from);
    QFETCH(quint64, to);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, after);
    QFETCH(QList<quint64>, lineEnds);

    TextBuffer buffer;
    // In pieces, so the gap sits inside the text when the edit comes.
    const std::string text = s(before);
    // For "ab\r\ncd" the steps give "ab\r", then "\ncdab\r", then "ab\r" again, and last the whole
    // text. Here the final append also joins an LF to a CR added earlier.
    buffer.append(std::string_view(text).substr(0, text.size() / 2));
    buffer.insert(0, std::string_view(text).substr(text.size() / 2));
    buffer.erase(0, text.size() - text.size() / 2);
    buffer.append(std::string_view(text).substr(text.size() / 2));
    checkBuffer(buffer, text);

    if (edit == "insert") {
        buffer.insert(from, s(bytes));
    } else if (edit == "erase") {
        buffer.erase(from, to);
    } else {
        // Any edit that is neither "insert" nor "erase" writes into room.
        char* room = buffer.appendRoom(size_t(from));
        std::memcpy(room, bytes.constData(), size_t(bytes.size()));
        if (edit == "appendRoomCrLf")
            buffer.commitWithCrLf(size_t(to));
        else
            buffer.commit(size_t(to));
    }
    checkBuffer(buffer, s(after));
    // checkBuffer takes its line ends from the model's own rule; comparing with the list written
    // by hand catches a mistake that the model and the buffer share.
    QList<quint64> ends;
    for (uint64_t line = 0; line < buffer.lineCount(); ++line) ends << buffer.lineEnd(line);
    QCOMPARE(ends, lineEnds);
}

void TestTextBuffer::breakAtEveryOffset() {
    // Every place of a break within a vector block and the next, and every alignment of the
    // text it goes into.
    for (size_t lead = 0; lead < 17; ++lead)
        for (size_t at = 0; at < 48; ++at) {
            std::string bytes(48, 'y');
            bytes[at] = '\n';
            // A second break 7 bytes on, where it fits, so that a search which stops at the first
            // match in a block is found out.
            if (at + 7 < 48) bytes[at + 7] = '\n';
            TextBuffer buffer;
            std::string model(lead, 'x');
            buffer.append(model);
            // Goes into the middle of the lead, so there is text on both sides; with a lead of 0
            // or 1 it goes in at the front.
            buffer.insert(lead / 2, bytes);
            model.insert(lead / 2, bytes);
            checkBuffer(buffer, model);
            // The same bytes again at the end, now behind lead + 48 bytes, so every break is also
            // found by way of append.
            buffer.append(bytes);
            model += bytes;
            checkBuffer(buffer, model);
            if (QTest::currentTestFailed()) {
                qWarning("lead %zu, break at %zu", lead, at);
                return;
            }
        }
}

void TestTextBuffer::copyLeavesViewsInPlace() {
    TextBuffer buffer;
    std::string model;
    // Ten lines of 8 bytes and ninety of 9 make 890 bytes, so all the positions used below exist.
    for (int i = 0; i < 100; ++i) model += "line " + std::to_string(i) + "\r\n";
    buffer.append(model);
    buffer.insert(200, "x");
    model.insert(200, "x");
    // The gap now sits at 201; a view across it moves it, and nothing that only reads may.
    const std::string_view view = buffer.range(100, 300);
    std::string out(400, '\0');
    // Reads from before the view to beyond it; had copy() moved the gap, the comparison of the
    // view below would see shifted bytes.
    buffer.copy(0, 400, out.data());
    QCOMPARE(b(out), b(model.substr(0, 400)));
    QCOMPARE(buffer.text(150, 250), model.substr(150, 100));
    QCOMPARE(buffer.at(250), model[250]);
    // A position's line number is the count of LFs before it.
    QCOMPARE(buffer.lineOf(250), uint64_t(std::count(model.begin(), model.begin() + 250, '\n')));
    QCOMPARE(b(view), b(model.substr(100, 200)));
    // A view inside either side of the gap is read where it lies.
    QCOMPARE(buffer.range(120, 140).data(), view.data() + 20);
}

void TestTextBuffer::widensItsIndex() {
    TextBuffer buffer(64);
    std::string model;
    for (int i = 0; i < 10; ++i) model += "ab\r\n";
    buffer.append(model);
    // Ten breaks at 4 bytes each: the index has one entry per LF and none for the first line,
    // which always starts at 0. The text is 40 bytes long, below the limit of 64.
    QCOMPARE(buffer.indexBytes(), uint64_t(10 * 4));
    // Edits on both sides of a pending shift, then past the limit.
    buffer.insert(6, "xx");
    // Takes "ab" and a CR but leaves the LF, so there are still ten breaks, one of them without
    // its CR.
    buffer.erase(30, 33);
    model.insert(6, "xx");
    model.erase(30, 3);
    // The size goes 40, 42, 39 and now 69, past 64. The entries are widened right after edits that
    // moved some of them, and the 40 breaks then take 320 bytes.
    buffer.insert(20, std::string(30, '\n'));
    model.insert(20, std::string(30, '\n'));
    checkBuffer(buffer, model);
    QCOMPARE(buffer.indexBytes(), uint64_t(std::count(model.begin(), model.end(), '\n') * 8));
    // Clearing brings back the narrow entries: one break, 4 bytes.
    buffer.clear();
    buffer.append("a\r\n");
    QCOMPARE(buffer.indexBytes(), uint64_t(4));
}

void TestTextBuffer::linesWrittenInPlace_data() {
    QTest::addColumn<quint64>("wideFrom");
    QTest::addColumn<QByteArray>("before");
    QTest::newRow("empty text") << (quint64(1) << 32) << QByteArray();
    QTest::newRow("after a text") << (quint64(1) << 32) << QByteArray("ab\r\ncd");
    QTest::newRow("wide index") << quint64(0) << QByteArray("x\r\n");
    // These 42 bytes are under the limit of 64, but the 27 to be added bring the text to 69, so
    // asking for the room has to widen the entries already there.
    QTest::newRow("widened by the room") << quint64(64) << QByteArray(40, 'x') + "\r\n";
}

// Lines and their starts written into the room in any order, as two threads do, make the
// same text and index as appending them; the index then follows edits as ever.
void TestTextBuffer::linesWrittenInPlace() {
    QFETCH(quint64, wideFrom);
    QFETCH(QByteArray, before);
    TextBuffer buffer(wideFrom);
    std::string model = before.toStdString();
    buffer.append(model);
    // Empty lines and a line with a zero byte inside: lengths have to come from the sizes, not
    // from a search for an end.
    const std::vector<std::string> lines = {"one", "", std::string("\xD0\x96\0z", 4),
                                            "two", "", "three"};
    std::string added;
    for (const std::string& line : lines) added += line + "\r\n";
    const TextBuffer::LinesRoom room = buffer.appendLinesRoom(added.size(), lines.size());
    QCOMPARE(room.base, uint64_t(model.size()));
    // Exactly one of the two arrays is given, and the size after the lines are added decides
    // which.
    QCOMPARE(room.wideStarts != nullptr, wideFrom <= model.size() + added.size());
    QCOMPARE(room.narrowStarts == nullptr, room.wideStarts != nullptr);
    // The second half first.
    for (const size_t half : {size_t(1), size_t(0)}) {
        size_t at = 0;
        for (size_t k = 0; k < lines.size(); ++k) {
            // The offset moves on for skipped lines too, so each half finds its places without the
            // other half having been written.
            at += lines[k].size() + 2;
            if ((k < lines.size() / 2) == (half == 1)) continue;
            std::memcpy(room.text + at - lines[k].size() - 2, (lines[k] + "\r\n").data(),
                        lines[k].size() + 2);
            // The offset counts from the room's first byte and points just past line k's break,
            // where the next line starts. For these lines it runs 5, 7, 13, 18, 20, 27.
            room.setStart(k, at);
        }
    }
    buffer.commitLines(added.size(), lines.size());
    model += added;
    checkBuffer(buffer, model);
    // Lands inside "three", four bytes before the end, so a line written in place is split and the
    // start after it has to move by 3.
    buffer.insert(model.size() - 4, "a\nb");
    model.insert(model.size() - 4, "a\nb");
    buffer.append("end");
    model += "end";
    checkBuffer(buffer, model);
}

void TestTextBuffer::firstMoveIntoBigText_data() {
    QTest::addColumn<quint64>("at");
    // 2 MiB, 2097152 bytes. The rows put the first edit just before, on and a little after
    // multiples of it, and also at the very top, at the second line (each line is 6 bytes) and
    // about halfway.
    const quint64 step = quint64(2) << 20;
    QTest::newRow("top") << quint64(0);
    QTest::newRow("second line") << quint64(6);
    QTest::newRow("before a 2 MiB step") << step - 1;
    QTest::newRow("on a step") << step;
    QTest::newRow("after a step") << 3 * step + 5;
    QTest::newRow("middle") << (quint64(15) << 20);
}

// A gap at the end of a text of tens of megabytes moved far in, as the first key in a list
// just opened does, then moved on, edited on both sides and taken whole again: text and
// line index stay right across every step, and a paste longer than the gap grows the block
// the move left behind.
void TestTextBuffer::firstMoveIntoBigText() {
    QFETCH(quint64, at);
    std::string model;
    model.reserve(31 << 20);
    // Five million lines of 6 bytes, 30000000 in all, which fits the 31 MiB reserved above.
    for (int i = 0; i < 5000000; ++i) model += char('a' + i % 26) + std::string("bcd\r\n");
    TextBuffer buffer;
    std::memcpy(buffer.appendRoom(model.size()), model.data(), model.size());
    // All breaks are CR LF already, so the text must come out of the commit unchanged.
    buffer.commitWithCrLf(model.size());
    buffer.trim();

    const auto edit = [&](uint64_t pos, std::string_view bytes) {
        buffer.insert(pos, bytes);
        model.insert(size_t(pos), bytes);
    };
    // The first edit away from the end. The next goes in right behind these four bytes, and the
    // third far off in the middle of the text, so the gap travels a long way again.
    edit(at, "x\r\ny");
    edit(at + 4, "z");
    edit(model.size() / 2, "\r\nmiddle");
    // Takes out 39 bytes, starting inside what may just have been inserted; the model is given a
    // count where the buffer takes an end.
    buffer.erase(at + 1, at + 40);
    model.erase(size_t(at + 1), 39);
    edit(1, "\r\n");
    std::string paste(9 << 20, 'p');
    // A break every 4096 bytes, 2304 in 9 MiB, written over two bytes so that the paste keeps its
    // length.
    for (size_t i = 7; i < paste.size(); i += 4096) paste.replace(i, 2, "\r\n");
    edit(at + 2, paste);
    QCOMPARE(buffer.size(), uint64_t(model.size()));
    // text() copies everything into one string, so it reads across the gap wherever the edits left
    // it.
    QVERIFY(buffer.text(0, buffer.size()) == model);
    const std::vector<uint64_t> starts = modelStarts(model);
    QCOMPARE(buffer.lineCount(), uint64_t(starts.size()));
    // Every line: a sample missed the pasted ones.
    for (uint64_t line = 0; line < starts.size(); ++line)
        if (buffer.lineStart(line) != starts[line]) QCOMPARE(buffer.lineStart(line), starts[line]);
    // Position at + 3 is inside the paste, which went in at at + 2.
    QCOMPARE(buffer.lineOf(at + 3),
             uint64_t(std::count(model.begin(), model.begin() + at + 3, '\n')));
}

// The buffer needs no event loop or window, so the tests run without an application object.
QTEST_APPLESS_MAIN(TestTextBuffer)
#include "tst_text_buffer.moc"
