// SPDX-License-Identifier: GPL-3.0-or-later
#include <QAccessible>
#include <QApplication>
#include <QStyle>
#include <QtTest>

#include <chrono>
#include <string>
#include <thread>

#include "test_support.h"
#include "app/panel_roles.h"
#include "toolkit/status_bar.h"
#include "core/code_page.h"

namespace {

// Longer than the bar's paint throttle, so the next repaintNow() is not skipped.
void waitOutFrame() {
    // A plain sleep runs no event loop, so an update that is waiting stays waiting and no paint
    // slips in between a test's steps.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The main window's six panels.
struct Bar {
    TStatusBar bar;
    Bar() {
        // Panels take Windows-1251 bytes, hence the conversion from this source's UTF-8. The first
        // five widths add up to 36 + 50 + 64 + 75 + 50 = 275. The last panel asks for far more
        // than any bar has and gets what remains of the 442 pixels, 167.
        bar.addPanel(core::cp1251::fromUtf8("Строк:"), 36);
        bar.addPanel("0", 50);
        bar.addPanel(core::cp1251::fromUtf8("(оригинал)"), 64);
        bar.addPanel(core::cp1251::fromUtf8("Запятых:"), 75, taRightJustify);
        bar.addPanel("0", 50);
        bar.addPanel("", 10000000);
        bar.resize(442, TStatusBar::kHeight);
    }
    // Shown and painted once, so every panel has handed over its text.
    bool shown() {
        // The paint that comes with showing the window may be only moments old, so the throttle is
        // waited out before repaintNow(); otherwise that call could be skipped.
        bar.show();
        if (!QTest::qWaitForWindowExposed(&bar)) return false;
        QCoreApplication::processEvents();
        waitOutFrame();
        bar.repaintNow();
        return bar.panel(ProgressPanel).drawnText() == bar.panel(ProgressPanel).Text();
    }
};

}  // namespace

// Drives a real bar and watches three things: the text a panel was given (Text), the text its last
// paint took over (drawnText), and the counts of update requests and paints. Setting a text
// changes the first at once and the second only when the bar paints, so the tests control when
// painting may happen, either by running no events or by calling repaintNow() after
// waitOutFrame(). Each test builds its own Bar, so the counts are compared with a value taken
// beforehand.
class TestStatusBar : public QObject {
    Q_OBJECT

private slots:
    void equalTextRequestsNoRepaint();
    void newTextIsDrawnAtNextPaint();
    void repaintPaintsAtOnceAtMostOncePerFrame();
    void panelSpans_data();
    void panelSpans();
    void widerBarWidensOnlyLastPanel();
    void hugeTextStillPaints();
    void appendedTextReadsBack();
    void captionsFitTheirPanels_data();
    void captionsFitTheirPanels();
    void screenReadersSeePanelTexts();
};

void TestStatusBar::equalTextRequestsNoRepaint() {
    Bar sb;
    QVERIFY(sb.shown());
    const int before = sb.bar.updateRequests();
    // The same texts the constructor gave these panels, so nothing differs from what is drawn.
    sb.bar.panel(LineCountPanel).SetText("0");
    sb.bar.panel(PaneTagPanel).SetText(core::cp1251::fromUtf8("(оригинал)"));
    sb.bar.panel(ProgressPanel).SetText("");
    QCOMPARE(sb.bar.updateRequests(), before);

    // The first real change asks for one repaint.
    sb.bar.panel(LineCountPanel).SetText("7");
    QCOMPARE(sb.bar.updateRequests(), before + 1);
    // Setting it back while the change still waits for its paint asks for nothing more.
    sb.bar.panel(LineCountPanel).SetText("0");
    QCOMPARE(sb.bar.updateRequests(), before + 1);
}

void TestStatusBar::newTextIsDrawnAtNextPaint() {
    Bar sb;
    QVERIFY(sb.shown());
    TStatusPanel& count = sb.bar.panel(LineCountPanel);
    const int paints = sb.bar.paintCount();

    // No events run between these calls and the checks, so the bar cannot paint: Text() already
    // gives "123" while drawnText() is still the "0" from shown().
    count.SetText("12");
    count.SetText("123");
    QCOMPARE(b(count.Text()), QByteArray("123"));
    QCOMPARE(b(count.drawnText()), QByteArray("0"));
    QCOMPARE(sb.bar.paintCount(), paints);

    // The system's own paint hands the latest text over.
    QTRY_COMPARE(b(count.drawnText()), QByteArray("123"));
    // More than before rather than exactly one more, since the window system may ask for further
    // paints of its own.
    QVERIFY(sb.bar.paintCount() > paints);

    count.SetText("4");
    QCOMPARE(b(count.drawnText()), QByteArray("123"));
    waitOutFrame();
    sb.bar.repaintNow();
    QCOMPARE(b(count.drawnText()), QByteArray("4"));
    // A panel nobody touched keeps its drawn text through the repaints.
    QCOMPARE(b(sb.bar.panel(CommaLabelPanel).drawnText()), b(core::cp1251::fromUtf8("Запятых:")));
}

void TestStatusBar::repaintPaintsAtOnceAtMostOncePerFrame() {
    Bar sb;
    QVERIFY(sb.shown());
    TStatusPanel& progress = sb.bar.panel(ProgressPanel);

    // shown() ended with a paint, so its frame must pass before the first repaintNow() can count.
    waitOutFrame();
    int paints = sb.bar.paintCount();
    progress.appendText("\x7F");
    sb.bar.repaintNow();
    QCOMPARE(sb.bar.paintCount(), paints + 1);
    QCOMPARE(b(progress.drawnText()), QByteArray("\x7F"));

    // Still within the frame of the paint above: the call is skipped, and the second mark stays
    // undrawn.
    progress.appendText("\x7F");
    sb.bar.repaintNow();
    QCOMPARE(sb.bar.paintCount(), paints + 1);
    QCOMPARE(b(progress.drawnText()), QByteArray("\x7F"));

    // Once the frame is over, the mark left waiting is drawn. The count is two above the first
    // reading, which shows that the skipped call added none.
    waitOutFrame();
    sb.bar.repaintNow();
    QCOMPARE(sb.bar.paintCount(), paints + 2);
    QCOMPARE(b(progress.drawnText()), QByteArray("\x7F\x7F"));

    // An unchanged bar is painted again as well.
    waitOutFrame();
    paints = sb.bar.paintCount();
    sb.bar.repaintNow();
    QCOMPARE(sb.bar.paintCount(), paints + 1);
}

void TestStatusBar::panelSpans_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("right");

