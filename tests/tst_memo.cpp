// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QMimeData>
#include <QStringDecoder>
#include <QVBoxLayout>
#include <QInputMethodEvent>
#include <QScrollBar>
#include <QtTest>

#include <random>
#include <string>
#include <vector>

#include "test_support.h"
#include "toolkit/memo.h"
#include "analysis/filter_command.h"
#include "core/code_page.h"

namespace {

// Asks for the lines one by one by index, so Count and strings are checked against each other. A
// pane with no lines gives an empty list.
QByteArrayList linesOf(const TMemo& memo) {
    QByteArrayList out;
    for (int i = 0; i < memo.Lines->Count(); ++i) out << b(memo.Lines->strings(i));
    return out;
}

// What the pane holds and shows, as UTF-8.
QByteArray held(const TMemo& memo) {
    // Goes through QString, so the answer is UTF-8 whatever encoding the pane is in. Lines->Text()
    // speaks the pane's own encoding instead: "ё" in a Windows-1251 pane is one byte there and two
    // bytes here.
    return memo.toQString(0, memo.buffer().size()).toUtf8();
}

// Key presses as a real keyboard delivers them: Ctrl+letter carries a control character, so
// only a binding of the pane can make it change the text.
void pressKey(QWidget* w, Qt::Key key, Qt::KeyboardModifiers mods, const QString& text = {}) {
    // The text is passed in as it is, because the simpler keyClick would work out a text of its
    // own from the key.
    QTest::sendKeyEvent(QTest::Click, w, key, text, mods);
}

// One key per character, a surrogate pair included.
void typeText(QWidget* w, const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Qt's key codes for ASCII letters are those of the capitals, so "x" is sent as Key_X with
        // the text "x". Other characters have just their text to go by.
        const Qt::Key key = c.unicode() < 0x80 ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown;
        // For "x😀" the size is 3: the second round finds a high surrogate at 1, sends two units in
        // one press and steps i past the low one. A high surrogate at the very end is sent alone.
        const qsizetype n = c.isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        pressKey(w, key, Qt::NoModifier, text.mid(i, n));
        i += n - 1;
    }
}

// The ways text gets into a pane besides the commands, at the caret (a drop at the pane's
// middle, past the end of a one-line text).
enum Way { Type, Paste, Drop, Compose };

// Each way goes through the events a widget gets from Qt, so the pane's own handlers do the work
// and nothing is written to the buffer from here. The pane needs the focus first, and the caller
// places the caret. Paste also leaves its text on the application's clipboard.
void enterText(TMemo& memo, Way way, const QString& text) {
    switch (way) {
        case Type:
            typeText(&memo, text);
            break;
        case Paste:
            QApplication::clipboard()->setText(text);
            pressKey(&memo, Qt::Key_V, Qt::ControlModifier, QString(QChar(0x16)));
            break;
        case Drop: {
            QMimeData data;
            data.setText(text);
            const QPoint at = memo.viewport()->rect().center();
            // A widget is offered a drop after it has been asked with a drag enter, so both events
            // are sent. They point to data without owning it; it has to outlive them and whatever
            // the drop leaves for the event loop, which is why the loop runs inside this block.
            QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(memo.viewport(), &enter);
            QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(memo.viewport(), &drop);
            QCoreApplication::processEvents();
            break;
        }
        case Compose: {
            QInputMethodEvent composed;
            // A commit string without any preedit text is the last step of a composition: finished
            // text that was not typed as keys.
            composed.setCommitString(text);
            QApplication::sendEvent(&memo, &composed);
            break;
        }
    }
}

// Two panes in one window, the first one focused.
struct PanePair {
    // The window owns the layout and both panes as their parent and deletes them with itself, so
    // the two pointers must not be deleted and are good for as long as the pair lives.
    QWidget window;
    TMemo* first;
    TMemo* second;

    PanePair() {
        auto* layout = new QVBoxLayout(&window);
        // Tab order follows the order of creation, and tabMovesFocus counts on the first pane
        // coming before the second.
        first = new TMemo(&window);
        second = new TMemo(&window);
        layout->addWidget(first);
        layout->addWidget(second);
        window.resize(300, 300);
        window.show();
        window.activateWindow();
    }
    // Keyboard focus takes hold in an active window, so the wait for activation comes before
    // setFocus. It returns false when either wait runs out; tests check that before they send
    // keys, which might otherwise reach no pane.
    bool ready() {
        if (!QTest::qWaitForWindowActive(&window)) return false;
        first->setFocus();
        return QTest::qWaitFor([&] { return first->hasFocus(); });
    }
};

}  // namespace

class TestMemo : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls a function ending in _data first and then runs the test of the same name once
    // for each row it added. The names given to QFETCH must match the columns there, and the types
    // too.
    void setTextAndLines_data();
    void setTextAndLines();
    void appendLine_data();
    void appendLine();
    void appendManyEqualsAppendOneByOne_data();
    void appendManyEqualsAppendOneByOne();
    void bulkAppendKeepsOrder_data();
    void bulkAppendKeepsOrder();
    void readLineIsWhole_data();
    void readLineIsWhole();
    void unchangedTextLeavesViewAlone();
    void emptyTextEmpties();
    void textReturnsExactBytes();
    void bigTextRoundTrip();
    void tabMovesFocus();
    void editorKeysDoNothing_data();
    void editorKeysDoNothing();
    void foreignTextMakesPaneUtf8_data();
    void foreignTextMakesPaneUtf8();
    void encodingChangeKeepsTheCaret();
    void utf8PaneTakesEveryCharacter();
    void onlyUserEditsAreUndoable();
    void chordKeysTypeNothing_data();
    void chordKeysTypeNothing();
    void nulIsACharacter_data();
    void nulIsACharacter();
    void scrollBarsAlwaysShown_data();
    void scrollBarsAlwaysShown();
    void horizontalRangeFollowsWidestLine();
    void widestLineCountsCharacters();
    void coloursFollowPalette();
    void filterOnTwoThreadsIndexesThePanes();
};

