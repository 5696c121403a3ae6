// SPDX-License-Identifier: GPL-3.0-or-later
// Keys to the commands a pane carries out, without a widget.
#include <QtTest>

#include "toolkit/edit_command.h"

using textpane::EditCommand;
using Kind = EditCommand::Kind;
using To = EditCommand::To;

Q_DECLARE_METATYPE(EditCommand)

namespace {

EditCommand move(To to, bool extend = false) {
    return {Kind::Move, to, extend};
}

}  // namespace

class TestEditCommand : public QObject {
    Q_OBJECT

private slots:
    void keys_data();
    void keys();
};

void TestEditCommand::keys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("mods");
    QTest::addColumn<EditCommand>("command");
    const Qt::KeyboardModifiers none, shift(Qt::ShiftModifier), ctrl(Qt::ControlModifier),
        ctrlShift(Qt::ControlModifier | Qt::ShiftModifier);
    QTest::newRow("Left") << int(Qt::Key_Left) << none << move(To::ClusterLeft);
    QTest::newRow("Shift+Right") << int(Qt::Key_Right) << shift << move(To::ClusterRight, true);
    QTest::newRow("Ctrl+Shift+Left") << int(Qt::Key_Left) << ctrlShift << move(To::WordLeft, true);
    QTest::newRow("Shift+Down") << int(Qt::Key_Down) << shift << move(To::RowDown, true);
    QTest::newRow("Shift+PageUp") << int(Qt::Key_PageUp) << shift << move(To::PageUp, true);
    QTest::newRow("End") << int(Qt::Key_End) << none << move(To::RowEnd);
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
    if (command.kind == Kind::Move) {
        QCOMPARE(int(got.to), int(command.to));
        QCOMPARE(got.extend, command.extend);
    }
}

QTEST_MAIN(TestEditCommand)
#include "tst_edit_command.moc"
