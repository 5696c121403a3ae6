// SPDX-License-Identifier: GPL-3.0-or-later
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "core/code_page.h"
#include "test_support.h"
#include "toolkit/file_name.h"
#include "toolkit/text_pane.h"

namespace {

// Drives a TextPane with made keyboard, mouse, input-method, drag and accessibility events and
// compares its bytes, caret, selection, scrolling, pixels and spoken text with expected values.
// Tests that need focus build a PanePair and call ready() before sending keys; the others show a
// lone pane and wait until it is exposed. Caret and selection travel through the tables as '|' and
// '^' in the text: unmark() takes them out before the action and mark() puts them back for the
// comparison. Positions are byte offsets, except in the accessibility and input-method tests,
// where they count UTF-16 units. The application's clipboard, palette and cursor flash time, and
// the recorded accessibility events, are shared by the tests, so each test sets or clears what it
// reads.
QByteArray held(const TextPane& pane) {
    return b(pane.text());
}

// Sends a press and a release with the text given apart from the key, so a test can pass what a
// keyboard would deliver with a chord, such as U+0001 for Ctrl+A. QTest::keyClick would work the
// text out from the key by itself. With the default argument the event carries no text, which
// suits arrows, Home, Delete and the like.
void press(QWidget* w, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier,
           const QString& text = {}) {
    QTest::sendKeyEvent(QTest::Click, w, key, text, mods);
}

// One key click per UTF-16 unit, so a character past U+FFFF would arrive as two clicks with half a
// surrogate pair each. The strings passed here stay below that.
void typeText(QWidget* w, const QString& text) {
    for (QChar c : text) {
        // Qt's key codes for ASCII letters are those of the capitals, so 'a' (0x61) is sent as
        // Key_A (0x41). The case survives in the text argument. Other characters have no key of
        // their own here and are told by their text alone.
        const Qt::Key key = c.unicode() < 0x80 ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown;
        press(w, key, Qt::NoModifier, QString(c));
    }
}

// Two panes in one window, the first one focused.
struct PanePair {
    QWidget window;
    // Both panes are children of the window, which deletes them; the pointers are good only as
    // long as the PanePair lives.
    TextPane* first;
    TextPane* second;

    // Activation is only asked for here, and the window system grants it later. A test has to wait
    // in ready() before it sends keys or looks at focus.
    PanePair() {
        auto* layout = new QVBoxLayout(&window);
        first = new TextPane(&window);
        second = new TextPane(&window);
        layout->addWidget(first);
        layout->addWidget(second);
        window.resize(300, 300);
        window.show();
        window.activateWindow();
    }
    // The order matters: a widget reports hasFocus() only while its window is the active one, so
    // activation is awaited before the focus is set and polled. False means that one of the waits
    // timed out, and callers stop on it through QVERIFY.
    bool ready() {
        if (!QTest::qWaitForWindowActive(&window)) return false;
        first->setFocus();
        return QTest::qWaitFor([&] { return first->hasFocus(); });
    }
};

// A caret place written into a text as '|', and a selection's other end as '^'.
struct Marked {
    std::string text;
    // Byte offsets into text, with the marks themselves not counted.
    uint64_t caret = 0, anchor = 0;
};
// Takes the marks out and notes how much text stood before each. "a^bc|d" gives the text "abcd"
// with anchor 1 and caret 3. The two marks can therefore not be used as ordinary characters in a
// table row.
Marked unmark(const QByteArray& marked) {
    Marked m;
    bool anchor = false;
    for (char c : marked) {
        if (c == '|')
            m.caret = m.text.size();
        else if (c == '^')
            m.anchor = m.text.size(), anchor = true;
        else
            m.text += c;
    }
    // With no '^' there is no selection, so the anchor joins the caret. Left at 0 it would select
    // from the start of the text to the caret.
    if (!anchor) m.anchor = m.caret;
    return m;
}
// The reverse of unmark(), reading text, caret and anchor from the pane. An empty selection shows
// as a single '|'.
QByteArray mark(const TextPane& pane) {
    std::string out = pane.text();
    const uint64_t c = pane.caret(), a = pane.anchor();
    // The later mark goes in first, since inserting the earlier one would shift the later offset
    // by a byte. For "abcd" with anchor 1 and caret 3, '|' at 3 gives "abc|d" and then '^' at 1
    // gives "a^bc|d".
    if (a != c) out.insert(std::max(a, c), a > c ? "^" : "|");
    out.insert(std::min(a, c), a < c ? "^" : "|");
    if (a == c) return b(out);
    return b(out);
}

struct KeyPress {
    int key;
    int mods;
    QString text;
};

}  // namespace

// Makes QList<int> known to the meta-type system, through which Qt Test passes table columns. The
// stops of graphemeClusters_data are of this type.
Q_DECLARE_METATYPE(QList<int>)

class TestTextPane : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds the private slots by name and runs them in this order. A slot ending in _data
    // is not a test itself: it is called first to fill the table, and the slot without the suffix
    // then runs once per row. A new test has to be declared here to be run at all.
    void keys_data();
    void keys();
    void tabMovesFocus();
    void foreignCharacters();
    void utf8PaneKeepsInvalidBytes();
    void graphemeClusters_data();
    void graphemeClusters();
    void mouseSelects();
    void mouseGestures_data();
    void mouseGestures();
    void dragScrollsPastTheEdge();
    void wrappedHomeEndStayOnTheRow();
    void caretBlinksWhileFocused();
    void clipboardRoundTrip();
    void undoGroupsTyping();
    void undoCrossesConversion();
    void randomEditsUndoToTheStart_data();
    void randomEditsUndoToTheStart();
    void wrapRows_data();
    void wrapRows();
    void wrapCountGoesIdle();
    void scrollBars_data();
    void scrollBars();
    void horizontalRangeFollowsWidestLine();
    void contextMenu();
    void longLine();
    void manyLines();
    void accessibleText_data();
    void accessibleText();
    void accessibleOffsetsAreUtf16Units_data();
    void accessibleOffsetsAreUtf16Units();
    void accessibleEvents();
    void encodingChangeConverts();
    void inputMethod();
    void drops();
    void coloursFollowPalette();
    void nulIsDrawn();
    void zeroWidthNoBreakSpaceKept();
};

// Each row is a marked text, one key click and the marked text expected after it. The text column
// holds what the keyboard would send with the key, because the pane must decide from the modifiers
// as well as from the text whether anything is typed.
void TestTextPane::keys_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("mods");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("after");

    // Modifiers are kept as plain ints so that they can be combined in an int column; keys() casts
    // them back.
    const int C = Qt::ControlModifier, S = Qt::ShiftModifier, A = Qt::AltModifier;
    // A string of one U+0000 character, which is not the same as an empty string. The Ctrl+Space
    // row sends it to show that this control character is not entered.
    const QString nul(QChar(0));
    // Typing, and the chords that type nothing.
    QTest::newRow("x") << QByteArray("a|b") << int(Qt::Key_X) << 0 << "x" << QByteArray("ax|b");
    // Typing replaces the selected bytes 1 to 3 of "abcd": the result is "axd" with the caret at
    // 2, after the new letter.
    QTest::newRow("over selection")
        << QByteArray("a^bc|d") << int(Qt::Key_X) << 0 << "x" << QByteArray("ax|d");
    // The event does carry the text "x", so it is the Alt modifier that keeps it out of the pane.
    // The Meta and Ctrl rows below hold the same rule.
    QTest::newRow("Alt+x") << QByteArray("a|b") << int(Qt::Key_X) << A << "x" << QByteArray("a|b");
    QTest::newRow("Meta+x") << QByteArray("a|b") << int(Qt::Key_X) << int(Qt::MetaModifier) << "x"
                            << QByteArray("a|b");
    QTest::newRow("Ctrl+1") << QByteArray("a|b") << int(Qt::Key_1) << C << "1" << QByteArray("a|b");
    QTest::newRow("Ctrl+Space") << QByteArray("a|b") << int(Qt::Key_Space) << C << nul
                                << QByteArray("a|b");
    QTest::newRow("Ctrl+D") << QByteArray("a|b") << int(Qt::Key_D) << C << QString(QChar(4))
                            << QByteArray("a|b");
    // The exception to the Alt rule: with the group switch modifier also present, Alt is part of
    // how the character was reached, and the character is typed.
    QTest::newRow("AltGr, group switch")
        << QByteArray("a|b") << int(Qt::Key_At) << int(Qt::GroupSwitchModifier | A) << "@"
        << QByteArray("a@|b");
    QTest::newRow("Insert") << QByteArray("a|b") << int(Qt::Key_Insert) << 0 << QString()
                            << QByteArray("a|b");
    // Return, and deletes over a break, which is never split.
    QTest::newRow("Return") << QByteArray("a|b") << int(Qt::Key_Return) << 0 << "\r"
                            << QByteArray("a\r\n|b");
    // The caret at byte 3 of "a\r\nb" goes back to 1: CR and LF leave together, and no lone CR
    // stays behind.
    QTest::newRow("Backspace joins")
        << QByteArray("a\r\n|b") << int(Qt::Key_Backspace) << 0 << "\b" << QByteArray("a|b");
    QTest::newRow("Delete joins") << QByteArray("a|\r\nb") << int(Qt::Key_Delete) << 0 << QString()
                                  << QByteArray("a|b");
    QTest::newRow("Ctrl+Backspace") << QByteArray("one two|") << int(Qt::Key_Backspace) << C
                                    << QString() << QByteArray("one |");
    // The word goes together with the space after it, four bytes in all, so the caret ends up at
    // the start of the next word.
    QTest::newRow("Ctrl+Delete") << QByteArray("|one two") << int(Qt::Key_Delete) << C << QString()
                                 << QByteArray("|two");
    QTest::newRow("Backspace selection")
        << QByteArray("a^bc|d") << int(Qt::Key_Backspace) << 0 << "\b" << QByteArray("a|d");
    QTest::newRow("Delete at end")
        << QByteArray("ab|") << int(Qt::Key_Delete) << 0 << QString() << QByteArray("ab|");
    // Moves.
    QTest::newRow("Left over break")
        << QByteArray("a\r\n|b") << int(Qt::Key_Left) << 0 << QString() << QByteArray("a|\r\nb");
    QTest::newRow("Right over break")
        << QByteArray("a|\r\nb") << int(Qt::Key_Right) << 0 << QString() << QByteArray("a\r\n|b");
    // With a selection, Left goes to the selection's start, from 3 to 1, and not one character
    // back from the caret, which would be 2.
    QTest::newRow("Left collapses")
        << QByteArray("a^bc|d") << int(Qt::Key_Left) << 0 << QString() << QByteArray("a|bcd");
    QTest::newRow("Ctrl+Right") << QByteArray("|one two") << int(Qt::Key_Right) << C << QString()
                                << QByteArray("one |two");
    // A run of punctuation is a stop of its own: from 0 the caret halts at 2, before the comma,
    // and does not run on to "cd".
    QTest::newRow("Ctrl+Right punctuation")
        << QByteArray("|ab,.cd") << int(Qt::Key_Right) << C << QString() << QByteArray("ab|,.cd");
    QTest::newRow("Ctrl+Left") << QByteArray("one two|") << int(Qt::Key_Left) << C << QString()
                               << QByteArray("one |two");
    // At the start of a line the move crosses only the break, from byte 4 to byte 2, and does not
    // go on to the start of "ab".
    QTest::newRow("Ctrl+Left at line start") << QByteArray("ab\r\n|cd") << int(Qt::Key_Left) << C
                                             << QString() << QByteArray("ab|\r\ncd");
    QTest::newRow("Home") << QByteArray("x\r\nab|c") << int(Qt::Key_Home) << 0 << QString()
                          << QByteArray("x\r\n|abc");
    QTest::newRow("End") << QByteArray("a|bc\r\nx") << int(Qt::Key_End) << 0 << QString()
                         << QByteArray("abc|\r\nx");
    QTest::newRow("Ctrl+Home") << QByteArray("ab\r\ncd|") << int(Qt::Key_Home) << C << QString()
                               << QByteArray("|ab\r\ncd");
    QTest::newRow("Ctrl+End") << QByteArray("a|b\r\ncd") << int(Qt::Key_End) << C << QString()
                              << QByteArray("ab\r\ncd|");
    // The second line starts at byte 5, so two characters into it is byte 7.
    QTest::newRow("Down keeps column") << QByteArray("ab|c\r\nxyz") << int(Qt::Key_Down) << 0
                                       << QString() << QByteArray("abc\r\nxy|z");
    // The line below has one character, so the caret stops at its end, byte 6, for want of a third
    // place.
    QTest::newRow("Down to shorter") << QByteArray("abc|\r\nx") << int(Qt::Key_Down) << 0
                                     << QString() << QByteArray("abc\r\nx|");
    QTest::newRow("Up") << QByteArray("abc\r\nx|y") << int(Qt::Key_Up) << 0 << QString()
                        << QByteArray("a|bc\r\nxy");
    // Selection by keys.
    QTest::newRow("Shift+Right") << QByteArray("|abc") << int(Qt::Key_Right) << S << QString()
                                 << QByteArray("^a|bc");
    // The selection ends before the CR; End does not take the break in.
    QTest::newRow("Shift+End") << QByteArray("a|bc\r\nd") << int(Qt::Key_End) << S << QString()
                               << QByteArray("a^bc|\r\nd");
    QTest::newRow("Ctrl+Shift+Right") << QByteArray("|one two") << int(Qt::Key_Right) << (C | S)
                                      << QString() << QByteArray("^one |two");
    QTest::newRow("Shift+Down") << QByteArray("a|b\r\ncd") << int(Qt::Key_Down) << S << QString()
                                << QByteArray("a^b\r\nc|d");
    // Selecting backwards leaves the caret in front: the anchor stays at 5 and the caret goes to
    // 0, which mark() shows with '|' first.
    QTest::newRow("Ctrl+Shift+Home") << QByteArray("ab\r\nc|d") << int(Qt::Key_Home) << (C | S)
                                     << QString() << QByteArray("|ab\r\nc^d");
    // Select All has a direction too: the anchor is at 0 and the caret at the end, so a later
    // Shift+move extends from the end.
    QTest::newRow("Ctrl+A") << QByteArray("a|b\r\ncd") << int(Qt::Key_A) << C << QString(QChar(1))
                            << QByteArray("^ab\r\ncd|");
    // A Cyrillic letter of Windows-1251 is one byte.
    QTest::newRow("cyrillic") << QByteArray("a|b") << 0x0416 << 0 << QString::fromUtf8("Ж")
                              << QByteArray("a\xC6|b");
}

