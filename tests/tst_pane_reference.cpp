// SPDX-License-Identifier: GPL-3.0-or-later
// The pane against Qt's own plain text control: the same keys and clicks on the same text in
// the same font must give the same text, caret and selection.
#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

#include <random>
#include <string>

#include "toolkit/text_pane.h"

namespace {

// The pane and the reference side by side, the pane in UTF-8.
struct Pair {
    QWidget window;
    TextPane* pane;
    QPlainTextEdit* edit;

    Pair() {
        auto* layout = new QHBoxLayout(&window);
        pane = new TextPane(&window);
        edit = new QPlainTextEdit(&window);
        layout->addWidget(pane);
        layout->addWidget(edit);
        edit->setFont(pane->font());
        edit->setLineWrapMode(QPlainTextEdit::NoWrap);
        // Deliberate: the pane's tab stops are 8 spaces, Qt's default 80 pixels.
        edit->setTabStopDistance(8 * QFontMetricsF(pane->font()).horizontalAdvance(' '));
        // Deliberate: every row runs left to right in the pane, where Qt's control sets a
        // paragraph that begins right to left from the right (and turns Left and Right).
        QTextOption option = edit->document()->defaultTextOption();
        option.setTextDirection(Qt::LeftToRight);
        edit->document()->setDefaultTextOption(option);
        window.resize(1200, 300);
        window.show();
        pane->setEncoding(core::Encoding::Utf8);
    }

    void setText(const QString& text) {
        QString crlf = text;
        crlf.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
        pane->setText(crlf.toStdString());
        edit->setPlainText(text);
        QTextCursor c = edit->textCursor();
        c.setPosition(0);
        edit->setTextCursor(c);
    }

    // A place in the pane as a place in the reference's text: UTF-16 units, a break one unit.
    int offsetOf(uint64_t pos) const {
        QString before = QString::fromStdString(pane->text().substr(0, pos));
        before.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        return int(before.size());
    }
    QString paneText() const {
        QString t = QString::fromStdString(pane->text());
        return t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    }

    // What both hold, as "text|caret^anchor" for a readable failure.
    QString paneState() const {
        return paneText() + "|" + QString::number(offsetOf(pane->caret())) + "^" +
               QString::number(offsetOf(pane->anchor()));
    }
    QString editState() const {
        const QTextCursor c = edit->textCursor();
        return edit->toPlainText() + "|" + QString::number(c.position()) + "^" +
               QString::number(c.anchor());
    }

    void press(const QString& token) {
        Qt::KeyboardModifiers mods;
        QString name = token;
        QString text;
        if (name.startsWith("t:")) {
            text = name.mid(2);
            for (QWidget* w : {static_cast<QWidget*>(pane), static_cast<QWidget*>(edit)})
                QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, text, Qt::NoModifier);
            return;
        }
        while (name.size() > 2 && name[1] == QLatin1Char('+')) {
            mods |= name[0] == QLatin1Char('S') ? Qt::ShiftModifier : Qt::ControlModifier;
            name = name.mid(2);
        }
        static const QHash<QString, Qt::Key> keys{
            {"Left", Qt::Key_Left},    {"Right", Qt::Key_Right}, {"Up", Qt::Key_Up},
            {"Down", Qt::Key_Down},    {"Home", Qt::Key_Home},   {"End", Qt::Key_End},
            {"BS", Qt::Key_Backspace}, {"Del", Qt::Key_Delete}};
        QVERIFY2(keys.contains(name), qPrintable(token));
        for (QWidget* w : {static_cast<QWidget*>(pane), static_cast<QWidget*>(edit)})
            QTest::sendKeyEvent(QTest::Click, w, keys[name], QString(), mods);
    }
};

const QStringList kTokens{"Left",   "Right", "S+Left",   "S+Right", "Home", "End",
                          "S+Home", "S+End", "Up",       "Down",    "BS",   "Del",
                          "t:x",    "t:é",   "t:\u0308", "t:ب",     "S+Up", "S+Down"};

}  // namespace

class TestPaneReference : public QObject {
    Q_OBJECT

private slots:
    void keys_data();
    void keys();
    void randomKeys_data();
    void randomKeys();
    void clicksAndCaretPlaces_data();
    void clicksAndCaretPlaces();
};

namespace {
// The scripts both controls must agree on.
void scripts() {
    // Whether clicks must agree: deliberate differences say why not.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("clicks");
    QTest::newRow("Latin") << QString("Hello, world") << true;
    QTest::newRow("Cyrillic") << QString("Привет, мир") << true;
    QTest::newRow("Arabic in Latin") << QString("abc مرحبا def") << true;
    QTest::newRow("Hebrew in Latin") << QString("one שלום two") << true;
    QTest::newRow("combining marks") << QString("е\u0308ж a\u0301b") << true;
    // Deliberate: without a font for flags Qt's control puts a click on a flag's far half at
    // the row's end; the pane puts it after the flag.
    QTest::newRow("flags") << QString("a🇷🇺b🇫🇷c") << false;
    QTest::newRow("ZWJ emoji") << QString("x👨\u200D👩\u200D👧y") << true;
    QTest::newRow("tabs") << QString("a\tbc\td") << true;
    QTest::newRow("tabs in a shaped row") << QString("е\u0308\ty\tz end") << true;
    QTest::newRow("two lines") << QString("ab مرحبا\nשלום cd") << true;
    QTest::newRow("begins right to left") << QString("مرحبا abc") << true;
}
}  // namespace