    // Each left edge is the sum of the widths before it: 0, 36, 86, 150, 225, 275. The last panel
    // ends at the bar's edge, 442, and not at the width it asked for.
    QTest::newRow("line-count label") << 0 << 0 << 36;
    QTest::newRow("line count") << 1 << 36 << 86;
    QTest::newRow("pane tag") << 2 << 86 << 150;
    QTest::newRow("comma label") << 3 << 150 << 225;
    QTest::newRow("commas") << 4 << 225 << 275;
    QTest::newRow("progress") << 5 << 275 << 442;
}

void TestStatusBar::panelSpans() {
    QFETCH(int, index);
    QFETCH(int, left);
    QFETCH(int, right);

    Bar sb;
    const QRect r = sb.bar.panelRect(index);
    QCOMPARE(r.left(), left);
    // QRect::right() is the last pixel inside, one less than left + width, so the exclusive edge
    // is computed here.
    QCOMPARE(r.left() + r.width(), right);
    QCOMPARE(r.height(), TStatusBar::kHeight);
}

void TestStatusBar::widerBarWidensOnlyLastPanel() {
    Bar sb;
    QVERIFY(sb.shown());
    QList<QRect> before;
    for (int i = 0; i < 5; ++i) before << sb.bar.panelRect(i);

    sb.bar.resize(900, TStatusBar::kHeight);
    QCoreApplication::processEvents();
    for (int i = 0; i < 5; ++i) QCOMPARE(sb.bar.panelRect(i), before[i]);
    // The last panel still starts at 275 and now reaches the new edge, 625 pixels wide instead of
    // 167.
    QCOMPARE(sb.bar.panelRect(5).left(), 275);
    QCOMPARE(sb.bar.panelRect(5).right() + 1, 900);
}

