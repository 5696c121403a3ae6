// SPDX-License-Identifier: GPL-3.0-or-later
// The undo history alone, on plain strings: its merge rules, and undoing and redoing any run
// of edits back to the text each step began from.
#include <QtTest>

#include <random>
#include <string>
#include <vector>

#include "core/edit_history.h"

using core::EditHistory;
using core::EditStep;

namespace {

// A text and its history, edited as the pane edits: the step recorded, then made.
struct Model {
    // The text and its history have to change together: steps hold byte positions that are right
    // only for the text as it stood when they were recorded.
    std::string text;
    EditHistory history;

    // Replaces the bytes from `from` up to but not including `to`. The removed bytes are copied
    // out before the text changes; after the replacement they would be gone and undo could not
    // bring them back.
    void edit(uint64_t from, uint64_t to, const std::string& inserted, bool typing) {
        EditStep step;
        step.pos = from;
        step.removed = text.substr(from, to - from);
        step.inserted = inserted;
        step.typing = typing;
        history.record(step);
        text.replace(from, to - from, inserted);
    }
    // One loop serves both directions: undo swaps the roles of the removed and the inserted text.
    // Each position fits the text left by the step before it, so the steps must be applied in the
    // order the history hands them out, latest first for undo and earliest first for redo.
    void apply(const std::vector<EditStep>& steps, bool undo) {
        for (const EditStep& s : steps) {
            const std::string& gone = undo ? s.inserted : s.removed;
            const std::string& back = undo ? s.removed : s.inserted;
            text.replace(s.pos, gone.size(), back);
        }
    }
    void undo() { apply(history.takeUndo(), true); }
    void redo() { apply(history.takeRedo(), false); }
};

}  // namespace

// The table test checks which edits share one undo, the conversion test looks at the steps
// themselves, and the random test checks that undoing and redoing everything loses nothing.
class TestEditHistory : public QObject {
    Q_OBJECT

private slots:
    void mergeRules_data();
    void mergeRules();
    void conversionGoesWithTheEditAfterIt();
    void randomEditsUndoAndRedo();
};

void TestEditHistory::mergeRules_data() {
    // Edits as "T" (typing) or "U" (another user edit) at a place, removing n bytes, inserting
    // a text; "|" breaks the run (a caret move). The steps each undo takes back, as texts.
    QTest::addColumn<QStringList>("edits");
    // One text for each call of undo, in order, down to the start. The number of entries thus
    // tells how many steps the edits were merged into.
    QTest::addColumn<QStringList>("afterEachUndo");
    QTest::newRow("typing on joins")
        << QStringList{"T 0 0 a", "T 1 0 b", "T 2 0 c"} << QStringList{""};
    QTest::newRow("typing elsewhere does not")
        << QStringList{"T 0 0 a", "T 1 0 b", "T 0 0 x"} << QStringList{"ab", ""};
    QTest::newRow("a caret move ends the run")
        << QStringList{"T 0 0 a", "|", "T 1 0 b"} << QStringList{"a", ""};
    // Each edit that deletes ends in a space, so splitting it gives an empty fourth field. The
    // three remove d, c and b, each right before the last, and one undo restores "abcd"; the "U"
    // edit in front is a step of its own.
    QTest::newRow("Backspaces in a row")
        << QStringList{"U 0 0 abcd", "T 3 1 ", "T 2 1 ", "T 1 1 "} << QStringList{"abcd", ""};
    // Here the place stays at 0 while the text moves up to it, "abcd" to "bcd" to "cd". A merge
    // rule that looked only for falling positions would miss this run.
    QTest::newRow("Deletes in a row")
        << QStringList{"U 0 0 abcd", "T 0 1 ", "T 0 1 "} << QStringList{"abcd", ""};
    QTest::newRow("a paste is its own step")
        << QStringList{"T 0 0 a", "U 1 0 xy", "T 3 0 b"} << QStringList{"axy", "a", ""};
}

