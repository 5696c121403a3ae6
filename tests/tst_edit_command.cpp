// SPDX-License-Identifier: GPL-3.0-or-later
// Keys and mouse presses to the commands a pane carries out, without a widget.
#include <QtTest>

#include "toolkit/edit_command.h"
#include "toolkit/mouse_command.h"

using textpane::EditCommand;
using Kind = EditCommand::Kind;
using To = EditCommand::To;

using textpane::MouseCommand;
using Unit = MouseCommand::Unit;

namespace {

// Builds the expected command for the Move rows. Extending is off unless a row passes true, which
// the Shift rows do. For other kinds the table gives just the kind, since keys() reads the target
// and the extend flag of Move commands alone.
EditCommand move(To to, bool extend = false) {
    return {Kind::Move, to, extend};
}

// A press of the left button, or a double click Qt reports, at a time in ms.
struct Click {
    // The time comes first and the place last, so a row can leave out what it does not care about:
    // {100} is a plain press at 100 ms, {100, true} a reported double click, and both land on (50,
    // 50). Reordering the fields would silently change the meaning of the rows in
    // clickCount_data().
    int ms = 0;
    bool reportedDouble = false;
    QPoint at{50, 50};
};
// The limits clickCount() hands to each press. Both are exclusive: in the rows below a gap of 500
// - 100 = 400 ms no longer counts, and neither does a shift of (6, 4), whose sides add up to 10.
constexpr int kInterval = 400, kDistance = 10;

}  // namespace

// Lets the type be stored in the columns of a test table and fetched from it. The declaration has
// to stand at global scope, after the type is complete and before the first addColumn() that names
// it.
Q_DECLARE_METATYPE(EditCommand)
Q_DECLARE_METATYPE(MouseCommand)
Q_DECLARE_METATYPE(QList<Click>)

class TestEditCommand : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs the slots by name: it calls keys_data() to fill the table, then keys() once
    // for each row. Renaming one of a pair without the other leaves the test without its rows.
    void keys_data();
    void keys();
    void mouse_data();
    void mouse();
    void clickCount_data();
    void clickCount();
};