// The rows fix how lines are counted: a break ends its line and opens no new one by itself. No
// text is 0 lines, "a" and "a" with CR LF are both 1, and a second CR LF adds a blank line to make
// 2. The text still tells "a" from "a" with its break, though the lines are the same.
void TestMemo::setTextAndLines_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArrayList>("lines");

    const QByteArray E;
    QTest::newRow("empty") << E << E << QByteArrayList{};
    QTest::newRow("a") << QByteArray("a") << QByteArray("a") << QByteArrayList{"a"};
    QTest::newRow("a CRLF") << QByteArray("a\r\n") << QByteArray("a\r\n") << QByteArrayList{"a"};
    QTest::newRow("a CRLF CRLF") << QByteArray("a\r\n\r\n") << QByteArray("a\r\n\r\n")
                                 << QByteArrayList{"a", E};
    QTest::newRow("CRLF") << QByteArray("\r\n") << QByteArray("\r\n") << QByteArrayList{E};
    QTest::newRow("a CRLF b") << QByteArray("a\r\nb") << QByteArray("a\r\nb")
                              << QByteArrayList{"a", "b"};
    QTest::newRow("a CRLF b CRLF")
        << QByteArray("a\r\nb\r\n") << QByteArray("a\r\nb\r\n") << QByteArrayList{"a", "b"};
    QTest::newRow("CRLF a") << QByteArray("\r\na") << QByteArray("\r\na") << QByteArrayList{E, "a"};

    // Every break ends up as CR LF, whatever form it came in.
    QTest::newRow("a LF b") << QByteArray("a\nb") << QByteArray("a\r\nb")
                            << QByteArrayList{"a", "b"};
    QTest::newRow("a CR b") << QByteArray("a\rb") << QByteArray("a\r\nb")
                            << QByteArrayList{"a", "b"};
    // CR and LF make one break in that order alone. LF CR is two breaks with a blank line between
    // them; in the next row the first CR stands by itself and the second one pairs with the LF.
    QTest::newRow("a LF CR b") << QByteArray("a\n\rb") << QByteArray("a\r\n\r\nb")
                               << QByteArrayList{"a", E, "b"};
    QTest::newRow("a CR CRLF b") << QByteArray("a\r\r\nb") << QByteArray("a\r\n\r\nb")
                                 << QByteArrayList{"a", E, "b"};
    QTest::newRow("a CRLF LF b") << QByteArray("a\r\n\nb") << QByteArray("a\r\n\r\nb")
                                 << QByteArrayList{"a", E, "b"};
    QTest::newRow("a CR") << QByteArray("a\r") << QByteArray("a\r\n") << QByteArrayList{"a"};
    QTest::newRow("a LF") << QByteArray("a\n") << QByteArray("a\r\n") << QByteArrayList{"a"};
    QTest::newRow("LF LF") << QByteArray("\n\n") << QByteArray("\r\n\r\n") << QByteArrayList{E, E};

    // A NUL is a character of its line.
    const QByteArray nul(1, '\0');
    // The length has to be given: built from the pointer alone, a QByteArray would stop at the
    // first NUL and the row would test just "a".
    QTest::newRow("a NUL b CRLF c") << QByteArray("a\0b\r\nc", 6) << QByteArray("a\0b\r\nc", 6)
                                    << QByteArrayList{QByteArray("a\0b", 3), "c"};
    QTest::newRow("NUL a") << QByteArray("\0a", 2) << QByteArray("\0a", 2)
                           << QByteArrayList{QByteArray("\0a", 2)};
    // A NUL after the last break is text, so it makes a second line. Three bytes become four
    // because the LF gains a CR.
    QTest::newRow("a LF NUL") << QByteArray("a\n\0", 3) << QByteArray("a\r\n\0", 4)
                              << QByteArrayList{"a", nul};
    QTest::newRow("NULs only") << QByteArray(3, '\0') << QByteArray(3, '\0')
                               << QByteArrayList{QByteArray(3, '\0')};
    // 0x98 has no character in Windows-1251 but must come back as the same byte. The last CR has
    // nothing after it and still becomes a full CR LF.
    QTest::newRow("cyrillic") << QByteArray("\xC0\xFF\n\xA8\x98\r")
                              << QByteArray("\xC0\xFF\r\n\xA8\x98\r\n")
                              << QByteArrayList{"\xC0\xFF", "\xA8\x98"};
}

void TestMemo::setTextAndLines() {
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, text);
    QFETCH(QByteArrayList, lines);

    // A pane that already holds something, so no row passes by leaving it as it was.
    TMemo memo;
    memo.Lines->SetText("old\r\nlines");
    memo.Lines->SetText(s(input));

    QCOMPARE(b(memo.Lines->Text()), text);
    QCOMPARE(memo.Lines->Count(), int(lines.size()));
    QCOMPARE(linesOf(memo), lines);
    // The index one past the last line is allowed and gives an empty string.
    QCOMPARE(b(memo.Lines->strings(memo.Lines->Count())), QByteArray());
}

// What add writes depends on how the text ends. If it is empty or ends in a break, the new line
// goes in with a break after it. If the last line is open, the break goes in front and the new
// line stays open: "a" and "x" give "a", CR LF, "x". Adding a blank line to an open "a" therefore
// just closes it, and the count stays 1.
void TestMemo::appendLine_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArrayList>("added");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<int>("count");

    const QByteArray E;
    QTest::newRow("empty + x") << E << QByteArrayList{"x"} << QByteArray("x\r\n") << 1;
    QTest::newRow("a CRLF + x") << QByteArray("a\r\n") << QByteArrayList{"x"}
                                << QByteArray("a\r\nx\r\n") << 2;
    QTest::newRow("a + x") << QByteArray("a") << QByteArrayList{"x"} << QByteArray("a\r\nx") << 2;
    QTest::newRow("empty + empty") << E << QByteArrayList{E} << QByteArray("\r\n") << 1;
    QTest::newRow("a CRLF + empty")
        << QByteArray("a\r\n") << QByteArrayList{E} << QByteArray("a\r\n\r\n") << 2;
    QTest::newRow("a + empty") << QByteArray("a") << QByteArrayList{E} << QByteArray("a\r\n") << 1;
    // The empty line only closed the last one, so it is gone after the next append.
    QTest::newRow("a + empty + x")
        << QByteArray("a") << QByteArrayList{E, "x"} << QByteArray("a\r\nx\r\n") << 2;
    QTest::newRow("a + x + y") << QByteArray("a") << QByteArrayList{"x", "y"}
                               << QByteArray("a\r\nx\r\ny") << 3;
    QTest::newRow("empty + empty + empty")
        << E << QByteArrayList{E, E} << QByteArray("\r\n\r\n") << 2;
}