// Sets text and selection from the marked row, sends the one key, and compares text, caret and
// anchor in a single string. A fresh pair of panes is made for each row, so no undo history or
// encoding carries over.
void TestTextPane::keys() {
    QFETCH(QByteArray, before);
    QFETCH(int, key);
    QFETCH(int, mods);
    QFETCH(QString, text);
    QFETCH(QByteArray, after);

    PanePair panes;
    QVERIFY(panes.ready());
    TextPane& pane = *panes.first;
    const Marked m = unmark(before);
    pane.setText(m.text);
    // The anchor comes first and the caret second; swapped, rows with a selection would start with
    // its direction reversed.
    pane.setSelection(m.anchor, m.caret);
    press(&pane, Qt::Key(key), Qt::KeyboardModifiers(mods), text);
    QCOMPARE(mark(pane), after);
}

// Tab has to leave the pane rather than be typed. The two empty texts at the end show that neither
// key put a character in on its way.
void TestTextPane::tabMovesFocus() {
    PanePair panes;
    QVERIFY(panes.ready());
    QTest::keyClick(panes.first, Qt::Key_Tab);
    QVERIFY(panes.second->hasFocus());
    // Shift+Tab reaches a widget as Key_Backtab with Shift held, so that is what is sent.
    QTest::keyClick(panes.second, Qt::Key_Backtab, Qt::ShiftModifier);
    QVERIFY(panes.first->hasFocus());
    QCOMPARE(held(*panes.first), QByteArray());
    QCOMPARE(held(*panes.second), QByteArray());
}

// A new pane starts in the single-byte encoding, and it is the typed character that decides
// whether that can last. The second half makes the same change by a call to setEncoding() on a
// text already there.
void TestTextPane::foreignCharacters() {
    PanePair panes;
    QVERIFY(panes.ready());
    TextPane& pane = *panes.first;
    // Characters of the code page keep it a Windows-1251 pane; the first foreign one makes it
    // a UTF-8 pane, the text before it converted.
    typeText(&pane, QString::fromUtf8("a€b"));
    // The euro sign is the single byte 0x88 in Windows-1251. The literal is split because "\x88b"
    // would be read as one longer hex escape.
    QCOMPARE(held(pane), QByteArray("a\x88"
                                    "b"));
    QCOMPARE(pane.encoding(), core::Encoding::SingleByte);
    // The first character is not in Windows-1251 and turns the pane to UTF-8; the second one is,
    // but by then the pane has changed, so it goes in as two bytes. The euro sign typed before
    // grows from one byte to three.
    typeText(&pane, QString::fromUtf8("漢Я"));
    QCOMPARE(held(pane), QByteArray("a€b漢Я"));
    QCOMPARE(pane.encoding(), core::Encoding::Utf8);
    pane.setText({});
    pane.setEncoding(core::Encoding::SingleByte);

    // The whole text made UTF-8: every byte becomes its character, the caret keeps its place.
    pane.setText("\xC0\x98\r\n\xFF");
    // Four bytes in is just after the break and before 0xFF. Byte 0x98 has no character in
    // Windows-1251 and is carried as U+0098.
    pane.setCaret(4);
    pane.setEncoding(core::Encoding::Utf8);
    QCOMPARE(pane.encoding(), core::Encoding::Utf8);
    QCOMPARE(held(pane), QByteArray("А\u0098\r\nя"));
    // The caret's byte offset grows with the text before it: two bytes each for the letter, U+0098
    // and the break make 6, where it was 4.
    QCOMPARE(pane.caret(), uint64_t(strlen("А\u0098\r\n")));
    typeText(&pane, QString::fromUtf8("漢"));
    QCOMPARE(held(pane), QByteArray("А\u0098\r\n漢я"));
}

// Steps through a text of good and bad bytes, then deletes and types between two bad ones. The
// bytes 0xFF and 0x80 must come out of every edit unchanged, not turned into replacement
// characters.
void TestTextPane::utf8PaneKeepsInvalidBytes() {
    PanePair panes;
    QVERIFY(panes.ready());
    TextPane& pane = *panes.first;
    pane.setEncoding(core::Encoding::Utf8);
    // An invalid byte is one character: the caret steps over it alone, and it stays as it was.
    const std::string text = "a\xFF\xC3\xA9\x80z";
    pane.setText(text);
    std::vector<uint64_t> stops;
    for (int i = 0; i < 6; ++i) {
        // The place is noted before the key is sent, so the first stop is 0. The sixth press comes
        // with the caret already at the end, where it stays.
        stops.push_back(pane.caret());
        press(&pane, Qt::Key_Right);
    }
    // The gap from 2 to 4 is the one valid two-byte character; every other step is a single byte.
    QCOMPARE(stops, (std::vector<uint64_t>{0, 1, 2, 4, 5, 6}));
    // From 6 the two presses go to 5 and 4, just after the two-byte character, so the Backspace
    // that follows takes bytes 2 and 3 and leaves the caret at 2, between the two invalid bytes.
    press(&pane, Qt::Key_Left);
    press(&pane, Qt::Key_Left);
    press(&pane, Qt::Key_Backspace);
    QCOMPARE(held(pane), QByteArray("a\xFF\x80z"));
    typeText(&pane, QString::fromUtf8("漢"));
    QCOMPARE(held(pane), QByteArray("a\xFF漢\x80z"));
}

void TestTextPane::graphemeClusters_data() {
    // The text, where the caret stops, and the text after Backspace at the last stop but one.
    QTest::addColumn<QByteArray>("text");
    // Stops are byte offsets in UTF-8. In the first row the letter and its mark take two bytes
    // each, so the caret goes from 0 to 4 and then to 5, after the x. A test row must end with a
    // one-character cluster, as Backspace is tried at the stop before it.
    QTest::addColumn<QList<int>>("stops");
    QTest::addColumn<QByteArray>("afterBackspace");
    QTest::newRow("combining mark")
        << QByteArray("е\u0308x") << QList<int>{0, 4, 5} << QByteArray("еx");
    // Two regional indicators of four bytes each make one flag, from 1 to 9. Backspace at 9 takes
    // four bytes, and the first indicator stays.
    QTest::newRow("flag") << QByteArray("a🇷🇺b") << QList<int>{0, 1, 9, 10} << QByteArray("a🇷b");
    // Three figures of four bytes and two joiners of three make 18 bytes with no stop inside.
    // Backspace takes the last figure only, so the joiner before it is left standing.
    QTest::newRow("ZWJ family") << QByteArray("👨\u200D👩\u200D👧x") << QList<int>{0, 18, 19}
                                << QByteArray("👨\u200D👩\u200Dx");
    QTest::newRow("Devanagari") << QByteArray("निx") << QList<int>{0, 6, 7} << QByteArray("नx");
    QTest::newRow("ASCII around a mark")
        << QByteArray("ab\u0301c") << QList<int>{0, 1, 4, 5} << QByteArray("abc");
}