void TestPaneReference::keys_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("tokens");
    const QStringList walk{"End",   "Left",  "Left",    "Left", "S+Left", "S+Left", "Del", "Home",
                           "Right", "Right", "S+Right", "BS",   "t:é",    "End",    "BS"};
    const QList<std::pair<const char*, QString>> texts{
        {"Latin", "Hello, world"},          {"Cyrillic", "Привет, мир"},
        {"Arabic", "abc مرحبا def"},        {"Hebrew", "one שלום two"},
        {"combining", "е\u0308ж a\u0301b"}, {"flags", "a🇷🇺b🇫🇷c"},
        {"ZWJ", "x👨\u200D👩\u200D👧y"},       {"tabs", "е\u0308\ty\tz end"}};
    for (const auto& [name, text] : texts) QTest::newRow(name) << text << walk;
}

void TestPaneReference::keys() {
    QFETCH(QString, text);
    QFETCH(QStringList, tokens);
    Pair pair;
    pair.setText(text);
    QString done;
    for (const QString& token : tokens) {
        pair.press(token);
        done += token + " ";
        QVERIFY2(pair.paneState() == pair.editState(),
                 qPrintable(done + ": pane " + pair.paneState() + ", Qt " + pair.editState()));
    }
}

void TestPaneReference::randomKeys_data() {
    scripts();
}

void TestPaneReference::randomKeys() {
    QFETCH(QString, text);
    Pair pair;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        pair.setText(text);
        std::mt19937 rng(seed);
        QString done;
        for (int i = 0; i < 60; ++i) {
            const QString& token = kTokens[qsizetype(rng() % kTokens.size())];
            pair.press(token);
            done += token + " ";
            QVERIFY2(pair.paneState() == pair.editState(),
                     qPrintable(QString("seed %1: ").arg(seed) + done + ": pane " +
                                pair.paneState() + ", Qt " + pair.editState()));
        }
    }
}

void TestPaneReference::clicksAndCaretPlaces_data() {
    scripts();
}

void TestPaneReference::clicksAndCaretPlaces() {
    QFETCH(QString, text);
    QFETCH(bool, clicks);
    Pair pair;
    pair.setText(text);
    const QTextBlock block = pair.edit->document()->firstBlock();
    QTextCursor c(pair.edit->document());
    auto editX = [&](int offset) {
        c.setPosition(offset);
        return double(pair.edit->cursorRect(c).x());
    };
    const double editLeft = editX(0), paneLeft = pair.pane->characterRect(0).x();
    const int y = pair.pane->characterRect(0).center().toPoint().y();
    const int editY = pair.edit->cursorRect(c).center().y();

    // Every caret place of the first line stands where Qt's does.
    std::vector<double> xs;
    const std::string bytes = pair.pane->text();
    const uint64_t lineEnd = pair.pane->buffer().lineEnd(0);
    for (uint64_t pos = 0; pos <= lineEnd; ++pos) {
        if (pos < lineEnd && (uchar(bytes[pos]) & 0xC0) == 0x80) continue;
        const int offset = pair.offsetOf(pos);
        if (pos > 0 && !block.layout()->isValidCursorPosition(offset)) continue;
        const double ours = pair.pane->characterRect(pos).x() - paneLeft;
        const double theirs = editX(offset) - editLeft;
        QVERIFY2(std::abs(ours - theirs) <= 1.5,
                 qPrintable(QString("caret at %1: x %2, Qt %3").arg(offset).arg(ours).arg(theirs)));
        xs.push_back(theirs);
    }
    if (!clicks) return;
    // A click a fifth of the way from one caret place to the next lands where Qt's does.
    std::sort(xs.begin(), xs.end());
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
        if (xs[i + 1] - xs[i] < 4) continue;
        for (const double share : {0.2, 0.8}) {
            const double x = xs[i] + (xs[i + 1] - xs[i]) * share;
            const int ours = pair.offsetOf(pair.pane->positionAt(QPointF(paneLeft + x, y)));
            const int theirs =
                pair.edit->cursorForPosition(QPoint(int(std::lround(editLeft + x)), editY))
                    .position();
            QVERIFY2(ours == theirs,
                     qPrintable(QString("click at x %1: %2, Qt %3").arg(x).arg(ours).arg(theirs)));
        }
    }
}

QTEST_MAIN(TestPaneReference)
#include "tst_pane_reference.moc"