void TestMemo::appendLine() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArrayList, added);
    QFETCH(QByteArray, after);
    QFETCH(int, count);

    TMemo memo;
    memo.Lines->SetText(s(before));
    for (const QByteArray& line : added) {
        // add returns the count from before the call. In the row "a + empty + x" that is 1 both
        // times, since the blank line closed "a" without adding to the count.
        const int n = memo.Lines->Count();
        QCOMPARE(memo.Lines->add(s(line)), n);
    }
    QCOMPARE(b(memo.Lines->Text()), after);
    QCOMPARE(memo.Lines->Count(), count);
}

void TestMemo::appendManyEqualsAppendOneByOne_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArrayList>("added");

    const QByteArray E;
    // Blank lines stand inside the list, doubled and beside others, because an append that joins
    // lines in bulk can most easily lose or double a break there. The three starting texts give
    // each list a pane that is empty, closed or open at its end.
    const QByteArrayList mixed{"x", E, "y", E, E, "\xC0\x98"};
    for (const QByteArray& before : {E, QByteArray("a\r\n"), QByteArray("a")}) {
        const QByteArray tag = before.isEmpty() ? "empty" : before == "a" ? "no break" : "break";
        QTest::newRow((tag + ": mixed").constData()) << before << mixed;
        QTest::newRow((tag + ": empties").constData()) << before << QByteArrayList{E, E, E};
        QTest::newRow((tag + ": empty then x").constData()) << before << QByteArrayList{E, "x"};
        QTest::newRow((tag + ": one").constData()) << before << QByteArrayList{"x"};
        QTest::newRow((tag + ": none").constData()) << before << QByteArrayList{};
    }
}

void TestMemo::appendManyEqualsAppendOneByOne() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArrayList, added);

    TMemo one, many;
    one.Lines->SetText(s(before));
    many.Lines->SetText(s(before));
    // The views point into these strings, so the vector has to be complete before the views are
    // made: growing it moves the strings, and short ones keep their characters inside the object.
    std::vector<std::string> owned;
    for (const QByteArray& line : added) owned.push_back(s(line));
    std::vector<std::string_view> views(owned.begin(), owned.end());

    // The pane filled by add is the model here, and appendLine checks add itself. For an empty
    // list the loop does nothing, so addStrings must leave the text alone too.
    for (const auto& line : owned) one.Lines->add(line);
    many.Lines->addStrings(views);

    QCOMPARE(b(many.Lines->Text()), b(one.Lines->Text()));
    QCOMPARE(many.Lines->Count(), one.Lines->Count());
}

void TestMemo::bulkAppendKeepsOrder_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QList<int>>("sizes");
    // Writes around the size at which the pane gathers them, and a long line between short
    // ones: each lands after the one before.
    const int piece = 1 << 17;
    QTest::newRow("short ones") << QByteArray() << QList<int>{1, 2, 0, 3};
    QTest::newRow("long alone") << QByteArray() << QList<int>{3 * piece + 5};
    QTest::newRow("short, long, short") << QByteArray("a\r\n") << QList<int>{7, piece, 2};
    QTest::newRow("long, short, long")
        << QByteArray() << QList<int>{piece + 1, 1, piece, piece - 1};
    // The sizes run past the piece in small steps: piece - 3 and 2 make piece - 1, the next 2
    // makes piece + 1, and then comes a write of two whole pieces.
    QTest::newRow("short ones past the piece")
        << QByteArray() << QList<int>{piece - 3, 2, 2, piece * 2};
}

void TestMemo::bulkAppendKeepsOrder() {
    QFETCH(QByteArray, before);
    QFETCH(QList<int>, sizes);
    TMemo memo;
    memo.Lines->SetText(s(before));
    std::string expected = s(before);
    std::vector<std::string> writes;
    for (int i = 0; i < sizes.size(); ++i) {
        // Lines of their own letter, so a write out of its place shows.
        std::string w(size_t(sizes[i]), char('b' + i));
        // The break replaces the last two bytes, so the write keeps its size: 7 gives five letters
        // and CR LF, and 2 gives the break alone. Writes of 0 or 1 byte have no break, so a single
        // letter runs on into the next write.
        if (w.size() >= 2) w.replace(w.size() - 2, 2, "\r\n");
        writes.push_back(w);
    }
    // append is told the full number of bytes before the first write, so the sizes are added up
    // beforehand.
    uint64_t total = 0;
    for (const std::string& w : writes) total += w.size();
    {
        // finish comes after the last write, and the block then destroys the writer, so the pane
        // is read with no append still open on it. The writes are joined as they stand; unlike
        // add, this adds no breaks between them.
        const std::unique_ptr<core::TextAppend> out = memo.append(total);
        for (const std::string& w : writes) {
            out->write(w);
            expected += w;
        }
        out->finish();
    }
    QCOMPARE(b(memo.Lines->Text()), b(expected));
}

void TestMemo::readLineIsWhole_data() {
    QTest::addColumn<QByteArray>("line");

    auto pattern = [](int length, const char* alphabet) {
        QByteArray out;
        const int n = int(strlen(alphabet));
        // The term i / 13 shifts the pattern by one place every 13 bytes, so a piece lost or
        // repeated inside a long line is likely to show. With "abc " byte 13 is (91 + 1) % 4 = 0,
        // an "a", where i * 7 alone would give 3, the space.
        for (int i = 0; i < length; ++i) out += alphabet[(i * 7 + i / 13) % n];
        return out;
    };
    QTest::newRow("4096") << pattern(4096, "abc ");
    QTest::newRow("4097") << pattern(4097, "abc ");
    QTest::newRow("5000") << pattern(5000, "abc ");
    QTest::newRow("10000") << pattern(10000, "xyz,");
    // Two UTF-8 bytes per character inside the pane.
    QTest::newRow("5000 cyrillic") << pattern(5000, "\xC0\xE0\xFF\xA8\x98");
}

void TestMemo::readLineIsWhole() {
    QFETCH(QByteArray, line);

    TMemo memo;
    memo.Lines->SetText(s("a\r\n" + line + "\r\nb"));
    QCOMPARE(memo.Lines->Count(), 3);
    QCOMPARE(b(memo.Lines->strings(1)), line);
    QCOMPARE(b(memo.Lines->strings(2)), QByteArray("b"));
    QCOMPARE(b(memo.Lines->strings(3)), QByteArray());
    // Indexes outside 0 to Count - 1 give an empty string on both sides, however far off they are.
    QCOMPARE(b(memo.Lines->strings(-1)), QByteArray());
    QCOMPARE(b(memo.Lines->strings(1000)), QByteArray());

    memo.Lines->clear();
    memo.Lines->add(s(line));
    QCOMPARE(b(memo.Lines->strings(0)), line);
    QCOMPARE(b(memo.Lines->strings(1)), QByteArray());
}