// Holds three things apart: the arrows, the mouse and Delete work on whole clusters, while
// Backspace goes by code point.
void TestTextPane::graphemeClusters() {
    QFETCH(QByteArray, text);
    QFETCH(QList<int>, stops);
    QFETCH(QByteArray, afterBackspace);
    PanePair panes;
    QVERIFY(panes.ready());
    TextPane& pane = *panes.first;
    pane.setEncoding(core::Encoding::Utf8);
    pane.setText(text.toStdString());

    // Arrows step over whole clusters both ways.
    QList<int> right, left;
    // The key press sits in the loop's increment, after the place is noted. The last press is made
    // at the end of the text and moves nothing, so the next loop starts from the last stop.
    for (int i = 0; i < stops.size(); ++i, press(&pane, Qt::Key_Right)) right << int(pane.caret());
    // Going left meets the stops from last to first; prepending puts them in the order of the
    // table.
    for (int i = 0; i < stops.size(); ++i, press(&pane, Qt::Key_Left))
        left.prepend(int(pane.caret()));
    QCOMPARE(right, stops);
    QCOMPARE(left, stops);

    // A click anywhere on the row lands between clusters.
    const QRectF row = pane.characterRect(0);
    // The rectangle at the text's size marks where the row ends. Four pixels more take in clicks
    // to the right of the last character.
    const double end = pane.characterRect(pane.buffer().size()).x() + 4;
    // One probe per pixel, so a boundary wrongly offered inside a cluster would be met even if it
    // were only a pixel wide.
    for (double x = 0; x < end; x += 1) {
        const auto at = int(pane.positionAt(QPointF(x, row.center().y())));
        QVERIFY2(stops.contains(at), qPrintable(QString("x %1 gives %2").arg(x).arg(at)));
    }

    // Delete takes the first cluster whole; Backspace takes the last code point only.
    pane.setCaret(0);
    press(&pane, Qt::Key_Delete);
    QCOMPARE(held(pane), text.mid(stops[1]));
    pane.setText(text.toStdString());
    // The stop before the last is the end of the cluster under test, ahead of the plain letter
    // that closes each text.
    pane.setCaret(uint64_t(stops[stops.size() - 2]));
    press(&pane, Qt::Key_Backspace);
    QCOMPARE(held(pane), afterBackspace);
}

// One pane goes through all the mouse gestures in turn, and later steps start from the caret and
// selection left by earlier ones. In the text, "beta" is bytes 6 to 10, "gamma" 11 to 16, and the
// second line starts at 18.
void TestTextPane::mouseSelects() {
    PanePair panes;
    QVERIFY(panes.ready());
    TextPane& pane = *panes.first;
    pane.setText("alpha beta gamma\r\nsecond line");
    QSignalSpy clicks(&pane, &TextPane::clicked);
    QWidget* vp = pane.viewport();
    // The middle of a character, for hitting a word or a line where the exact side does not
    // matter.
    auto at = [&](uint64_t pos) { return pane.characterRect(pos).center().toPoint(); };
    // One pixel inside the left edge, so that a click lands before the character and not after it.
    auto before = [&](uint64_t pos) {
        const QRectF r = pane.characterRect(pos);
        return QPoint(int(r.left()) + 1, int(r.center().y()));
    };

    QTest::mouseClick(vp, Qt::LeftButton, {}, before(6));
    QCOMPARE(pane.caret(), uint64_t(6));
    QCOMPARE(clicks.count(), 1);

    // Shift+click extends from the caret.
    QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, before(10));
    QCOMPARE(pane.selectedText(), QString("beta"));

    // Double click selects the word; it is no second click.
    clicks.clear();
    // Byte 13 lies inside "gamma", and the selection has to grow from there to both ends of the
    // word.
    QTest::mouseDClick(vp, Qt::LeftButton, {}, at(13));
    QCOMPARE(pane.selectedText(), QString("gamma"));
    QVERIFY(clicks.count() <= 1);

    // Drag from the first line into the second.
    QTest::mousePress(vp, Qt::LeftButton, {}, before(0));
    QTest::mouseMove(vp, before(24));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, before(24));
    QCOMPARE(pane.anchor(), uint64_t(0));
    // Byte 24 is six into the second line, right after "second". The break in between belongs to
    // the selection.
    QCOMPARE(pane.caret(), uint64_t(24));

    // A click below the text puts the caret at its end.
    QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(5, vp->height() - 3));
    QCOMPARE(pane.caret(), uint64_t(pane.buffer().size()));

    // A third click takes the line with its break.
    QTest::mouseClick(vp, Qt::LeftButton, {}, at(2));
    // The line is taken only when the presses follow each other quickly at one place: click,
    // double click, release, then the press that counts as the third.
    QTest::mouseDClick(vp, Qt::LeftButton, {}, at(2));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, at(2));
    QTest::mouseClick(vp, Qt::LeftButton, {}, at(2));
    QCOMPARE(pane.selectedText(), QString("alpha beta gamma\r\n"));

    // A drag after a double click grows by whole words, either way.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QTest::mouseDClick(vp, Qt::LeftButton, {}, at(7));
    // The double click at 7 took "beta"; moving to a place inside "gamma" takes that word whole,
    // giving bytes 6 to 16.
    QTest::mouseMove(vp, at(13));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, at(13));
    QCOMPARE(pane.selectedText(), QString("beta gamma"));
    // Without waiting out the double-click interval, the presses that follow could count as
    // further clicks of the gesture just ended.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QTest::mouseDClick(vp, Qt::LeftButton, {}, at(13));
    QTest::mouseMove(vp, at(2));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, at(2));
    QCOMPARE(pane.selectedText(), QString("alpha beta gamma"));
    // The caret is at the end that moved: the drag went left, so it stands at 0, and the anchor
    // keeps the far end of "gamma".
    QCOMPARE(pane.caret(), uint64_t(0));
}

// Gestures as a person makes them, in steps: "click 4", "shift 4" (a Shift+click), "double 4"
// (the button stays down), "press 4", "move 4", "release 4"; each number is the byte place whose
// character is pointed at, near its left edge. "shift-right 2" presses Shift+Right twice.
void TestTextPane::mouseGestures_data() {
    QTest::addColumn<QString>("steps");
    // The selection is in the form of mark(), so its direction is compared as well as its extent.
    QTest::addColumn<QByteArray>("selection");
    // Lines start at 0, 9, 21 and 31.
    QTest::newRow("triple-click drag down by lines")
        << "click 1, double 1, release 1, press 1, move 11, release 11"
        << QByteArray("^one two\r\nthree four\r\n|five six\r\nlast");
    // Dragging up, the anchor moves to the far end of the line first pressed, byte 31, so that
    // line stays selected while the caret goes to 9, the start of the line pointed at.
    QTest::newRow("triple-click drag up by lines")
        << "click 23, double 23, release 23, press 23, move 11, release 11"
        << QByteArray("one two\r\n|three four\r\nfive six\r\n^last");
    // After going below and above, the drag ends on its own line, and the selection is again just
    // that line, bytes 9 to 21, with the caret at its end.
    QTest::newRow("triple-click drag back onto its line")
        << "click 11, double 11, release 11, press 11, move 23, move 1, move 12, release 12"
        << QByteArray("one two\r\n^three four\r\n|five six\r\nlast");
    // The last line has no break to include, so the anchor is the end of the text, byte 35.
    QTest::newRow("triple-click drag up from the last line")
        << "click 32, double 32, release 32, press 32, move 2, release 2"
        << QByteArray("|one two\r\nthree four\r\nfive six\r\nlast^");
    // The word first taken is bytes 4 to 7. Moving forwards the anchor is its start; once the
    // pointer is before it, the anchor becomes its end, 7, and the caret the start of "one".
    QTest::newRow("double-click drag forwards, then back past the word")
        << "double 5, move 16, move 1, release 1"
        << QByteArray("|one two^\r\nthree four\r\nfive six\r\nlast");
    // The other way round: the word is bytes 15 to 19, and after the turn the anchor is back at 15
    // with the caret at 25, the end of "five".
    QTest::newRow("double-click drag backwards, then forwards")
        << "double 16, move 1, move 23, release 23"
        << QByteArray("one two\r\nthree ^four\r\nfive| six\r\nlast");
    // A Shift+click goes on by words after the button is up: the anchor turns to the end of
    // "three", 14, and the caret goes to 0, not to byte 1 where the click was.
    QTest::newRow("Shift+click after a double click, backwards")
        << "double 11, release 11, shift 1"
        << QByteArray("|one two\r\nthree^ four\r\nfive six\r\nlast");
    QTest::newRow("Shift+click after a double click, forwards")
        << "double 11, release 11, shift 26"
        << QByteArray("one two\r\n^three four\r\nfive six|\r\nlast");
    // After a triple click the unit is the line, so a click in "last" puts the caret at 35, the
    // end of the text.
    QTest::newRow("Shift+click after a triple click")
        << "click 11, double 11, release 11, press 11, release 11, shift 32"
        << QByteArray("one two\r\n^three four\r\nfive six\r\nlast|");
    // After a plain click the unit is the character: anchor 2 and caret 12, both inside words.
    QTest::newRow("Shift+click after a click")
        << "click 2, shift 12" << QByteArray("on^e two\r\nthr|ee four\r\nfive six\r\nlast");
    // Shift+Right moves the caret off the word's end, and with that the word unit is dropped. The
    // anchor then stays at 9 and the caret goes to exactly 1; by words it would have been 14 and
    // 0.
    QTest::newRow("Shift+click after the keys changed a double click's word")
        << "double 11, release 11, shift-right 1, shift 1"
        << QByteArray("o|ne two\r\n^three four\r\nfive six\r\nlast");
    QTest::newRow("a click ends the words of a double click")
        << "double 11, release 11, click 23, shift 1"
        << QByteArray("o|ne two\r\nthree four\r\nfi^ve six\r\nlast");
}

// Plays the steps of a row one after another on a single pane and compares only the final
// selection. A step is a verb and a number with one space between; steps are parted by a comma and
// a space.
void TestTextPane::mouseGestures() {
    QFETCH(QString, steps);
    QFETCH(QByteArray, selection);
    TextPane pane;
    pane.resize(300, 200);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.setText("one two\r\nthree four\r\nfive six\r\nlast");
    QWidget* vp = pane.viewport();
    for (const QString& step : steps.split(", ")) {
        const QStringList parts = step.split(' ');
        // The place is looked up anew at each step, so the point fits the view as it stands then.
        const QRectF r = pane.characterRect(parts[1].toULongLong());
        const QPoint at(int(r.left()) + 1, int(r.center().y()));
        const QString& what = parts[0];
        // Here the number is a count of key presses, not a place in the text.
        if (what == "shift-right") {
            for (int i = 0; i < parts[1].toInt(); ++i)
                press(&pane, Qt::Key_Right, Qt::ShiftModifier);
            continue;
        }
        // A verb that is not named in this chain ends up as a release, so a misspelt step would
        // not be reported.
        if (what == "click")
            QTest::mouseClick(vp, Qt::LeftButton, {}, at);
        else if (what == "shift")
            QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, at);
        else if (what == "double")
            QTest::mouseDClick(vp, Qt::LeftButton, {}, at);
        else if (what == "press")
            QTest::mousePress(vp, Qt::LeftButton, {}, at);
        else if (what == "move")
            QTest::mouseMove(vp, at);
        else
            QTest::mouseRelease(vp, Qt::LeftButton, {}, at);
    }
    QCOMPARE(mark(pane), selection);
}