void TestEditCommand::keys_data() {
    // Keys are kept as plain int, which is why the rows cast them. A value streamed into a row
    // must have exactly the type of its column; an uncast Qt::Key would stop the program with an
    // assertion.
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("mods");
    QTest::addColumn<EditCommand>("command");
    // The modifiers are built as Qt::KeyboardModifiers rather than used as bare enumerators, again
    // to match the column's type. A default-built set holds no modifier.
    const Qt::KeyboardModifiers none, shift(Qt::ShiftModifier), ctrl(Qt::ControlModifier),
        ctrlShift(Qt::ControlModifier | Qt::ShiftModifier);
    QTest::newRow("Left") << int(Qt::Key_Left) << none << move(To::ClusterLeft);
    QTest::newRow("Shift+Right") << int(Qt::Key_Right) << shift << move(To::ClusterRight, true);
    // The two modifiers act independently: Ctrl turns the step of one cluster into a step of one
    // word, and Shift sets the extend flag. Ctrl+Shift+Left must show both effects at once.
    QTest::newRow("Ctrl+Shift+Left") << int(Qt::Key_Left) << ctrlShift << move(To::WordLeft, true);
    QTest::newRow("Shift+Down") << int(Qt::Key_Down) << shift << move(To::RowDown, true);
    QTest::newRow("Shift+PageUp") << int(Qt::Key_PageUp) << shift << move(To::PageUp, true);
    QTest::newRow("End") << int(Qt::Key_End) << none << move(To::RowEnd);
    // Ctrl widens Home from the row to the whole text. Without it Home goes to RowStart, as the
    // keypad row below expects.
    QTest::newRow("Ctrl+Shift+Home") << int(Qt::Key_Home) << ctrlShift << move(To::TextStart, true);
    // The keypad's arrows are the same arrows.
    QTest::newRow("keypad Home") << int(Qt::Key_Home) << Qt::KeyboardModifiers(Qt::KeypadModifier)
                                 << move(To::RowStart);
    // Taken by the pane to do nothing, so that they neither type nor reach the menu.
    QTest::newRow("Ctrl+Up") << int(Qt::Key_Up) << ctrl << EditCommand{Kind::Nothing};
    QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << ctrl << EditCommand{Kind::Nothing};
    QTest::newRow("Escape") << int(Qt::Key_Escape) << none << EditCommand{Kind::Nothing};
    QTest::newRow("Ctrl+Shift+Backspace")
        << int(Qt::Key_Backspace) << ctrlShift << EditCommand{Kind::Nothing};
    QTest::newRow("Ctrl+Shift+A") << int(Qt::Key_A) << ctrlShift << EditCommand{Kind::Nothing};
    QTest::newRow("Insert") << int(Qt::Key_Insert) << none << EditCommand{Kind::Nothing};
    // Deleting.
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << none << EditCommand{Kind::DeleteBack};
    // Shift leaves Backspace as it is, but it turns Delete into Cut further down, so the two
    // deleting keys cannot share one rule for Shift.
    QTest::newRow("Shift+Backspace")
        << int(Qt::Key_Backspace) << shift << EditCommand{Kind::DeleteBack};
    QTest::newRow("Ctrl+Backspace")
        << int(Qt::Key_Backspace) << ctrl << EditCommand{Kind::DeleteWordBack};
    QTest::newRow("Delete") << int(Qt::Key_Delete) << none << EditCommand{Kind::DeleteForward};
    QTest::newRow("Ctrl+Delete") << int(Qt::Key_Delete) << ctrl
                                 << EditCommand{Kind::DeleteWordForward};
    // The clipboard's other keys.
    QTest::newRow("Shift+Delete") << int(Qt::Key_Delete) << shift << EditCommand{Kind::Cut};
    QTest::newRow("Ctrl+Insert") << int(Qt::Key_Insert) << ctrl << EditCommand{Kind::Copy};
    QTest::newRow("Shift+Insert") << int(Qt::Key_Insert) << shift << EditCommand{Kind::Paste};
    QTest::newRow("Shift+Return") << int(Qt::Key_Return) << shift << EditCommand{Kind::InsertBreak};
    QTest::newRow("Ctrl+Shift+Z") << int(Qt::Key_Z) << ctrlShift << EditCommand{Kind::Redo};
    QTest::newRow("Ctrl+Y") << int(Qt::Key_Y) << ctrl << EditCommand{Kind::Redo};
    // Not the pane's: a letter types, other chords go to the window.
    QTest::newRow("letter") << int(Qt::Key_Q) << shift << EditCommand{};
    QTest::newRow("Ctrl+O") << int(Qt::Key_O) << ctrl << EditCommand{};
    // Alt and Meta take a key away from the pane even when the same key alone, or with Ctrl, would
    // be a command. These rows expect the default-built command, not Kind::Nothing.
    QTest::newRow("Alt+Left") << int(Qt::Key_Left) << Qt::KeyboardModifiers(Qt::AltModifier)
                              << EditCommand{};
    QTest::newRow("Meta+Delete") << int(Qt::Key_Delete) << Qt::KeyboardModifiers(Qt::MetaModifier)
                                 << EditCommand{};
    QTest::newRow("F2") << int(Qt::Key_F2) << none << EditCommand{};
}

void TestEditCommand::keys() {
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, mods);
    QFETCH(EditCommand, command);
    const EditCommand got = textpane::commandForKey(key, mods);
    QCOMPARE(int(got.kind), int(command.kind));
    // The kind is compared for every row, the target and the extend flag for moves alone. What
    // commandForKey() leaves in those two fields for another kind is therefore not pinned by this
    // test.
    if (command.kind == Kind::Move) {
        QCOMPARE(int(got.to), int(command.to));
        QCOMPARE(got.extend, command.extend);
    }
}