void TestMemo::unchangedTextLeavesViewAlone() {
    TMemo memo;
    memo.resize(200, 100);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));

    std::string crlf, lf;
    for (int i = 0; i < 300; ++i) {
        crlf += "line " + std::to_string(i) + "\r\n";
        lf += "line " + std::to_string(i) + "\n";
    }
    memo.Lines->SetText(crlf);
    const uint64_t anchor = memo.buffer().lineStart(150);
    memo.setSelection(anchor, anchor + 7);
    // Scrolling comes after the selection, which could move the view itself. The events run before
    // the positions are noted, so that nothing still waiting can shift them later.
    memo.scrollToLine(120);
    QCoreApplication::processEvents();
    const uint64_t pos = memo.caret();
    const uint64_t anchorBefore = memo.anchor();
    const uint64_t first = memo.firstVisibleLine();
    // If the view were at the top already, the comparison below would hold even after a reset.
    QVERIFY(first > 0);

    // Same text after normalisation: nothing may move.
    memo.Lines->SetText(crlf);
    memo.Lines->SetText(lf);
    QCoreApplication::processEvents();
    QCOMPARE(memo.caret(), pos);
    QCOMPARE(memo.anchor(), anchorBefore);
    QCOMPARE(memo.firstVisibleLine(), first);

    // A real change does replace the text.
    memo.Lines->SetText(lf + "more");
    QCOMPARE(memo.Lines->Count(), 301);
}

void TestMemo::emptyTextEmpties() {
    TMemo memo;
    memo.Lines->SetText("a\r\nb");
    memo.Lines->SetText("");
    QCOMPARE(b(memo.Lines->Text()), QByteArray());
    QCOMPARE(memo.Lines->Count(), 0);
    // Emptying a pane that is empty already must change nothing.
    memo.Lines->SetText("");
    QCOMPARE(memo.Lines->Count(), 0);
}

void TestMemo::textReturnsExactBytes() {
    // Every byte but NUL, CR and LF on one line, then the same again split over lines.
    std::string line;
    for (int c = 1; c < 256; ++c)
        if (c != '\r' && c != '\n') line += char(c);
    std::string text = line + "\r\n";
    // 255 values less CR and LF leave 253 bytes. Cut by 37 they make six full lines and one of 31,
    // where substr stops at the end by itself.
    for (size_t i = 0; i < line.size(); i += 37) text += line.substr(i, 37) + "\r\n";

    TMemo memo;
    memo.Lines->SetText(text);
    QCOMPARE(b(memo.Lines->Text()), b(text));
    QCOMPARE(b(memo.Lines->strings(0)), b(line));

    // add takes another way into the pane than SetText and has to keep the same bytes.
    memo.Lines->clear();
    memo.Lines->add(line);
    QCOMPARE(b(memo.Lines->Text()), b(line + "\r\n"));
}

void TestMemo::bigTextRoundTrip() {
    // Megabytes of every break form (no empty line, so no lone CR and LF pair up), with CR LF
    // pairs across round megabyte offsets, where a text handed over in pieces would be cut.
    std::mt19937 rng(11);
    std::string input, expected;
    int lines = 0;
    while (input.size() < 3'500'000) {
        // The next round megabyte after the current size. At 1048300 it is 1048576, 276 bytes
        // away, so the line gets 1048576 - 1 - 1048300 = 275 bytes, the CR lands on 1048575 and
        // the LF on 1048576.
        const size_t edge = (input.size() >> 20 << 20) + (size_t(1) << 20);
        // An ordinary step adds at most 299 + 2 = 301 bytes, so from more than 400 away at least
        // 100 are left after it. No edge is stepped over, and the line before one has at least 99
        // bytes.
        const bool atEdge = edge - input.size() <= 400;
        std::string line(atEdge ? edge - 1 - input.size() : 1 + size_t(rng() % 299), 'x');
        // Bytes 0x20 to 0xFF, so the lines hold no break and no NUL of their own. With the fixed
        // seed the text is the same in every run.
        for (char& c : line) c = char(0x20 + rng() % 0xE0);
        static const char* const breaks[] = {"\r\n", "\n", "\r"};
        input += line + (atEdge ? "\r\n" : breaks[rng() % 3]);
        expected += line + "\r\n";
        ++lines;
    }

    TMemo memo;
    memo.Lines->SetText(input);
    QCOMPARE(memo.Lines->Count(), lines);
    QCOMPARE(b(memo.Lines->Text()), b(expected));
    // Without this change the second SetText would meet its own text, which a pane leaves alone,
    // and would test nothing.
    memo.Lines->add("tail");
    memo.Lines->SetText(input);
    QCOMPARE(memo.Lines->Count(), lines);
    QCOMPARE(b(memo.Lines->Text()), b(expected));
}

void TestMemo::tabMovesFocus() {
    PanePair panes;
    QVERIFY(panes.ready());
    QTest::keyClick(panes.first, Qt::Key_Tab);
    QVERIFY(panes.second->hasFocus());
    QTest::keyClick(panes.second, Qt::Key_Backtab, Qt::ShiftModifier);
    QVERIFY(panes.first->hasFocus());
    // The Tab keys must have moved the focus without leaving a tab character in either pane.
    QCOMPARE(b(panes.first->Lines->Text()), QByteArray());
    QCOMPARE(b(panes.second->Lines->Text()), QByteArray());
}

void TestMemo::editorKeysDoNothing_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("mods");
    QTest::addColumn<QString>("text");

    // The control character of a letter is its code less 0x40: D is 0x44 and gives 0x04, U is 0x55
    // and gives 0x15. Insert has no text at all.
    const int C = Qt::ControlModifier, CS = Qt::ControlModifier | Qt::ShiftModifier;
    QTest::newRow("Ctrl+D") << int(Qt::Key_D) << C << QString(QChar(0x04));
    QTest::newRow("Ctrl+L") << int(Qt::Key_L) << C << QString(QChar(0x0C));
    QTest::newRow("Ctrl+Shift+L") << int(Qt::Key_L) << CS << QString(QChar(0x0C));
    QTest::newRow("Ctrl+T") << int(Qt::Key_T) << C << QString(QChar(0x14));
    QTest::newRow("Ctrl+U") << int(Qt::Key_U) << C << QString(QChar(0x15));
    QTest::newRow("Ctrl+Shift+U") << int(Qt::Key_U) << CS << QString(QChar(0x15));
    QTest::newRow("Insert") << int(Qt::Key_Insert) << 0 << QString();
}