void TestStatusBar::hugeTextStillPaints() {
    Bar sb;
    QVERIFY(sb.shown());
    // Far more than 167 pixels can show, so handing over the whole text would break the size limit
    // checked below.
    const std::string marks(1000000, '\x7F');
    sb.bar.panel(ProgressPanel).SetText(marks);
    // Right-aligned: drawn from its end, which differs from its start.
    const std::string label = std::string(1000000 - 3, 'x') + "end";
    sb.bar.panel(CommaLabelPanel).SetText(label);
    waitOutFrame();
    const int paints = sb.bar.paintCount();
    sb.bar.repaintNow();
    QCOMPARE(sb.bar.paintCount(), paints + 1);
    // What fits is handed over, from the start of a left-aligned text and the end of a
    // right-aligned one.
    const std::string& progress = sb.bar.panel(ProgressPanel).drawnText();
    QVERIFY(!progress.empty() && progress.size() < 10000);
    // All marks are alike, so this proves only that nothing else crept in; the label below, ending
    // in "end", proves which end was taken.
    QCOMPARE(progress, std::string(progress.size(), '\x7F'));
    const std::string& labelEnd = sb.bar.panel(CommaLabelPanel).drawnText();
    // More than three characters, so the drawn part holds "end" and at least one x before it.
    QVERIFY(labelEnd.size() > 3 && labelEnd.size() < 10000);
    QCOMPARE(labelEnd, label.substr(label.size() - labelEnd.size()));
}

void TestStatusBar::appendedTextReadsBack() {
    Bar sb;
    QVERIFY(sb.shown());
    // Right-aligned, so its end is drawn: marks held as a count, then other text after them.
    TStatusPanel& label = sb.bar.panel(CommaLabelPanel);
    label.SetText("ab");
    // Each mark is appended alone, so the text must read back right however the panel stores a
    // long run.
    for (int i = 0; i < 100000; ++i) label.appendText("\x7F");
    label.appendText("cd");
    label.appendText("e");
    label.appendText("e");
    const std::string want = "ab" + std::string(100000, '\x7F') + "cdee";
    waitOutFrame();
    sb.bar.repaintNow();
    const std::string& drawn = label.drawnText();
    // More than four, so the drawn tail reaches back past "cdee" into the marks.
    QVERIFY(drawn.size() > 4 && drawn.size() < 10000);
    QCOMPARE(b(drawn), b(want.substr(want.size() - drawn.size())));
    const int before = sb.bar.updateRequests();
    // The whole text equals what the appends built up, so setting it is no change and asks for no
    // repaint.
    label.SetText(want);
    QCOMPARE(sb.bar.updateRequests(), before);
    QCOMPARE(b(label.Text()), b(want));
    // Only the first character is gone, so the visible tail is the same as before; the texts still
    // differ, and that alone brings a request.
    label.SetText(want.substr(1));
    QCOMPARE(sb.bar.updateRequests(), before + 1);
}

void TestStatusBar::captionsFitTheirPanels_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("Fusion, light") << false;
    QTest::newRow("Fusion, dark") << true;
}