void TestEditHistory::mergeRules() {
    QFETCH(QStringList, edits);
    QFETCH(QStringList, afterEachUndo);
    Model m;
    for (const QString& e : edits) {
        if (e == "|") {
            m.history.breakRun();
            continue;
        }
        const QStringList f = e.split(' ');
        const uint64_t from = f[1].toULongLong(), n = f[2].toULongLong();
        m.edit(from, from + n, f.value(3).toStdString(), f[0] == "T");
    }
    const std::string last = m.text;
    QStringList seen;
    // Undoes until nothing is left, so a surplus step shows up as a surplus entry instead of going
    // unnoticed.
    while (m.history.canUndo()) {
        m.undo();
        seen << QString::fromStdString(m.text);
    }
    QCOMPARE(seen, afterEachUndo);
    while (m.history.canRedo()) m.redo();
    QCOMPARE(m.text, last);
}

void TestEditHistory::conversionGoesWithTheEditAfterIt() {
    EditHistory h;
    EditStep typed;
    typed.inserted = "a";
    typed.typing = true;
    h.record(typed);
    h.recordConversion(1, 1);
    // The second edit is typing too and starts right where "a" ended. By the rule for typing on it
    // would join "a"; the conversion recorded between them is what keeps the two apart.
    EditStep foreign = typed;
    foreign.pos = 1;
    foreign.inserted = "é";
    h.record(foreign);
    QCOMPARE(h.size(), size_t(3));

    // Undo hands back two steps, the later edit first and then the conversion, so the text is
    // changed while it is still in the converted encoding. The redo below gives them the other way
    // round.
    std::vector<EditStep> undone = h.takeUndo();
    QCOMPARE(undone.size(), size_t(2));
    QCOMPARE(undone[0].inserted, std::string("é"));
    QVERIFY(undone[1].conversion);
    QCOMPARE(h.takeUndo().size(), size_t(1));
    QVERIFY(!h.canUndo());

    QCOMPARE(h.takeRedo().size(), size_t(1));
    const std::vector<EditStep> redone = h.takeRedo();
    QCOMPARE(redone.size(), size_t(2));
    QVERIFY(redone[0].conversion);
    QCOMPARE(redone[1].inserted, std::string("é"));

    // A new edit after undoing drops what could have been redone.
    h.takeUndo();
    // After the undo just "a" is left, and recording "z" makes it two. The conversion and the edit
    // after it are no longer counted.
    EditStep other = typed;
    other.inserted = "z";
    h.record(other);
    QVERIFY(!h.canRedo());
    QCOMPARE(h.size(), size_t(2));
}

void TestEditHistory::randomEditsUndoAndRedo() {
    // The seeds are fixed numbers, so a failing run comes out the same when repeated.
    for (unsigned seed = 1; seed <= 50; ++seed) {
        std::mt19937 rng(seed);
        Model m;
        m.text = "start text";
        const std::string first = m.text;
        for (int i = 0; i < 200; ++i) {
            const unsigned kind = rng() % 6;
            // The place may be the very end of the text. There a deletion forward has nothing to
            // take, and at 0 one backward has nothing either; those draws fall through to the last
            // branch and type a letter.
            const uint64_t at = rng() % (m.text.size() + 1);
            if (kind == 0) {
                m.history.breakRun();
            } else if (kind == 1 && at > 0) {
                m.edit(at - 1, at, "", true);
            } else if (kind == 2 && at < m.text.size()) {
                m.edit(at, at + 1, "", true);
            } else if (kind == 3) {
                // Takes up to four bytes but stops at the end: in a text of 10 bytes, 8 + 4 = 12
                // becomes 10. This edit is not typing, and it may remove nothing, insert nothing,
                // or both.
                const uint64_t to = std::min<uint64_t>(m.text.size(), at + rng() % 5);
                m.edit(at, to, std::string(rng() % 4, char('a' + rng() % 26)), false);
            } else {
                m.edit(at, at, std::string(1, char('a' + rng() % 26)), true);
            }
        }
        const std::string last = m.text;
        int undone = 0;
        // The undos are counted so that exactly as many redos follow. If the two directions
        // grouped edits differently, the text would not match or something would be left to redo.
        for (; m.history.canUndo(); ++undone) m.undo();
        QCOMPARE(m.text, first);
        for (int i = 0; i < undone; ++i) m.redo();
        QCOMPARE(m.text, last);
        QVERIFY(!m.history.canRedo());
    }
}

QTEST_APPLESS_MAIN(TestEditHistory)
#include "tst_edit_history.moc"