void TestMemo::editorKeysDoNothing() {
    QFETCH(int, key);
    QFETCH(int, mods);
    QFETCH(QString, text);

    PanePair panes;
    QVERIFY(panes.ready());
    TMemo& memo = *panes.first;
    // Two lines in mixed case: doubling, cutting or swapping a line would change this text, and so
    // would turning a letter to upper or lower case.
    memo.Lines->SetText("Ab\r\ncD\r\n");
    memo.setCaret(1);

    pressKey(&memo, Qt::Key(key), Qt::KeyboardModifiers(mods), text);
    QCOMPARE(b(memo.Lines->Text()), QByteArray("Ab\r\ncD\r\n"));
    // Typing still inserts: no key may have switched the pane to overtype.
    typeText(&memo, "x");
    // In overtype mode the "x" would have replaced the "b", and the first line would read "Ax".
    QCOMPARE(b(memo.Lines->Text()), QByteArray("Axb\r\ncD\r\n"));
}

void TestMemo::foreignTextMakesPaneUtf8_data() {
    QTest::addColumn<int>("way");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("utf8");

    const struct {
        const char* name;
        QString text;
        bool utf8;
    } texts[] = {
        {"Greek", QString::fromUtf8("αβγ"), true},
        {"CJK", QString::fromUtf8("日本"), true},
        {"emoji", QString::fromUtf8("x😀"), true},
        {"combining accent", QString::fromUtf8("e\u0301"), true},
        // Characters of the code page leave it a Windows-1251 pane.
        {"code page only", QString::fromUtf8("ё€№"), false},
    };
    const struct {
        const char* name;
        Way way;
    } ways[] = {{"typed", Type}, {"pasted", Paste}, {"dropped", Drop}, {"composed", Compose}};
    // Four ways, two starting panes and five texts make 40 rows.
    for (const auto& w : ways)
        for (bool loaded : {false, true})
            for (const auto& t : texts)
                QTest::addRow("%s into %s pane, %s", w.name, loaded ? "a loaded" : "an empty",
                              t.name)
                    << int(w.way) << loaded << t.text << t.utf8;
}

void TestMemo::foreignTextMakesPaneUtf8() {
    QFETCH(int, way);
    QFETCH(bool, loaded);
    QFETCH(QString, text);
    QFETCH(bool, utf8);

    PanePair panes;
    QVERIFY(panes.ready());
    TMemo& memo = *panes.first;
    const QByteArray before = loaded ? QByteArray("\xA8\xE6\x98") : QByteArray();  // "Ёж" U+0098
    memo.Lines->SetText(s(before));
    // The caret goes to the end, where the drop lands as well, so one expected text serves all
    // four ways.
    memo.setCaret(memo.buffer().size());

    enterText(memo, Way(way), text);
    // The pane shows every character as it was given, and speaks the encoding it became.
    const QByteArray expected =
        (loaded ? QString::fromUtf8("Ёж\u0098") : QString()).toUtf8() + text.toUtf8();
    QCOMPARE(held(memo), expected);
    QCOMPARE(memo.encoding() == core::Encoding::Utf8, utf8);
    // "ё€№" put into an empty pane is 2 + 3 + 3 = 8 bytes as held here, but Text gives the 3 bytes
    // of the code page because the pane stayed Windows-1251.
    QCOMPARE(b(memo.Lines->Text()), utf8 ? expected : b(core::cp1251::fromUtf8(s(expected))));
}

// The memo's encoding change converts the text where it stands, as the pane's own does.
void TestMemo::encodingChangeKeepsTheCaret() {
    PanePair panes;
    QVERIFY(panes.ready());
    TMemo& memo = *panes.first;
    memo.setEncoding(core::Encoding::Utf8);
    memo.Lines->SetText("漢ab\r\nжу");
    // In UTF-8 the text is 3 + 2 + 2 + 4 = 11 bytes and the caret stands at 9, before "у". In one
    // byte a character it is 7 bytes long, so the caret must move to 6; left at 9 it would be past
    // the end. "漢" has no place in the code page and becomes "?".
    memo.setCaret(memo.buffer().size() - strlen("у"));
    memo.setEncoding(core::Encoding::SingleByte);
    QCOMPARE(held(memo), QByteArray("?ab\r\nжу"));
    QCOMPARE(memo.fileEncoding(), core::FileEncoding::SingleByte);
    QCOMPARE(memo.caret(), memo.buffer().size() - 1);
}

void TestMemo::utf8PaneTakesEveryCharacter() {
    PanePair panes;
    QVERIFY(panes.ready());
    TMemo& memo = *panes.first;
    memo.setEncoding(core::Encoding::Utf8);
    // Hides the function of the same name to save the argument; the leading colons reach past it
    // to the function.
    auto held = [&] { return ::held(memo); };

    typeText(&memo, QString::fromUtf8("a€b漢Я"));
    QCOMPARE(held(), QByteArray("a€b漢Я"));
    // Lines speak the pane's encoding.
    QCOMPARE(b(memo.Lines->Text()), QByteArray("a€b漢Я"));
    // The typed line is open, so the break goes in front of the added line and none follows it,
    // just as in a Windows-1251 pane.
    memo.Lines->add("😀");
    QCOMPARE(b(memo.Lines->strings(1)), QByteArray("😀"));
    QCOMPARE(b(memo.Lines->Text()), QByteArray("a€b漢Я\r\n😀"));

    memo.Lines->clear();
    QApplication::clipboard()->setText(QString::fromUtf8("p\nq漢😀"));
    pressKey(&memo, Qt::Key_V, Qt::ControlModifier, QString(QChar(0x16)));
    // Pasted text gets the same breaks as loaded text: the single LF has become CR LF.
    QCOMPARE(held(), QByteArray("p\r\nq漢😀"));

    memo.Lines->clear();
    QInputMethodEvent composed;
    composed.setCommitString(QString::fromUtf8("x漢ё"));
    QApplication::sendEvent(&memo, &composed);
    QCOMPARE(held(), QByteArray("x漢ё"));

    // Back to Windows-1251: a foreign character makes it a UTF-8 pane again.
    memo.Lines->clear();
    memo.setEncoding(core::Encoding::SingleByte);
    // "b" fits the code page and "漢" does not, so the change comes in the middle of the typing and
    // must keep the "b".
    typeText(&memo, QString::fromUtf8("b漢"));
    QCOMPARE(held(), QByteArray("b漢"));
    QCOMPARE(memo.encoding(), core::Encoding::Utf8);
}