// A button held below the pane must keep the text moving with no further mouse events, and letting
// go must stop it. The second half compares how far the first move goes at two distances.
void TestTextPane::dragScrollsPastTheEdge() {
    TextPane pane;
    pane.resize(200, 120);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    std::string text;
    for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + "\r\n";
    pane.setText(text);
    QWidget* vp = pane.viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(1, 5));
    // Qt Test's mouseMove does not carry the held button: the event is made here.
    QMouseEvent move(QEvent::MouseMove, QPointF(5, vp->height() + 20),
                     vp->mapToGlobal(QPointF(5, vp->height() + 20)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
    // One move event was sent, so any scrolling past that comes from the pane itself while the
    // wait runs the event loop.
    QVERIFY(QTest::qWaitFor([&] { return pane.firstVisibleLine() >= 5; }, 3000));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(5, vp->height() - 2));
    // The top line is read after the release and again 100 ms later; equal values show that the
    // scrolling has ended.
    const uint64_t line = pane.firstVisibleLine();
    QTest::qWait(100);
    QCOMPARE(pane.firstVisibleLine(), line);
    QCOMPARE(pane.anchor(), uint64_t(0));
    QVERIFY(pane.buffer().lineOf(pane.caret()) >= line);

    // Far below the pane the text goes by faster than just below it.
    auto firstStep = [&](int below) {
        // Each measurement starts from the top, as the one before has scrolled the view.
        pane.scrollToLine(0);
        QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(1, 5));
        QMouseEvent far(QEvent::MouseMove, QPointF(5, vp->height() + below),
                        vp->mapToGlobal(QPointF(5, vp->height() + below)), Qt::NoButton,
                        Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &far);
        // Read after the move event is handled, so the step counts only what happens later, in the
        // event loop.
        const uint64_t top = pane.firstVisibleLine();
        const bool moved = QTest::qWaitFor([&] { return pane.firstVisibleLine() != top; }, 3000);
        const uint64_t step = pane.firstVisibleLine() - top;
        QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(5, 5));
        // Zero stands for a wait that timed out. Neither comparison below accepts it, so a pane
        // that does not scroll fails both.
        return moved ? step : 0;
    };
    // Two pixels below the edge move one line at a time; 200 pixels below must move more than five
    // at once.
    QCOMPARE(firstStep(2), uint64_t(1));
    QVERIFY(firstStep(200) > 5);
}

// Watches the caret on screen rather than asking the pane, in three states: focused, unfocused,
// and focused but long without input.
void TestTextPane::caretBlinksWhileFocused() {
    const int flash = QApplication::cursorFlashTime();
    // A short period lets several blinks fit in a fraction of a second. The setting belongs to the
    // whole application, so the old value is kept and put back in the last line.
    QApplication::setCursorFlashTime(100);
    PanePair panes;
    QVERIFY(panes.ready());
    TextPane& pane = *panes.first;
    pane.setText("abc");
    pane.setCaret(1);
    // Grabs only the caret's rectangle and looks at its left edge halfway down: in the text colour
    // there, the caret is shown.
    auto lit = [&] {
        const QRect r = pane.caretRect();
        const QImage shot = pane.viewport()->grab(r).toImage();
        return shot.pixelColor(0, r.height() / 2) == pane.palette().color(QPalette::Text);
    };
    // Samples about every 10 ms and keeps the distinct states. Both values mean that it blinks, a
    // single one that it stood still for the whole time.
    auto seen = [&](int ms) {
        QSet<bool> states;
        for (int t = 0; t < ms; t += 10, QTest::qWait(10)) states << lit();
        return states;
    };
    QCOMPARE(seen(300), (QSet<bool>{true, false}));
    // Unfocused there is no caret and no timer; after some blinks without input it stays lit.
    panes.second->setFocus();
    QVERIFY(QTest::qWaitFor([&] { return panes.second->hasFocus(); }));
    QCOMPARE(seen(200), QSet<bool>{false});
    pane.setFocus();
    QVERIFY(QTest::qWaitFor([&] { return pane.hasFocus(); }));
    // Twelve flash periods with no key pressed, after which the blinking must have stopped with
    // the caret shown.
    QTest::qWait(1200);
    QCOMPARE(seen(300), QSet<bool>{true});
    QApplication::setCursorFlashTime(flash);
}