void TestStatusBar::captionsFitTheirPanels() {
    QFETCH(bool, dark);
    // The palette belongs to the whole application, so the old one is kept and put back at the end
    // for the tests that follow.
    const QPalette before = QApplication::palette();
    QApplication::setStyle(QStringLiteral("Fusion"));
    QPalette palette = QApplication::style()->standardPalette();
    if (dark) {
        palette.setColor(QPalette::Window, QColor(53, 53, 53));
        palette.setColor(QPalette::WindowText, Qt::white);
        palette.setColor(QPalette::ButtonText, Qt::white);
        palette.setColor(QPalette::Base, QColor(35, 35, 35));
        palette.setColor(QPalette::Text, Qt::white);
    }
    // Set before the bar is made, so the bar takes its colours from it from the start.
    QApplication::setPalette(palette);

    Bar sb;
    QVERIFY(sb.shown());
    const QFontMetrics metrics(sb.bar.font());
    // The captions, and the other text the pane-tag panel takes.
    const QList<QPair<int, QString>> texts = {{0, QStringLiteral("Строк:")},
                                              {2, QStringLiteral("(оригинал)")},
                                              {2, QStringLiteral("(результат)")},
                                              {3, QStringLiteral("Запятых:")}};
    for (const auto& [index, text] : texts) {
        // Panel 0 covers pixels 0 to 35, so its text area may start at 1 at the earliest and end
        // at 33 at the latest to pass the border check below.
        const QRect area = sb.bar.panelTextRect(index);
        const QRect panel = sb.bar.panelRect(index);
        QVERIFY2(metrics.horizontalAdvance(text) <= area.width(),
                 qPrintable(QStringLiteral("%1: %2 px in %3")
                                .arg(text)
                                .arg(metrics.horizontalAdvance(text))
                                .arg(area.width())));
        // Clear of the panel's sunken border on both sides.
        QVERIFY(area.left() > panel.left() && area.right() < panel.right() - 1);
    }
    QApplication::setPalette(before);
}

void TestStatusBar::screenReadersSeePanelTexts() {
    Bar sb;
    QVERIFY(sb.shown());
    QAccessible::setActive(true);
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(&sb.bar);
    QVERIFY(bar);
    QCOMPARE(bar->role(), QAccessible::StatusBar);
    QCOMPARE(bar->childCount(), 6);
    // Names are expected as Unicode, though the panels hold Windows-1251 bytes.
    const QStringList initial = {QStringLiteral("Строк:"),     QStringLiteral("0"),
                                 QStringLiteral("(оригинал)"), QStringLiteral("Запятых:"),
                                 QStringLiteral("0"),          QString()};
    for (int i = 0; i < 6; ++i) {
        QAccessibleInterface* panel = bar->child(i);
        QVERIFY(panel);
        QCOMPARE(panel->role(), QAccessible::StaticText);
        QCOMPARE(panel->text(QAccessible::Name), initial[i]);
        QCOMPARE(bar->indexOfChild(panel), i);
        // The child must lead back to the very same interface object, not to an equal one.
        QCOMPARE(panel->parent(), bar);
        const QRect r = sb.bar.panelRect(i);
        // Accessible rectangles are in screen coordinates, the panel's in the bar's own.
        QCOMPARE(panel->rect(), QRect(sb.bar.mapToGlobal(r.topLeft()), r.size()));
    }

    sb.bar.panel(LineCountPanel).SetText("12345");
    sb.bar.panel(PaneTagPanel).SetText(core::cp1251::fromUtf8("(результат)"));
    // Nothing has been painted since SetText, so the name must follow the panel's text and not
    // wait for the drawn one.
    QCOMPARE(bar->child(1)->text(QAccessible::Name), QStringLiteral("12345"));
    QCOMPARE(bar->child(2)->text(QAccessible::Name), QStringLiteral("(результат)"));
    // A long row of progress marks is told as far as it is shown.
    sb.bar.panel(ProgressPanel).SetText(std::string(1000000, '\x7F'));
    const QString progress = bar->child(5)->text(QAccessible::Name);
    QVERIFY(!progress.isEmpty() && progress.size() < 10000);
    QAccessible::setActive(false);
}

// Widgets need a QApplication, which QTEST_MAIN creates.
QTEST_MAIN(TestStatusBar)
#include "tst_status_bar.moc"