void TestMemo::onlyUserEditsAreUndoable() {
    PanePair panes;
    QVERIFY(panes.ready());
    TMemo& memo = *panes.first;
    auto undo = [&] { pressKey(&memo, Qt::Key_Z, Qt::ControlModifier, QString(QChar(0x1A))); };
    auto canUndo = [&] { return memo.canUndo(); };

    memo.Lines->SetText("base\r\n");
    QVERIFY(!canUndo());
    memo.setCaret(memo.buffer().size());
    typeText(&memo, "xy");
    // Two key presses, yet one undo takes both back: letters typed in a row are one step.
    QCOMPARE(b(memo.Lines->Text()), QByteArray("base\r\nxy"));
    undo();
    QCOMPARE(b(memo.Lines->Text()), QByteArray("base\r\n"));

    // Something is typed before each command, so there is an undo step for the command to drop.
    // Ctrl+Z after it must then change nothing, neither what the command wrote nor the "q" typed
    // before it.
    typeText(&memo, "q");
    memo.Lines->add("added");
    QVERIFY(!canUndo());
    undo();
    QCOMPARE(b(memo.Lines->Text()), QByteArray("base\r\nq\r\nadded"));

    typeText(&memo, "r");
    memo.Lines->SetText("other");
    QVERIFY(!canUndo());
    undo();
    QCOMPARE(b(memo.Lines->Text()), QByteArray("other"));

    typeText(&memo, "s");
    // clear drops the history as well, so the text it removed does not come back.
    memo.Lines->clear();
    QVERIFY(!canUndo());
    undo();
    QCOMPARE(b(memo.Lines->Text()), QByteArray());
}

void TestMemo::chordKeysTypeNothing_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("mods");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("typed");

    const int A = Qt::AltModifier, C = Qt::ControlModifier, S = Qt::ShiftModifier;
    // A string of one NUL character, not an empty one.
    const QString nul(QChar(0));
    // What the X keyboard hands over for each chord: Alt keeps the key's own character.
    QTest::newRow("Alt+x") << int(Qt::Key_X) << A << "x"
                           << "";
    QTest::newRow("Alt+Shift+x") << int(Qt::Key_X) << (A | S) << "X"
                                 << "";
    QTest::newRow("Alt+1") << int(Qt::Key_1) << A << "1"
                           << "";
    QTest::newRow("Alt+Cyrillic ef") << 0x0424 << A << QString::fromUtf8("ф") << "";
    QTest::newRow("Meta+x") << int(Qt::Key_X) << int(Qt::MetaModifier) << "x"
                            << "";
    // The pane takes NUL as a character, so these chords cannot be told from input by their text.
    // The modifier has to decide, as it does for Ctrl+1, which carries a plain "1".
    QTest::newRow("Ctrl+Space") << int(Qt::Key_Space) << C << nul << "";
    QTest::newRow("Ctrl+2") << int(Qt::Key_2) << C << nul << "";
    QTest::newRow("Ctrl+Shift+2") << int(Qt::Key_At) << (C | S) << nul << "";
    QTest::newRow("Ctrl+1") << int(Qt::Key_1) << C << "1"
                            << "";
    // AltGr: as X delivers it (no modifier) and as a layout switch reports it.
    QTest::newRow("AltGr+q, German") << int(Qt::Key_At) << 0 << "@"
                                     << "@";
    QTest::newRow("AltGr+e, German")
        << int(Qt::Key_unknown) << 0 << QString::fromUtf8("€") << QString::fromUtf8("€");
    QTest::newRow("AltGr+q, group switch") << int(Qt::Key_At) << int(Qt::GroupSwitchModifier) << "@"
                                           << "@";
    // With the group switch held, Alt no longer makes a chord: the key types its character, unlike
    // the Alt rows above.
    QTest::newRow("AltGr+Alt+e, group switch")
        << int(Qt::Key_unknown) << int(Qt::GroupSwitchModifier | Qt::AltModifier)
        << QString::fromUtf8("€") << QString::fromUtf8("€");
    QTest::newRow("plain x") << int(Qt::Key_X) << 0 << "x"
                             << "x";
}

void TestMemo::chordKeysTypeNothing() {
    QFETCH(int, key);
    QFETCH(int, mods);
    QFETCH(QString, text);
    QFETCH(QString, typed);

    PanePair panes;
    QVERIFY(panes.ready());
    TMemo& memo = *panes.first;
    memo.Lines->SetText("ab\r\n");
    // The caret stands between "a" and "b", so a character that gets in shows between them, and a
    // key that deleted or moved text would show too.
    memo.setCaret(1);
    pressKey(&memo, Qt::Key(key), Qt::KeyboardModifiers(mods), text);
    QCOMPARE(QString::fromUtf8(held(memo)), "a" + typed + "b\r\n");
}

void TestMemo::nulIsACharacter_data() {
    QTest::addColumn<int>("way");
    QTest::addColumn<QString>("given");
    QTest::addColumn<QByteArray>("entered");
    // Typing is left out here; the chord rows show that keys which carry a NUL type nothing.
    const struct {
        const char* name;
        Way way;
    } ways[] = {{"pasted", Paste}, {"dropped", Drop}, {"composed", Compose}};
    for (const auto& w : ways) {
        // Seven characters go in and nine bytes come out, since each of the two LFs gains a CR.
        // The lengths are written out because a NUL would end the text early otherwise.
        QTest::addRow("%s, NUL inside", w.name)
            << int(w.way) << QString::fromUtf8("p\nq\0r\ns", 7) << QByteArray("p\r\nq\0r\r\ns", 9);
        QTest::addRow("%s, NUL first", w.name)
            << int(w.way) << QString::fromUtf8("\0pq", 3) << QByteArray("\0pq", 3);
        QTest::addRow("%s, NUL last", w.name)
            << int(w.way) << QString::fromUtf8("pq\0", 3) << QByteArray("pq\0", 3);
    }
}