void TestEditCommand::mouse_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<Qt::KeyboardModifiers>("mods");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<MouseCommand>("command");
    using MK = MouseCommand::Kind;
    const Qt::KeyboardModifiers none, shift(Qt::ShiftModifier), ctrl(Qt::ControlModifier);
    const int left = Qt::LeftButton, middle = Qt::MiddleButton;
    // The second value is compared with the command's drag field. A first press gives Clusters, a
    // double click Words and a triple click Lines.
    QTest::newRow("click") << left << none << 1 << MouseCommand{MK::PlaceCaret, Unit::Clusters};
    // Modifiers other than Shift change nothing.
    QTest::newRow("Ctrl+click") << left << ctrl << 1
                                << MouseCommand{MK::PlaceCaret, Unit::Clusters};
    // With Shift the first press extends, and its unit is Kept instead of Clusters. From the
    // second click on Shift makes no difference: the double and triple click rows expect the same
    // command with it and without it.
    QTest::newRow("Shift+click") << left << shift << 1 << MouseCommand{MK::ExtendTo, Unit::Kept};
    QTest::newRow("Ctrl+Shift+click")
        << left << (shift | ctrl) << 1 << MouseCommand{MK::ExtendTo, Unit::Kept};
    QTest::newRow("double click") << left << none << 2 << MouseCommand{MK::SelectWord, Unit::Words};
    QTest::newRow("Shift+double click")
        << left << shift << 2 << MouseCommand{MK::SelectWord, Unit::Words};
    QTest::newRow("triple click") << left << none << 3 << MouseCommand{MK::SelectLine, Unit::Lines};
    QTest::newRow("Shift+triple click")
        << left << shift << 3 << MouseCommand{MK::SelectLine, Unit::Lines};
    // The row names no unit, yet mouse() compares the drag field for each row, so a paste must
    // leave that field at its default value.
    QTest::newRow("middle click") << middle << none << 1 << MouseCommand{MK::PastePrimary};
    QTest::newRow("Shift+middle click") << middle << shift << 1 << MouseCommand{MK::PastePrimary};
    // A quick second middle press has pasted already as a press.
    QTest::newRow("middle double click") << middle << none << 2 << MouseCommand{};
    // The right button's press is the menu's.
    QTest::newRow("right click") << int(Qt::RightButton) << none << 1 << MouseCommand{};
    QTest::newRow("back button") << int(Qt::BackButton) << none << 1 << MouseCommand{};
}

void TestEditCommand::mouse() {
    QFETCH(int, button);
    QFETCH(Qt::KeyboardModifiers, mods);
    QFETCH(int, clicks);
    QFETCH(MouseCommand, command);
    const MouseCommand got = textpane::commandForClick(Qt::MouseButton(button), mods, clicks);
    QCOMPARE(int(got.kind), int(command.kind));
    QCOMPARE(int(got.drag), int(command.drag));
}

void TestEditCommand::clickCount_data() {
    // A row lists presses in order of time. The counts hold one number for each plain press and
    // none for a double click reported by Qt, so three clicks of which one is reported give two
    // counts.
    QTest::addColumn<QList<Click>>("clicks");
    QTest::addColumn<QList<int>>("counts");
    const QPoint p(50, 50);
    // Two quick presses on one spot still count 1 and 1. ClickCount does not make a double click
    // out of them by itself; it has to be told through doubleClick().
    QTest::newRow("single clicks") << QList<Click>{{0}, {100}} << QList<int>{1, 1};
    // The gap is measured from the double click: 300 - 100 = 200 ms, under the 400 allowed, so the
    // press counts as the third.
    QTest::newRow("third press") << QList<Click>{{0}, {100, true}, {300}} << QList<int>{1, 3};
    QTest::newRow("third press just too late")
        << QList<Click>{{0}, {100, true}, {500}} << QList<int>{1, 1};
    // A shift of (5, 4) adds up to 9 and is accepted, while (6, 4) in the next row adds up to 10
    // and is not. Measured in a straight line (6, 4) is only about 7.2, so the pair of rows fixes
    // the sum of both sides as the measure.
    QTest::newRow("third press a little aside")
        << QList<Click>{{0}, {100, true}, {300, false, p + QPoint(5, 4)}} << QList<int>{1, 3};
    QTest::newRow("third press too far aside")
        << QList<Click>{{0}, {100, true}, {300, false, p + QPoint(6, 4)}} << QList<int>{1, 1};
    // After a count of 3 the series is over: the press at 300 comes just 100 ms after the third
    // one and is still a 1.
    QTest::newRow("a fourth press starts again")
        << QList<Click>{{0}, {100, true}, {200}, {300}} << QList<int>{1, 3, 1};
    // The third counts on from the last press, not from the double click before it.
    QTest::newRow("a press elsewhere between")
        << QList<Click>{{0}, {100, true}, {150, false, QPoint(200, 50)}, {200}}
        << QList<int>{1, 1, 1};
}

void TestEditCommand::clickCount() {
    QFETCH(QList<Click>, clicks);
    QFETCH(QList<int>, counts);
    // One counter lives through the whole row, because every answer depends on the presses given
    // to it before.
    textpane::ClickCount count;
    QList<int> got;
    for (const Click& click : clicks) {
        if (click.reportedDouble)
            count.doubleClick(click.at, click.ms);
        else
            got << count.press(click.at, click.ms, kInterval, kDistance);
    }
    QCOMPARE(got, counts);
}

QTEST_MAIN(TestEditCommand)
#include "tst_edit_command.moc"