// With word wrap on, Home and End work on the row seen on screen, not on the whole line; the text
// here is one single line.
void TestTextPane::wrappedHomeEndStayOnTheRow() {
    TextPane pane;
    pane.setWordWrap(true);
    pane.resize(120, 200);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.setText("one two three four five six seven eight nine ten");
    auto rowY = [&](uint64_t pos) { return pane.characterRect(pos).y(); };
    // Advances to the first character drawn lower than the start, which is where the second row
    // begins. The pane's 120 pixels are narrow enough for that row to exist.
    uint64_t second = 0;
    while (rowY(second) == rowY(0)) ++second;
    // One character into the row leaves both keys somewhere to go.
    pane.setCaret(second + 1);
    press(&pane, Qt::Key_End);
    // The end of a row and the start of the next can be nearly the same place in the text; the
    // caret has to be drawn on the row it was on.
    QCOMPARE(rowY(pane.caret()), rowY(second));
    QVERIFY(pane.caret() > second + 1);
    QVERIFY(pane.caret() < pane.buffer().size());
    press(&pane, Qt::Key_Home);
    QCOMPARE(pane.caret(), second);
    // Ctrl with them still goes to the ends of the text.
    press(&pane, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(pane.caret(), uint64_t(pane.buffer().size()));
}

// Copies from one pane to the other through the system clipboard, by both sets of shortcuts. Byte
// 0x98, which Windows-1251 gives no character, has to survive the trip.
void TestTextPane::clipboardRoundTrip() {
    PanePair panes;
    QVERIFY(panes.ready());
    TextPane& from = *panes.first;
    TextPane& to = *panes.second;
    const std::string text = cp("Да\r\nнет ") + "\x98";
    from.setText(text);
    press(&from, Qt::Key_A, Qt::ControlModifier, QString(QChar(1)));
    press(&from, Qt::Key_C, Qt::ControlModifier, QString(QChar(3)));
    // Other programs get LF breaks.
    QCOMPARE(QApplication::clipboard()->text(), QString::fromUtf8("Да\nнет \u0098"));
    to.setFocus();
    QVERIFY(QTest::qWaitFor([&] { return to.hasFocus(); }));
    // Shift+Insert pastes. The clipboard's LF turns back into CR LF and U+0098 into byte 0x98, so
    // the second pane holds the same bytes as the first.
    press(&to, Qt::Key_Insert, Qt::ShiftModifier);
    QCOMPARE(held(to), b(text));

    // Cut by Shift+Delete, paste by Ctrl+V: breaks become CR LF, a NUL is a character.
    press(&to, Qt::Key_A, Qt::ControlModifier, QString(QChar(1)));
    press(&to, Qt::Key_Delete, Qt::ShiftModifier);
    QCOMPARE(held(to), QByteArray());
    // The length 7 is given because the string has a NUL in it and would otherwise end there.
    QApplication::clipboard()->setText(QString::fromUtf8("p\nq\rr\0s", 7));
    press(&to, Qt::Key_V, Qt::ControlModifier, QString(QChar(0x16)));
    // The lone LF and the lone CR each become CR LF, which makes 9 bytes out of 7 characters.
    QCOMPARE(held(to), QByteArray("p\r\nq\r\nr\0s", 9));
    press(&to, Qt::Key_Home);
    // Home has left no selection, and a cut without one changes nothing.
    press(&to, Qt::Key_X, Qt::ControlModifier, QString(QChar(0x18)));
    QCOMPARE(held(to), QByteArray("p\r\nq\r\nr\0s", 9));
}

// Follows one text through typing, moves and deletes, to show where one undo step ends and the
// next begins. The marks show that the caret comes back with the text.
void TestTextPane::undoGroupsTyping() {
    PanePair panes;
    QVERIFY(panes.ready());
    TextPane& pane = *panes.first;
    auto undo = [&] { press(&pane, Qt::Key_Z, Qt::ControlModifier, QString(QChar(0x1A))); };
    pane.setText("base ");
    QVERIFY(!pane.canUndo());
    press(&pane, Qt::Key_End);
    typeText(&pane, "abc");
    // Moving the caret ends the run of typing, so the "x" that follows is a step of its own, apart
    // from "abc".
    press(&pane, Qt::Key_Left);
    typeText(&pane, "x");
    QCOMPARE(held(pane), QByteArray("base abxc"));
    undo();
    QCOMPARE(mark(pane), QByteArray("base ab|c"));
    undo();
    QCOMPARE(mark(pane), QByteArray("base |"));
    press(&pane, Qt::Key_Y, Qt::ControlModifier, QString(QChar(0x19)));
    QCOMPARE(held(pane), QByteArray("base abc"));
    // Ctrl+Shift+Z redoes as Ctrl+Y does. Two steps were undone, so this second redo brings back
    // the "x".
    press(&pane, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, QString(QChar(0x1A)));
    QCOMPARE(held(pane), QByteArray("base abxc"));
    // A break typed and then deleted is two steps although the text ends up as before, so it takes
    // two undos to get past them.
    press(&pane, Qt::Key_Return);
    press(&pane, Qt::Key_Backspace);
    undo();
    undo();
    QCOMPARE(held(pane), QByteArray("base abxc"));
    // Backspaces in a row, and Deletes in a row, are one step each.
    press(&pane, Qt::Key_End);
    press(&pane, Qt::Key_Backspace);
    press(&pane, Qt::Key_Backspace);
    press(&pane, Qt::Key_Home);
    press(&pane, Qt::Key_Delete);
    press(&pane, Qt::Key_Delete);
    // Two Backspaces took "xc" from the end and two Deletes took "ba" from the start.
    QCOMPARE(held(pane), QByteArray("se ab"));
    undo();
    // The one undo brings back both deleted characters and puts the caret where the Deletes began.
    QCOMPARE(mark(pane), QByteArray("|base ab"));
    undo();
    QCOMPARE(mark(pane), QByteArray("base abxc|"));

    // A command's text is not undone, and drops what came before.
    pane.appendText("\r\nmore");
    // appendText() empties the history, so the Ctrl+Z below finds nothing to undo and the appended
    // text stays.
    QVERIFY(!pane.canUndo());
    undo();
    QCOMPARE(held(pane), QByteArray("base abxc\r\nmore"));
}

// Undo steps are recorded in the bytes of the encoding of their time, so going back past a
// conversion must also bring the old encoding back, and redo must bring the new one.
void TestTextPane::undoCrossesConversion() {
    PanePair panes;
    QVERIFY(panes.ready());
    TextPane& pane = *panes.first;
    auto undo = [&] { press(&pane, Qt::Key_Z, Qt::ControlModifier, QString(QChar(0x1A))); };
    auto redo = [&] { press(&pane, Qt::Key_Y, Qt::ControlModifier, QString(QChar(0x19))); };
    typeText(&pane, QString::fromUtf8("жук"));
    press(&pane, Qt::Key_Return);
    typeText(&pane, "ab");
    // Emptying the text by a selection makes a step whose undo has to restore the selection too.
    press(&pane, Qt::Key_A, Qt::ControlModifier, QString(QChar(0x01)));
    press(&pane, Qt::Key_Delete);
    // The foreign letter's step holds the conversion: one undo takes both back.
    typeText(&pane, QString::fromUtf8("é"));
    QCOMPARE(pane.encoding(), core::Encoding::Utf8);
    undo();
    QCOMPARE(pane.encoding(), core::Encoding::SingleByte);
    QCOMPARE(mark(pane), QByteArray("|"));
    // The earlier text returns in its Windows-1251 bytes, one per letter, and selected as it was
    // before the Delete.
    undo();
    QCOMPARE(mark(pane), QByteArray("^\xE6\xF3\xEA\r\nab|"));
    redo();
    QCOMPARE(mark(pane), QByteArray("|"));
    // The second redo repeats the letter and the conversion together; the first one only repeated
    // the Delete.
    redo();
    QCOMPARE(pane.encoding(), core::Encoding::Utf8);
    QCOMPARE(mark(pane), QByteArray("é|"));
    // Typing on after the conversion keeps its steps in UTF-8.
    typeText(&pane, QString::fromUtf8("ё"));
    // The letter typed after the redo is its own step: one undo leaves "é", and the next one takes
    // the conversion back as well.
    undo();
    QCOMPARE(held(pane), QByteArray("é"));
    undo();
    QCOMPARE(pane.encoding(), core::Encoding::SingleByte);
    QCOMPARE(held(pane), QByteArray());
}

void TestTextPane::randomEditsUndoToTheStart_data() {
    QTest::addColumn<bool>("utf8");
    QTest::addColumn<bool>("wrap");
    QTest::newRow("Windows-1251") << false << false;
    QTest::newRow("UTF-8, wrapped") << true << true;
}

// Typing, deleting, moving and undoing at random: after every step the line index, the caret
// and a screen reader's text agree with the text; undoing everything gives the first text back
// and redoing as much the last one.
void TestTextPane::randomEditsUndoToTheStart() {
    QFETCH(bool, utf8);
    QFETCH(bool, wrap);

    TextPane pane;
    pane.resize(160, 120);
    pane.setWordWrap(wrap);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    if (utf8) pane.setEncoding(core::Encoding::Utf8);
    pane.setText(utf8 ? "first line\r\nвторая строка\r\n" : cp("first line\r\nвторая\r\n"));
    const std::string initial = pane.text();
    // The interface is fetched once and used through all the steps, so it must go on telling the
    // current text after each edit.
    QAccessibleTextInterface* reader =
        QAccessible::queryAccessibleInterface(&pane)->textInterface();
    // A fixed seed, and a generator whose numbers the C++ standard lays down, make each run take
    // the same steps; a failure can be repeated.
    std::mt19937 rng(7);
    const Qt::Key moves[] = {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up,     Qt::Key_Down,
                             Qt::Key_Home, Qt::Key_End,   Qt::Key_PageUp, Qt::Key_PageDown};
    // Both Cyrillic letters are in Windows-1251, so typing them never turns the single-byte pane
    // into a UTF-8 one.
    const QString letters = QString::fromUtf8("ab yzЖщ\n");
    for (int step = 0; step < 3000; ++step) {
        // One draw decides the whole step: its remainder by 9 picks the action, bits 4 and 5 are
        // Shift and Ctrl, and the bits from 8 up give the number of letters or the move key. Only
        // the letters take further draws.
        const unsigned r = rng();
        const auto mods = Qt::KeyboardModifiers((r & 16 ? Qt::ShiftModifier : Qt::NoModifier) |
                                                (r & 32 ? Qt::ControlModifier : Qt::NoModifier));
        switch (r % 9) {
            case 0:
            case 1: {
                QString typed;
                // Shifts before masking, so n is 0 to 3. At 0 an empty string is typed, which has
                // to be harmless too.
                for (unsigned n = r >> 8 & 3; n-- > 0;)
                    typed += letters[int(rng() % letters.size())];
                pane.typeText(typed);
                break;
            }
            case 2:
                press(&pane, Qt::Key_Backspace, mods & Qt::ControlModifier);
                break;
            case 3:
                // Only Ctrl is let through: Shift+Delete is a cut and would put the shared
                // clipboard into play.
                press(&pane, Qt::Key_Delete, mods & Qt::ControlModifier);
                break;
            case 4:
                press(&pane, Qt::Key_Return);
                break;
            case 5:
                pane.undo();
                break;
            case 6:
                pane.redo();
                break;
            default:
                press(&pane, moves[(r >> 8) % 8], mods);
                break;
        }
        const std::string text = pane.text();
        const core::TextBuffer& buf = pane.buffer();
        // Breaks are counted by their LF, and a text of n breaks has n + 1 lines, the last of
        // which may be empty.
        QCOMPARE(buf.lineCount(), uint64_t(std::count(text.begin(), text.end(), '\n') + 1));
        // Works out each line's start from the text alone and compares it with the index kept by
        // the buffer. The first start is 0, each next one the byte after an LF.
        for (uint64_t line = 0, at = 0; line < buf.lineCount(); ++line) {
            QCOMPARE(buf.lineStart(line), at);
            const size_t lf = text.find('\n', size_t(at));
            // On the last line there is no further LF. The value set then is past the text and is
            // not used, as the loop ends there.
            at = lf == std::string::npos ? text.size() + 1 : lf + 1;
        }
        const uint64_t caret = pane.caret();
        QVERIFY(caret <= text.size());
        // The caret must not stand between CR and LF.
        QVERIFY(caret == 0 || caret == text.size() || text[caret - 1] != '\r');
        QString plain = pane.toQString(0, text.size());
        // The reader counts a break as one character, so the text is brought to LF before its
        // length is compared.
        plain.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        QCOMPARE(reader->characterCount(), int(plain.size()));
        // Reading out the whole text is left to every fiftieth step; the length and caret are
        // compared at each one.
        if (step % 50 == 0) QCOMPARE(reader->text(0, int(plain.size())), plain);
        QCOMPARE(reader->cursorPosition(),
                 int(pane.toQString(0, caret).replace("\r\n", "\n").size()));
    }
    const std::string last = pane.text();
    int undone = 0;
    // The steps are counted because the random run may have ended with undone steps still waiting.
    // Redoing just as many stops at the last text and does not go on into those.
    for (; pane.canUndo(); ++undone) pane.undo();
    QCOMPARE(b(pane.text()), b(initial));
    for (int i = 0; i < undone; ++i) pane.redo();
    QCOMPARE(b(pane.text()), b(last));
}

void TestTextPane::wrapRows_data() {
    QTest::addColumn<QByteArray>("text");
    // The row width in characters of the fixed-width font; wrapRows() turns it into pixels.
    QTest::addColumn<int>("columns");
    QTest::addColumn<QByteArrayList>("rows");

    QTest::newRow("fits") << QByteArray("aa bb") << 10 << QByteArrayList{"aa bb"};
    // The space after a word stays on the word's row: "aaa bbb " fills all eight columns and "ccc"
    // goes below.
    QTest::newRow("at spaces") << QByteArray("aaa bbb ccc") << 8
                               << QByteArrayList{"aaa bbb ", "ccc"};
    // Spaces never start a row: the four of them run past the sixth column and stay with the word
    // before.
    QTest::newRow("spaces hang") << QByteArray("aaaa    bbbb") << 6
                                 << QByteArrayList{"aaaa    ", "bbbb"};
    // A word too long for a row is cut at the width. Its rest, "ij ", shares a row with nothing,
    // as "ij kl" would need five columns of the four.
    QTest::newRow("word wider than row")
        << QByteArray("abcdefghij kl") << 4 << QByteArrayList{"abcd", "efgh", "ij ", "kl"};
    // The letters after the tab move down, so the tab has to end past column 7: from there two
    // more do not fit in nine.
    QTest::newRow("after a tab") << QByteArray("aa\tbb") << 9 << QByteArrayList{"aa\t", "bb"};
    QTest::newRow("a tab on the next row")
        << QByteArray("aaaaa aa\tb") << 7 << QByteArrayList{"aaaaa ", "aa\t", "b"};
    // An empty line has a row of its own, and the break is not part of a row's text.
    QTest::newRow("lines") << QByteArray("aaa bbb\r\n\r\nc") << 4
                           << QByteArrayList{"aaa ", "bbb", "", "c"};
}

// Sets a text area of the given width and reads the rows back from the screen by asking which
// position lies at the left edge of each one.
void TestTextPane::wrapRows() {
    QFETCH(QByteArray, text);
    QFETCH(int, columns);
    QFETCH(QByteArrayList, rows);

    TextPane pane;
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    // If the named font is not installed, the hint asks for another of fixed width. The column
    // counts depend on that.
    mono.setStyleHint(QFont::Monospace);
    pane.setFont(mono);
    pane.setWordWrap(true);
    const double advance = QFontMetricsF(pane.font()).horizontalAdvance(QLatin1Char('a'));
    pane.resize(200, 200);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    // The text area is `columns` characters and a half wide, besides its margins.
    const int want = int((columns + 0.5) * advance) + 4;
    // Only the pane can be resized, not its text area, so it is changed by the difference between
    // them. With a pane of 200, a text area of 180 and 84 wanted, the pane becomes 104.
    pane.resize(pane.width() + want - pane.viewport()->width(), 200);
    QCOMPARE(pane.viewport()->width(), want);
    pane.setText(s(text));
    // Rows are counted in the background, and rowCount() is compared only once that has ended.
    QVERIFY(QTest::qWaitFor([&] { return pane.rowsCounted(); }));
    QCOMPARE(pane.rowCount(), uint64_t(rows.size()));
    // Each row read off the screen by the places where rows begin.
    QByteArrayList got;
    const int height = int(pane.characterRect(0).height());
    for (int r = 0; r < rows.size(); ++r) {
        // A point half a pixel from the left edge and halfway down row r gives the position where
        // the row starts.
        const uint64_t start = pane.positionAt(QPointF(0.5, r * height + height / 2.0));
        const uint64_t line = pane.buffer().lineOf(start);
        // This is the end for the last row of a line, without its break. If the next row belongs
        // to the same line, its start is taken instead. In "aaa bbb" at four columns the first row
        // ends at 4, the start of the second, and the second at 7.
        uint64_t end = pane.buffer().lineEnd(line);
        if (r + 1 < rows.size()) {
            const uint64_t next = pane.positionAt(QPointF(0.5, (r + 1) * height + height / 2.0));
            if (pane.buffer().lineOf(next) == line) end = next;
        }
        got << b(pane.buffer().text(start, end));
    }
    QCOMPARE(got, rows);
}

// A text too long to be counted at once shows the pane's behaviour before, after and again after
// an edit: an estimate first, then an exact number on which the scroll bar stands.
void TestTextPane::wrapCountGoesIdle() {
    TextPane pane;
    pane.setWordWrap(true);
    pane.resize(300, 200);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    std::string text;
    // Every seventh line is long enough to wrap and the others are short. The last break opens an
    // empty line, which makes 50,001 lines.
    for (int i = 0; i < 50'000; ++i)
        text +=
            "word " + std::to_string(i) + (i % 7 ? "" : std::string(60, 'x') + " tail") + "\r\n";
    pane.setText(text);
    // Before the count ends the bar stands on an estimate; after it, on the count.
    QVERIFY(!pane.rowsCounted());
    QVERIFY(QTest::qWaitFor([&] { return pane.rowsCounted(); }, 20000));
    const uint64_t rows = pane.rowCount();
    // More rows than lines shows that the wrapping was counted, not only the lines.
    QVERIFY(rows > 50'001);
    QCoreApplication::processEvents();
    // The bar counts in rows: its largest value is the first row of the last page, so adding the
    // page gives the whole count.
    QCOMPARE(uint64_t(pane.verticalScrollBar()->maximum() + pane.verticalScrollBar()->pageStep()),
             rows);
    // The bottom of the bar shows the last line.
    pane.verticalScrollBar()->setValue(pane.verticalScrollBar()->maximum());
    QVERIFY(pane.firstVisibleLine() > 49'900);
    const QPoint bottom(5, pane.viewport()->height() - 5);
    // Line numbers start at 0, so 50,000 is the empty line after the last break.
    QCOMPARE(pane.buffer().lineOf(pane.positionAt(bottom)), uint64_t(50'000));

    // Typed into the middle, the lines it touched are counted again: as many rows as a pane
    // that got the edited text whole.
    pane.setCaret(pane.buffer().lineStart(25'000) + 3);
    // The text goes in three characters into the line and holds a break and a 70-letter word, so
    // it both splits a line and makes new rows.
    pane.typeText(QStringLiteral("a long word ") + QString(70, QLatin1Char('y')) + "\nnew line ");
    QVERIFY(QTest::qWaitFor([&] { return pane.rowsCounted(); }, 20000));
    TextPane fresh;
    fresh.setWordWrap(true);
    fresh.resize(pane.size());
    fresh.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fresh));
    fresh.setText(pane.text());
    QVERIFY(QTest::qWaitFor([&] { return fresh.rowsCounted(); }, 20000));
    // A full count of the same text at the same size is the reference; a recount that missed or
    // doubled a touched line would differ from it.
    QCOMPARE(pane.rowCount(), fresh.rowCount());
    QVERIFY(pane.rowCount() >= rows + 3);
}

void TestTextPane::scrollBars_data() {
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<bool>("horizontal");
    QTest::newRow("source and result panes") << false << true;
    QTest::newRow("report pane") << true << false;
}

// Bars keep their place and are greyed when there is nothing to scroll, so the text area does not
// change size with the text. A wrapping pane has no horizontal bar at all.
void TestTextPane::scrollBars() {
    QFETCH(bool, wrap);
    QFETCH(bool, horizontal);

    TextPane pane;
    pane.setWordWrap(wrap);
    pane.resize(208, 126);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QCOMPARE(pane.horizontalScrollBar()->isVisible(), horizontal);
    QVERIFY(pane.verticalScrollBar()->isVisible());
    QVERIFY(!pane.verticalScrollBar()->isEnabled());
    if (horizontal) QVERIFY(!pane.horizontalScrollBar()->isEnabled());

    std::string text;
    for (int i = 0; i < 50; ++i)
        text += "line " + std::to_string(i) + std::string(60, 'w') + "\r\n";
    pane.setText(text);
    // The bars may be brought up to date from the event loop, so pending events are run before
    // they are looked at.
    QCoreApplication::processEvents();
    QVERIFY(pane.verticalScrollBar()->isEnabled());
    if (horizontal) {
        QVERIFY(pane.horizontalScrollBar()->isEnabled());
        // Deleting the long lines greys the bar again.
        pane.selectAll();
        // Typing over the whole selection leaves one letter, which fits both ways.
        typeText(&pane, "x");
        QCoreApplication::processEvents();
        QVERIFY(!pane.horizontalScrollBar()->isEnabled());
        QVERIFY(!pane.verticalScrollBar()->isEnabled());
    }
}

// The horizontal range must follow the widest line of the text, in view or not, through typing,
// deleting, undo and new text. Widths are compared in units of the letter m, against ranges
// measured earlier in the same run.
void TestTextPane::horizontalRangeFollowsWidestLine() {
    PanePair panes;
    QVERIFY(panes.ready());
    TextPane& pane = *panes.first;
    QScrollBar* bar = pane.horizontalScrollBar();
    // Runs pending events before reading the bar, so a delayed update of its range is in.
    auto range = [&] {
        QCoreApplication::processEvents();
        return bar->maximum();
    };
    const double m = QFontMetricsF(pane.font()).horizontalAdvance(QLatin1Char('m'));
    // Allows a difference of four letters, and prints both numbers when it is exceeded, as QVERIFY
    // alone would only say that the condition was false.
    auto near = [&](int got, int want) {
        if (qAbs(got - want) <= 4 * m) return true;
        qWarning("range %d, expected about %d", got, want);
        return false;
    };

    // The long line is the last of many, far out of view: the range is there at once.
    std::string text;
    for (int i = 0; i < 500; ++i) text += "short " + std::to_string(i) + "\r\n";
    const std::string longLine(400, 'm');
    pane.setText(text + longLine);
    const int full = range();
    QVERIFY(full > 300 * m);
    QVERIFY(bar->isEnabled());

    // Deleting it by hand takes the range away again; typing gives it back.
    press(&pane, Qt::Key_End, Qt::ControlModifier);
    // Shift+Home from the end of the text selects just the long last line, and the short lines
    // left all fit.
    press(&pane, Qt::Key_Home, Qt::ShiftModifier);
    press(&pane, Qt::Key_Delete);
    QCOMPARE(range(), 0);
    QVERIFY(!bar->isEnabled());
    typeText(&pane, QString(200, u'm'));
    // The range for 200 letters, kept as a mark between the short and the full width for the
    // comparisons below.
    const int half = range();
    QVERIFY(half > 0);
    typeText(&pane, QString(200, u'm'));
    QVERIFY(near(range(), full));

    // Two lines of the widest length: shortening one keeps the range, then the other drops it.
    press(&pane, Qt::Key_Return);
    typeText(&pane, QString(400, u'm'));
    for (int i = 0; i < 300; ++i) press(&pane, Qt::Key_Backspace);
    // This line is down to 100 letters, but the other one still has 400, so the range must not
    // shrink with it.
    QVERIFY(near(range(), full));
    press(&pane, Qt::Key_Up);
    press(&pane, Qt::Key_End);
    for (int i = 0; i < 300; ++i) press(&pane, Qt::Key_Backspace);
    // Now both lines have 100 letters, less than the 200 for which half was measured.
    QVERIFY(range() < half);

    // Undo brings the long line back.
    press(&pane, Qt::Key_Z, Qt::ControlModifier, QString(QChar(0x1A)));
    // The 300 Backspaces were one undo step, so a single undo gives the 400 letters back.
    QVERIFY(range() >= half);

    // A command's new text sets it afresh, also when the size stays the same.
    pane.setText(std::string(longLine.size(), 'i'));
    // As many letters as the long line had, but narrower ones: it is the width that counts, not
    // the number of bytes.
    QVERIFY(range() < full);
    pane.setText({});
    QCOMPARE(range(), 0);
    pane.appendText(longLine);
    QVERIFY(near(range(), full));

    // Shortened a character at a time, the widest line gives way to the next widest, and
    // another line passing it takes its place.
    pane.setText(std::string(300, 'm'));
    const int next = range();
    pane.setText(std::string(300, 'm') + "\r\n" + std::string(100, 'm') + "\r\n" + longLine);
    press(&pane, Qt::Key_End, Qt::ControlModifier);
    // From 400 letters to 301, just above the 300 of the first line, so the range is already close
    // to next.
    for (int i = 0; i < 99; ++i) press(&pane, Qt::Key_Backspace);
    QVERIFY(near(range(), next));
    // Another 201 leave 100 letters; the first line is now the widest and must hold the range at
    // its own width.
    for (int i = 0; i < 201; ++i) press(&pane, Qt::Key_Backspace);
    QVERIFY(near(range(), next));
    QVERIFY(range() > 200 * m);
    press(&pane, Qt::Key_Up);
    press(&pane, Qt::Key_End);
    // The middle line grows from 100 letters to 400 and passes the first, so the range is full
    // again.
    typeText(&pane, QString(300, u'm'));
    QVERIFY(near(range(), full));
}

// Opens the menu on a selection, lists its entries with their state and pastes from it. Undo and
// Redo are off, since setText() leaves nothing to go back to.
void TestTextPane::contextMenu() {
    PanePair panes;
    QVERIFY(panes.ready());
    TextPane& pane = *panes.first;
    pane.setText("one two");
    pane.setSelection(0, 3);
    QApplication::clipboard()->setText(QStringLiteral("X"));
    QStringList seen;
    // The menu runs its own loop: it is read and used from a timer.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) seen << a->text() + (a->isEnabled() ? "" : " (off)");
        for (QAction* a : menu->actions())
            if (a->text() == "&Paste") a->trigger();
        // Closing the menu ends its loop, and only then does the sendEvent() below return. The
        // variables used by the timer's function are therefore still alive when it runs.
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            pane.viewport()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(pane.viewport(), &event);
    QCOMPARE(seen, (QStringList{"&Undo (off)", "&Redo (off)", "Cu&t", "&Copy", "&Paste", "Delete",
                                "Select All"}));
    // Paste replaced the selected "one" by the clipboard's "X", and it can be undone like typing.
    QCOMPARE(held(pane), QByteArray("X two"));
    QVERIFY(pane.canUndo());
}

// Moves, types and looks up positions in the middle and at the end of a line far too long to be
// laid out whole at each key press.
void TestTextPane::longLine() {
    PanePair panes;
    QVERIFY(panes.ready());
    TextPane& pane = *panes.first;
    // Ten megabytes in one line, between two short ones.
    std::string line(10'000'000, 'a');
    for (size_t i = 0; i < line.size(); i += 7) line[i] = ' ';
    // One Cyrillic letter in the middle marks the place where the typing goes in; the bytes around
    // it are plain letters.
    line[5'000'000] = '\xC6';
    pane.setText("top\r\n" + line + "\r\nend");
    // The 5 is the length of "top" and its break, which comes before the long line in all
    // positions below.
    pane.setCaret(5 + 5'000'000);
    pane.ensureCaretVisible();
    QCoreApplication::processEvents();
    QVERIFY(pane.viewport()->rect().contains(pane.caretRect().center()));
    typeText(&pane, "XY");
    // Five bytes: the letter before the place, the two typed, the Cyrillic letter pushed along by
    // two, and the one after it.
    QCOMPARE(pane.buffer().text(5 + 4'999'999, 5 + 5'000'004),
             std::string("aXY\xC6") + line[5'000'001]);
    // The caret stands right after what was typed, on screen.
    const QRectF typed = pane.characterRect(5 + 5'000'001);
    // The second typed letter and the caret are placed by separate calls; the caret must be at the
    // letter's right edge, give or take a pixel.
    QVERIFY(qAbs(pane.caretRect().x() - typed.right()) <= 1);
    press(&pane, Qt::Key_End);
    QCoreApplication::processEvents();
    QCOMPARE(pane.caret(), uint64_t(5 + line.size() + 2));
    QVERIFY(pane.viewport()->rect().contains(pane.caretRect().center()));
    // What is under the caret's place is the caret's position.
    QCOMPARE(pane.positionAt(pane.caretRect().center()), pane.caret());
    press(&pane, Qt::Key_Down);
    // The line below has three characters, so coming from far to the right the caret stops at the
    // end of the text.
    QCOMPARE(pane.caret(), pane.buffer().size());
}

// Edits and scrolls a text of a million lines. The last break makes an empty line more, numbered
// 1,000,000.
void TestTextPane::manyLines() {
    TextPane pane;
    pane.resize(300, 200);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    std::string text;
    text.reserve(12'000'000);
    for (int i = 0; i < 1'000'000; ++i) text += "line " + std::to_string(i) + "\r\n";
    pane.setText(text);
    QCOMPARE(pane.buffer().lineCount(), uint64_t(1'000'001));
    press(&pane, Qt::Key_End, Qt::ControlModifier);
    // From the empty last line the caret goes to the start of the line above, which is why the "!"
    // is found in front of it.
    press(&pane, Qt::Key_Up);
    typeText(&pane, "!");
    QCOMPARE(pane.buffer().text(pane.buffer().lineStart(999'999), pane.buffer().size()),
             std::string("!line 999999\r\n"));
    QVERIFY(pane.firstVisibleLine() > 999'900);
    // Without wrapping, the bar's value is the number of the first visible line, and setting the
    // bar below works the same way back.
    QCOMPARE(pane.verticalScrollBar()->value(), int(pane.firstVisibleLine()));
    pane.verticalScrollBar()->setValue(500'000);
    QCOMPARE(pane.firstVisibleLine(), uint64_t(500'000));
    const QImage shot = pane.viewport()->grab().toImage();
    QVERIFY(!shot.isNull());
}

void TestTextPane::accessibleText_data() {
    QTest::addColumn<bool>("utf8");
    QTest::newRow("Windows-1251") << false;
    QTest::newRow("UTF-8") << true;
}

// A screen reader's offsets count as a QString does: a character past U+FFFF is two of them,
// a stray byte one, a line break one.
void TestTextPane::accessibleOffsetsAreUtf16Units_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("one past U+FFFF") << QByteArray(
        "a\xF0\x9F\x98\x80"
        "b");
    // The 0xB3 bytes after 0x1A are continuation bytes with no lead, so each counts as one. 0xF3
    // is a lead, and with the three bytes after it makes one valid character past U+FFFF, which
    // counts as two.
    QTest::newRow("after stray bytes, at the end")
        << QByteArray("\x02\r\n\x1a\xb3\xb3\xb3\xb3\xf3\xb3\xb3\xb3");
    // The second line begins with U+10FFFF, the last code point there is, followed by a letter of
    // two bytes.
    QTest::newRow("across lines") << QByteArray("\xF0\x9F\x98\x80\r\n\xF4\x8F\xBF\xBF\xD0\x96");
}

// Takes every offset a reader can name in a text of mixed widths, sets the caret there and asks
// for it back. An offset wrongly turned into bytes would come back changed or cut the remaining
// text elsewhere.
void TestTextPane::accessibleOffsetsAreUtf16Units() {
    QFETCH(QByteArray, bytes);
    TextPane pane;
    pane.setEncoding(core::Encoding::Utf8);
    pane.setText(bytes.toStdString());
    QString plain = pane.toQString(0, pane.buffer().size());
    plain.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&pane)->textInterface();
    QCOMPARE(text->characterCount(), int(plain.size()));
    QCOMPARE(text->text(0, text->characterCount()), plain);
    // Every boundary the reader may name: the caret goes there and is told back the same.
    for (int offset = 0; offset <= int(plain.size()); ++offset) {
        // A low surrogate is the second half of a character, so this offset is inside one and no
        // caret can stand there.
        if (offset < int(plain.size()) && plain.at(offset).isLowSurrogate()) continue;
        text->setCursorPosition(offset);
        QCOMPARE(text->cursorPosition(), offset);
        QCOMPARE(text->text(offset, int(plain.size())), plain.mid(offset));
    }
}

// The same sequence runs in both encodings with the same offsets: the texts differ in bytes but
// have equal lengths in characters. Lines start at offsets 0, 8 and 13, and the whole is 16 long.
void TestTextPane::accessibleText() {
    QFETCH(bool, utf8);

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel(QStringLiteral("&Report"), &window);
    auto* pane = new TextPane(&window);
    // The pane has no name of its own; the label being its buddy gives it one, without the
    // mnemonic's ampersand.
    label->setBuddy(pane);
    layout->addWidget(label);
    layout->addWidget(pane);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    if (utf8) {
        pane->setEncoding(core::Encoding::Utf8);
        pane->setText("Да, нет\r\n漢字 x\r\nend");
    } else {
        pane->setText(cp("Да, нет\r\nab x\r\nend"));
    }
    QAccessibleInterface* acc = QAccessible::queryAccessibleInterface(pane);
    QVERIFY(acc);
    QCOMPARE(acc->text(QAccessible::Name), QString("Report"));
    QCOMPARE(acc->role(), QAccessible::EditableText);
    QAccessibleTextInterface* text = acc->textInterface();
    QVERIFY(text);
    const QString second = utf8 ? QString::fromUtf8("漢字 x") : QString("ab x");
    const QString whole = QString::fromUtf8("Да, нет\n") + second + "\nend";
    QCOMPARE(text->characterCount(), int(whole.size()));
    QCOMPARE(text->text(0, text->characterCount()), whole);
    // The interface takes a start and an end, while mid() takes a start and a length, so 4 to 10
    // is six characters.
    QCOMPARE(text->text(4, 10), whole.mid(4, 6));

    int start = -1, end = -1;
    // Offset 9 is in the second line. The piece told is bounded by 8 and 13, so the break belongs
    // to the line before it.
    QCOMPARE(text->textAtOffset(9, QAccessible::LineBoundary, &start, &end), second + "\n");
    QCOMPARE(start, 8);
    QCOMPARE(end, 13);
    QCOMPARE(text->textAfterOffset(9, QAccessible::LineBoundary, &start, &end), QString("end"));
    QCOMPARE(start, 13);
    QCOMPARE(text->textBeforeOffset(9, QAccessible::LineBoundary, &start, &end),
             QString::fromUtf8("Да, нет\n"));
    QCOMPARE(text->textAtOffset(1, QAccessible::WordBoundary, &start, &end),
             QString::fromUtf8("Да"));
    QCOMPARE(text->textAtOffset(1, QAccessible::CharBoundary, &start, &end),
             QString::fromUtf8("а"));
    // An attribute run holds its offset, or a screen reader cuts each line short; at the end
    // it is the last run.
    for (const auto& [offset, from, to] : std::vector<std::array<int, 3>>{
             {0, 0, 8}, {7, 0, 8}, {12, 8, 13}, {13, 13, 16}, {16, 13, 16}}) {
        // The run covers a whole line with its break: offset 12 is the second line's break and
        // still gives 8 to 13. Offset 16 is the end of the text and gives the last line.
        text->attributes(offset, &start, &end);
        QCOMPARE(std::pair(start, end), std::pair(from, to));
    }

    // The caret, in characters.
    pane->setCaret(pane->buffer().lineStart(1) + (utf8 ? 3 : 1));
    // One character into the second line is offset 9 in both cases, though it is three bytes in
    // one encoding and one in the other.
    QCOMPARE(text->cursorPosition(), 9);
    text->setCursorPosition(14);
    QCOMPARE(pane->caret(), pane->buffer().lineStart(2) + 1);
    text->setSelection(0, 9, 10);
    QCOMPARE(pane->selectedText(), second.mid(1, 1));

    // Editing through the interface.
    QAccessibleEditableTextInterface* edit = acc->editableTextInterface();
    QVERIFY(edit);
    edit->insertText(13, QString::fromUtf8("ё"));
    // The text is now 17 long, so the end given, 18, is one too many; what is there is returned.
    QCOMPARE(text->text(8, 18), second + QString::fromUtf8("\nёend"));
    edit->deleteText(0, 4);
    QCOMPARE(text->text(0, 3), QString::fromUtf8("нет"));
    edit->insertText(0, "ab\n");
    QCOMPARE(text->textAtOffset(1, QAccessible::LineBoundary, &start, &end), QString("ab\n"));
    // The LF given to insertText() has become a real break: offset 3 is already the start of the
    // next line.
    QCOMPARE(text->textAtOffset(3, QAccessible::LineBoundary, &start, &end),
             QString::fromUtf8("нет\n"));
}

namespace {
// Filled by recordEvent() in the order heard. A test clears it once its own text is set up, so
// that only the action under test is compared.
std::vector<std::pair<QAccessible::Event, QString>> g_events;
// Turns an event into a short string that can be compared: "5+x" for text inserted at 5, "5-x" for
// text removed, "5-x+y" for both at once, a bare number for the caret and "3:5" for a selection.
// The casts rest on the event's type, which tells its class.
void recordEvent(QAccessibleEvent* event) {
    QString detail;
    switch (event->type()) {
        case QAccessible::TextInserted:
            detail =
                QString::number(static_cast<QAccessibleTextInsertEvent*>(event)->changePosition()) +
                "+" + static_cast<QAccessibleTextInsertEvent*>(event)->textInserted();
            break;
        case QAccessible::TextRemoved:
            detail =
                QString::number(static_cast<QAccessibleTextRemoveEvent*>(event)->changePosition()) +
                "-" + static_cast<QAccessibleTextRemoveEvent*>(event)->textRemoved();
            break;
        case QAccessible::TextUpdated: {
            auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
            detail = QString::number(e->changePosition()) + "-" + e->textRemoved() + "+" +
                     e->textInserted();
            break;
        }
        case QAccessible::TextCaretMoved:
            detail =
                QString::number(static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition());
            break;
        case QAccessible::TextSelectionChanged: {
            auto* e = static_cast<QAccessibleTextSelectionEvent*>(event);
            detail =
                QString::number(e->selectionStart()) + ":" + QString::number(e->selectionEnd());
            break;
        }
        // Other kinds of event, such as a change of focus, are left out, so the expected lists
        // hold only text, caret and selection.
        default:
            return;
    }
    g_events.emplace_back(event->type(), detail);
}
}  // namespace

// Types a letter, deletes it and selects to the start of the line. Offsets count the break as one:
// the second line starts at 3 and the text ends at 5.
void TestTextPane::accessibleEvents() {
    PanePair panes;
    QVERIFY(panes.ready());
    TextPane& pane = *panes.first;
    pane.setEncoding(core::Encoding::Utf8);
    pane.setText("ab\r\nцд");
    pane.setCaret(pane.buffer().size());

    // Set only after the text and caret are in place, so their events are not recorded. An empty
    // function at the end takes the recorder off again.
    TextPane::setScreenReaderForTests(recordEvent);
    g_events.clear();
    typeText(&pane, QString::fromUtf8("ё"));
    press(&pane, Qt::Key_Backspace);
    press(&pane, Qt::Key_Home, Qt::ShiftModifier);
    TextPane::setScreenReaderForTests({});

    using E = std::pair<QAccessible::Event, QString>;
    // The order is part of what is compared: the change of text is told before the caret's move,
    // and the caret's move before the selection.
    const std::vector<E> want{
        {QAccessible::TextInserted, QString::fromUtf8("5+ё")},
        {QAccessible::TextCaretMoved, "6"},
        {QAccessible::TextRemoved, QString::fromUtf8("5-ё")},
        {QAccessible::TextCaretMoved, "5"},
        {QAccessible::TextCaretMoved, "3"},
        {QAccessible::TextSelectionChanged, "3:5"},
    };
    QCOMPARE(g_events, want);
}

// A change of encoding converts the text where it stands: the selection stays on its characters
// and the view where it was, and a screen reader hears the text as it was and as it became.
void TestTextPane::encodingChangeConverts() {
    PanePair panes;
    QVERIFY(panes.ready());
    TextPane& pane = *panes.first;
    pane.setEncoding(core::Encoding::Utf8);
    std::string lines;
    // Sixty lines are more than the pane can show, so with the last one in view the top line is
    // not 0, as is verified below.
    for (int i = 0; i < 60; ++i) lines += "строка " + std::to_string(i) + "\r\n";
    const std::string text = lines + "漢 жу end";
    pane.setText(text);
    // The selected letters start four bytes into the last line, after a three-byte character and a
    // space. In the single-byte text they start two bytes in, and each takes one byte instead of
    // two.
    const uint64_t zh = lines.size() + strlen("漢 ");
    pane.setSelection(zh, zh + strlen("жу"));
    pane.ensureCaretVisible();
    const uint64_t top = pane.firstVisibleLine();
    QVERIFY(top > 0);

    using Heard = std::vector<std::pair<QAccessible::Event, QString>>;
    TextPane::setScreenReaderForTests(recordEvent);
    g_events.clear();
    pane.setEncoding(core::Encoding::SingleByte);
    // Copied before the list is cleared for the change back.
    const Heard heard = g_events;
    const std::string converted = lines + "? жу end";
    QCOMPARE(held(pane), b(cp(converted.c_str())));
    QCOMPARE(pane.selectedText(), QString::fromUtf8("жу"));
    QCOMPARE(pane.firstVisibleLine(), top);

    // Back to UTF-8 the characters are the same: nothing to hear.
    g_events.clear();
    pane.setEncoding(core::Encoding::Utf8);
    TextPane::setScreenReaderForTests({});
    QCOMPARE(g_events, Heard{});
    // The question mark put in for the character that Windows-1251 lacks stays; changing back does
    // not recover what was lost.
    QCOMPARE(held(pane), b(converted));
    QCOMPARE(pane.selectedText(), QString::fromUtf8("жу"));
    QCOMPARE(pane.firstVisibleLine(), top);

    QString before = QString::fromUtf8(text), after = QString::fromUtf8(converted);
    before.replace("\r\n", "\n");
    after.replace("\r\n", "\n");
    // The change is told as one replacement from offset 0, with the whole old and the whole new
    // text, both with LF breaks.
    QCOMPARE(heard, (Heard{{QAccessible::TextUpdated, "0-" + before + "+" + after}}));
}

// Sends input-method events as a converter for Japanese would: text in progress, the finished
// character, then a correction of it. Between them it asks what the pane tells the input method
// about the caret's surroundings.
void TestTextPane::inputMethod() {
    PanePair panes;
    QVERIFY(panes.ready());
    TextPane& pane = *panes.first;
    pane.setEncoding(core::Encoding::Utf8);
    pane.setText("ab\r\ncd");
    // Byte 5 is between "c" and "d": two letters, the break and one letter more.
    pane.setCaret(5);

    // Preedit text is shown, not entered; the commit enters it.
    QInputMethodEvent preedit(QString::fromUtf8("ka"), {});
    QApplication::sendEvent(&pane, &preedit);
    QCOMPARE(held(pane), QByteArray("ab\r\ncd"));
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("か"));
    QApplication::sendEvent(&pane, &commit);
    QCOMPARE(mark(pane), QByteArray("ab\r\ncか|d"));

    // The surrounding text is the caret's line alone, and the cursor position counts characters in
    // it: 2, although the caret is four bytes into the line.
    QCOMPARE(pane.inputMethodQuery(Qt::ImSurroundingText).toString(), QString::fromUtf8("cかd"));
    QCOMPARE(pane.inputMethodQuery(Qt::ImCursorPosition).toInt(), 2);
    const QRect caret = pane.inputMethodQuery(Qt::ImCursorRectangle).toRect();
    QVERIFY(pane.rect().contains(caret.center()));

    // A replacement before the caret, as input methods correct the last character.
    QInputMethodEvent fix;
    // Start -1 and length 1 mean the one character before the caret. The pane has to turn that
    // into the three bytes this character takes.
    fix.setCommitString(QString::fromUtf8("き"), -1, 1);
    QApplication::sendEvent(&pane, &fix);
    QCOMPARE(held(pane), QByteArray("ab\r\ncきd"));
}

// Events are sent straight to the viewport, with no real drag behind them. A file is turned down
// at the enter event, while text is accepted and goes in where the pointer is.
void TestTextPane::drops() {
    PanePair panes;
    QVERIFY(panes.ready());
    TextPane& pane = *panes.first;
    pane.setText("ab");
    QWidget* vp = pane.viewport();
    // Just inside the left edge of the second letter, so the drop belongs at byte 1.
    const QPoint at = QPoint(int(pane.characterRect(1).left()) + 1, 5);

    QMimeData file;
    file.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/list.txt"))});
    QDragEnterEvent enterFile(at, Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &enterFile);
    QVERIFY(!enterFile.isAccepted());

    QMimeData text;
    text.setText(QStringLiteral("x\ny"));
    QDragEnterEvent enter(at, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &drop);
    // The dropped LF goes in as CR LF, between the two letters.
    QCOMPARE(held(pane), QByteArray("ax\r\nyb"));
}

// Changes the application's palette under a pane already shown, and back. Single pixels are looked
// at, so the line holds only spaces and no glyph can cover the colour behind it.
void TestTextPane::coloursFollowPalette() {
    PanePair panes;
    QVERIFY(panes.ready());
    TextPane& pane = *panes.first;
    pane.setText(std::string(20, ' ') + "\r\n");
    pane.setSelection(0, 10);
    auto pixel = [&](QPoint at) {
        QCoreApplication::processEvents();
        return pane.viewport()->grab().toImage().pixelColor(at);
    };
    // The first point is to the right of and below the text, the second within the ten selected
    // spaces.
    const QPoint empty(150, 60), selected(6, 6);

    QPalette dark;
    // The colours all differ, so a pixel shows which palette role it was painted with.
    dark.setColor(QPalette::Base, QColor(30, 32, 34));
    dark.setColor(QPalette::Text, QColor(220, 221, 222));
    dark.setColor(QPalette::Highlight, QColor(40, 90, 160));
    dark.setColor(QPalette::HighlightedText, QColor(250, 250, 250));
    dark.setColor(QPalette::Window, QColor(45, 45, 45));
    const QPalette before = QApplication::palette();
    QApplication::setPalette(dark);
    QCOMPARE(pixel(empty), QColor(30, 32, 34));
    QCOMPARE(pixel(selected), QColor(40, 90, 160));
    // The caret is drawn in the text colour.
    pane.setCaret(0);
    const QRect caret = pane.caretRect();
    QCOMPARE(pixel(QPoint(caret.x(), caret.center().y())), QColor(220, 221, 222));

    QApplication::setPalette(before);
    // Putting the caret at 0 has dropped the selection, so it is made again before its colour is
    // looked at.
    pane.setSelection(0, 10);
    QCOMPARE(pixel(empty), before.color(QPalette::Base));
    QCOMPARE(pixel(selected), before.color(QPalette::Highlight));
}

void TestTextPane::nulIsDrawn() {
    // A NUL is a character: it takes room and shows.
    TextPane pane;
    pane.resize(200, 60);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    // The length is given because a string made from the literal alone would end at the NUL.
    pane.setText(std::string("a\0b", 3));
    QCOMPARE(pane.buffer().size(), uint64_t(3));
    const QRectF nul = pane.characterRect(1);
    QVERIFY(nul.width() > pane.characterRect(0).width());
    const QImage shot = pane.viewport()->grab().toImage();
    const QColor base = pane.palette().color(QPalette::Base);
    // Counts the pixels in the NUL's rectangle that are not background. More than a quarter of
    // them must be painted, so a blank gap or a thin stroke would not do.
    int marked = 0;
    for (int x = int(nul.left()); x < int(nul.right()); ++x)
        for (int y = int(nul.top()); y < int(nul.bottom()); ++y)
            marked += shot.pixelColor(x, y) != base;
    QVERIFY(marked > nul.width() * nul.height() / 4);
    // Two presses go from 0 over the letter and then over the NUL, which is a single step like any
    // character.
    press(&pane, Qt::Key_Right);
    press(&pane, Qt::Key_Right);
    QCOMPARE(pane.caret(), uint64_t(2));
}

// Supplies main(), which makes the application object and runs the slots of the class. The slot
// defined after it is part of the run as well, since its declaration in the class is what counts.
QTEST_MAIN(TestTextPane)
// U+FEFF is a character like any other: a list or a file name that starts with it keeps it in
// what is copied, read out and shaped, and a file of that name is the one opened.
void TestTextPane::zeroWidthNoBreakSpaceKept() {
    TextPane pane;
    pane.setEncoding(core::Encoding::Utf8);
    // The literal is broken up because "a" and "b" are hex digits and would be read into the
    // escape before them. U+FEFF stands once at the very start, where it might be taken for a byte
    // order mark, and once in the middle after an Arabic letter.
    pane.setText(
        "\xEF\xBB\xBF"
        "a\xD8\xA8\xEF\xBB\xBF"
        "b\r\nc");
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    const QString whole = QStringLiteral("\uFEFFa\u0628\uFEFFb\nc");
    QCOMPARE(pane.toQString(0, pane.buffer().size()), QString(whole).replace("\n", "\r\n"));
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&pane)->textInterface();
    // Both U+FEFF are counted, and the break as one, so offsets after them do not shift.
    QCOMPARE(text->characterCount(), int(whole.size()));
    QCOMPARE(text->text(0, text->characterCount()), whole);
    pane.selectAll();
    pane.copy();
    // The clipboard keeps the leading U+FEFF too; only the break differs from the pane's text.
    QCOMPARE(QApplication::clipboard()->text(), whole);

    const QByteArray name = "\xEF\xBB\xBFlist\xEF\xBB\xBF.txt";
    // The name goes from bytes to a file name and back, and both U+FEFF must return as the same
    // three bytes, at the start and before the extension.
    QCOMPARE(fileNameBytes(fileNameFromBytes(name)), name);
}

#include "tst_text_pane.moc"