void TestMemo::nulIsACharacter() {
    QFETCH(int, way);
    QFETCH(QString, given);
    QFETCH(QByteArray, entered);

    PanePair panes;
    QVERIFY(panes.ready());
    TMemo& memo = *panes.first;
    // With text in front, a NUL at the start of what is entered still has a place inside the line.
    memo.Lines->SetText("<");
    memo.setCaret(memo.buffer().size());
    enterText(memo, Way(way), given);
    QCOMPARE(b(memo.Lines->Text()), "<" + entered);
    // The last line is what follows the last LF. For "NUL inside" that is "s"; in the other rows
    // there is no LF, lastIndexOf gives -1, and mid(0) is the whole text, NUL included.
    QCOMPARE(b(memo.Lines->strings(memo.Lines->Count() - 1)),
             ("<" + entered).mid(("<" + entered).lastIndexOf('\n') + 1));
}

void TestMemo::scrollBarsAlwaysShown_data() {
    QTest::addColumn<int>("bars");
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<bool>("horizontal");
    QTest::addColumn<bool>("vertical");
    // Wrapping goes with the bar that is shown: a pane that wraps its lines has nothing to scroll
    // sideways.
    QTest::newRow("source and result panes") << int(ssBoth) << false << true << true;
    QTest::newRow("report pane") << int(ssVertical) << true << false << true;
    QTest::newRow("horizontal only") << int(ssHorizontal) << false << true << false;
    QTest::newRow("none") << int(ssNone) << false << false << false;
}

void TestMemo::scrollBarsAlwaysShown() {
    QFETCH(int, bars);
    QFETCH(bool, wrap);
    QFETCH(bool, horizontal);
    QFETCH(bool, vertical);

    TMemo memo;
    memo.SetWordWrap(wrap);
    memo.SetScrollBars(TScrollStyle(bars));
    memo.resize(208, 126);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    // The layout and the bars settle in the event loop, so it runs before they are looked at.
    QCoreApplication::processEvents();
    // Empty: the bars stand there, greyed.
    QCOMPARE(memo.horizontalScrollBar()->isVisible(), horizontal);
    QCOMPARE(memo.verticalScrollBar()->isVisible(), vertical);
    if (horizontal) QVERIFY(!memo.horizontalScrollBar()->isEnabled());
    if (vertical) QVERIFY(!memo.verticalScrollBar()->isEnabled());

    // Enough lines to scroll down, and for a pane without wrapping enough to scroll sideways.
    std::string text;
    // Each line is over 60 letters wide and there are 50 of them, more than a pane of 208 by 126
    // pixels can show either way.
    for (int i = 0; i < 50; ++i)
        text += "line " + std::to_string(i) + std::string(60, 'w') + "\r\n";
    memo.Lines->SetText(text);
    QCoreApplication::processEvents();
    QCOMPARE(memo.horizontalScrollBar()->isVisible(), horizontal);
    QCOMPARE(memo.verticalScrollBar()->isVisible(), vertical);
    if (horizontal) QVERIFY(memo.horizontalScrollBar()->isEnabled());
    if (vertical) QVERIFY(memo.verticalScrollBar()->isEnabled());
}

void TestMemo::horizontalRangeFollowsWidestLine() {
    PanePair panes;
    QVERIFY(panes.ready());
    TMemo& memo = *panes.first;
    QScrollBar* bar = memo.horizontalScrollBar();
    // The bar is brought up to date in the event loop, so its maximum is read after that has run.
    // A maximum of 0 means there is nothing to scroll sideways.
    auto range = [&] {
        QCoreApplication::processEvents();
        return bar->maximum();
    };
    auto toEnd = [&] { memo.setCaret(memo.buffer().size()); };
    const std::string longLine(400, 'm');
    // With the caret at the end of a line the pane keeps a little room past it.
    const auto slack = long(QFontMetricsF(memo.font()).horizontalAdvance(QStringLiteral("mmmm")));
    // Two ranges count as equal when they differ by no more than the width of four letters. The
    // numbers are printed here because QVERIFY would just say that the result was false.
    auto near = [&](int got, int want) {
        if (qAbs(got - want) <= slack) return true;
        qWarning("range %d, expected about %d", got, want);
        return false;
    };

    // The long line is the last of many, far out of view: the range is there at once.
    std::string text;
    for (int i = 0; i < 500; ++i) text += "short " + std::to_string(i) + "\r\n";
    memo.Lines->SetText(text + longLine);
    const int full = range();
    QVERIFY2(full > 0, "no sideways range for a line out of view");
    QVERIFY(bar->isEnabled());

    // Deleting it by hand takes the range away again.
    toEnd();
    // Shift+Home selects the long line back to its start and Delete removes it. The short lines
    // that are left fit the pane, so the range must be exactly 0.
    pressKey(&memo, Qt::Key_Home, Qt::ShiftModifier);
    pressKey(&memo, Qt::Key_Delete, Qt::NoModifier);
    QCOMPARE(range(), 0);
    QVERIFY(!bar->isEnabled());

    // Typing a long line gives it back; the range grows with it.
    typeText(&memo, QString(200, u'm'));
    const int half = range();
    QVERIFY(half > 0);
    typeText(&memo, QString(200, u'm'));
    QVERIFY(near(range(), full));

    // Two lines of the widest length: shortening one keeps the range, then the other drops it.
    pressKey(&memo, Qt::Key_Return, Qt::NoModifier);
    typeText(&memo, QString(400, u'm'));
    QVERIFY(near(range(), full));
    // 300 of the 400 letters go, but the line above still has its 400 and has to hold the range
    // where it was.
    for (int i = 0; i < 300; ++i) pressKey(&memo, Qt::Key_Backspace, Qt::NoModifier);
    QVERIFY(near(range(), full));
    // Up and End lead to the end of that other line. Once it is cut to 100 letters as well, the
    // widest line is shorter than the 200 that gave half.
    pressKey(&memo, Qt::Key_Up, Qt::NoModifier);
    pressKey(&memo, Qt::Key_End, Qt::NoModifier);
    for (int i = 0; i < 300; ++i) pressKey(&memo, Qt::Key_Backspace, Qt::NoModifier);
    QVERIFY(range() < half);

    // Undo brings the long line back, from wherever it was.
    memo.setCaret(0);
    pressKey(&memo, Qt::Key_Z, Qt::ControlModifier, QString(QChar(0x1A)));
    QVERIFY(range() >= half);

    // A command's new text sets it afresh, also when the size stays the same.
    memo.Lines->SetText(std::string(longLine.size(), 'i'));
    QVERIFY(range() < full);
    memo.Lines->clear();
    QCOMPARE(range(), 0);
    // The range has to follow a line that comes in through add just as it follows SetText.
    memo.Lines->add(longLine);
    QVERIFY(near(range(), full));
}

// The widest line is the one of most characters, not of most bytes: Cyrillic takes two bytes a
// character in the pane, and its lines here cross every place in a block of sixteen bytes.
void TestMemo::widestLineCountsCharacters() {
    PanePair panes;
    QVERIFY(panes.ready());
    TMemo& memo = *panes.first;
    auto range = [&](const std::string& text) {
        memo.Lines->SetText(text);
        QCoreApplication::processEvents();
        return memo.horizontalScrollBar()->maximum();
    };
    // Lines of fewer characters and more bytes than the wide one, against short lines.
    const std::string wide(300, 'm');
    const std::string letter = cp("ж");
    std::string cyrillic, plain;
    for (int i = 0; i < 40; ++i) {
        std::string line;
        // The lines run from 150 to 228 letters, all fewer than the 300 of the wide one. By bytes
        // the longest would have 456 and win, and the range would come out too small.
        for (int j = 0; j < 150 + 2 * i; ++j) line += letter;
        const char* end = i % 3 ? "\r\n" : "\n";
        cyrillic += line + end;
        plain += std::string("x") + end;
        // The wide line sits in the middle of both texts, so it is neither the first nor the last
        // that the pane measures.
        if (i == 20) cyrillic += wide + "\r\n", plain += wide + "\r\n";
    }
    // Beside lines of a single "x" the wide line alone sets this range, so the Cyrillic text must
    // give exactly the same.
    const int want = range(plain);
    QVERIFY(want > 0);
    QCOMPARE(range(cyrillic), want);
}

void TestMemo::coloursFollowPalette() {
    PanePair panes;
    QVERIFY(panes.ready());
    TMemo& memo = *panes.first;
    // Spaces draw no ink, so a pixel taken inside the selection shows its plain background.
    memo.Lines->SetText(std::string(20, ' ') + "\r\n");
    memo.setSelection(0, 10);
    auto pixel = [&](QPoint at) {
        // A new palette reaches the pane through events, so these run before the picture is taken.
        QCoreApplication::processEvents();
        return memo.viewport()->grab().toImage().pixelColor(at);
    };
    // The first point lies below the only line of text, the second one inside the selected half of
    // it.
    const QPoint empty(150, 60), selected(4, 6);

    QPalette dark;
    dark.setColor(QPalette::Base, QColor(30, 32, 34));
    dark.setColor(QPalette::Text, QColor(220, 221, 222));
    dark.setColor(QPalette::Highlight, QColor(40, 90, 160));
    dark.setColor(QPalette::HighlightedText, QColor(250, 250, 250));
    dark.setColor(QPalette::Window, QColor(45, 45, 45));
    // The palette belongs to the whole application, so it is kept here to be put back for the
    // tests that follow.
    const QPalette before = QApplication::palette();
    QApplication::setPalette(dark);
    QCOMPARE(pixel(empty), QColor(30, 32, 34));
    QCOMPARE(pixel(selected), QColor(40, 90, 160));
    // The caret is drawn in the text colour.
    memo.setCaret(15);
    const QRect caret = memo.caretRect();
    QCOMPARE(pixel(QPoint(caret.x(), caret.center().y())), QColor(220, 221, 222));
    memo.setSelection(0, 10);

    // And back again when the palette changes once more.
    QApplication::setPalette(before);
    QCOMPARE(pixel(empty), before.color(QPalette::Base));
    QCOMPARE(pixel(selected), before.color(QPalette::Highlight));
}

// F2 writes the result and report panes' lines and line starts in place, on two threads for
// a big list: the panes hold what one thread writes, indexed as their text says, and take an
// edit after it.
void TestMemo::filterOnTwoThreadsIndexesThePanes() {
    std::mt19937 rng(9);
    std::string source;
    // 17142 of the 20000 lines are a bare number out of 12000, so at least 5142 of them repeat an
    // earlier one, and both the result and the report get plenty to write.
    for (int i = 0; i < 20000; ++i) {
        source += std::to_string(rng() % 12000);
        // Two bytes of UTF-8 for "Ж" and a NUL, so some lines have more bytes than characters and
        // a NUL before their break. The length 3 keeps the NUL in the string.
        source += i % 7 == 0 ? std::string("\xD0\x96\0", 3) : std::string();
        source += "\r\n";
    }
    TMemo from, one, oneReport, two, twoReport;
    // The encoding is set before the text so that the two bytes of "Ж" are taken as one character.
    from.setFileEncoding(core::FileEncoding::Utf8, false);
    from.Lines->SetText(source);
    core::NoProgress none;
    // The two calls differ in the panes they fill and in the last argument, the number of threads;
    // the run on one thread is the model for the other.
    analysis::filterDuplicates(from, one, oneReport, none, 1);
    analysis::filterDuplicates(from, two, twoReport, none, 2);
    QCOMPARE(b(two.bytes()), b(one.bytes()));
    QCOMPARE(b(twoReport.bytes()), b(oneReport.bytes()));
    for (TMemo* pane : {&two, &twoReport}) {
        // This buffer gets the same bytes by a plain append and finds its line starts from them.
        // The filled pane must agree for every line, as equal bytes alone would not show a wrong
        // index.
        core::TextBuffer fresh;
        fresh.append(pane->bytes());
        const core::TextBuffer& filled = pane->buffer();
        QCOMPARE(filled.lineCount(), fresh.lineCount());
        for (uint64_t line = 0; line < fresh.lineCount(); ++line) {
            QCOMPARE(filled.lineStart(line), fresh.lineStart(line));
            QCOMPARE(filled.lineEnd(line), fresh.lineEnd(line));
        }
        // An append builds on the index as it was left, so a wrong end of the text would show in
        // the line read back.
        pane->Lines->add("end");
        QCOMPARE(pane->Lines->strings(pane->Lines->Count() - 1), std::string("end"));
    }
}

// The class with Q_OBJECT is defined in this source and not in a header, so the output of moc has
// to be included here, after the class.
QTEST_MAIN(TestMemo)
#include "tst_memo.moc"
