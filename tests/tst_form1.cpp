// SPDX-License-Identifier: GPL-3.0-or-later
#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QScreen>
#include <QTemporaryDir>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"
#include "app/find_bar.h"
#include "app/form1.h"
#include "app/go_to_line.h"
#include "app/qt_translation.h"
#include "app/panel_roles.h"
#include "app/program.h"
#include "toolkit/announcement.h"
#include "toolkit/application.h"
#include "core/code_page.h"
#include "core/errors.h"

namespace {

// Drives the main window as a user would, with keys, clicks, menu items and resizes, and reads
// back its panes, status panels, caption, dialogs and error boxes. The tests share the global
// Form1: openWindow makes a fresh application and window, and cleanup destroys both, so Form1 is
// usable just in between. Error boxes and file dialogs go through hooks set before the command
// that needs them. Commands run to their end inside trigger(), so events meant to arrive in the
// middle of one are posted or put on a timer beforehand.
QWidget* control(const QString& name) {
    if (name == u"Memo1") return Form1->Memo1;
    if (name == u"Memo2") return Form1->Memo2;
    if (name == u"Memo3") return Form1->Memo3;
    if (name == u"Label1") return Form1->Label1;
    if (name == u"Label2") return Form1->Label2;
    if (name == u"Label3") return Form1->Label3;
    return nullptr;
}

// The index must be 0 to 2, in the order source, result, report. The array is built on each call
// because the window, and so the panes, are made anew from test to test.
TMemo* pane(int index) {
    TMemo* panes[] = {Form1->Memo1, Form1->Memo2, Form1->Memo3};
    return panes[index];
}

// Returns copies, so a test can keep the result as a snapshot and compare it after a command.
// Tests index it by place: 1 is the line count, 2 the pane it belongs to, 4 the comma count.
std::vector<std::string> panelTexts() {
    std::vector<std::string> texts;
    for (int i = 0; i < Form1->StatusBar1->panelCount(); ++i)
        texts.push_back(Form1->StatusBar1->panel(i).Text());
    return texts;
}

// Left unscoped so that the values convert to int, the type of the data columns that carry them.
enum Command { Filter, Commas, Open, Save, Exit };

// Runs in the seam during construction; it records whether the reference was already set.
bool formSetDuringConstruction = false;
void recordAndFail() {
    // Recorded before the throw, because the failure clears Form1 again and startupFailure could
    // not see afterwards that it had been set.
    formSetDuringConstruction = Form1 != nullptr;
    throw core::EInvalidOperation("boom");
}

}  // namespace

// Qt Test calls init and cleanup around each test function, and once per data row, so rows do not
// share a window, boxes or hooks.
class TestForm1 : public QObject {
    Q_OBJECT

private:
    // Owns the application of the current test. Resetting it takes the window down too, which
    // cleanup checks through Form1.
    std::unique_ptr<TApplication> m_app;
    // Filled by the hook from init, so an empty list at the end of a test means that no box came
    // up.
    QList<QPair<QString, QString>> m_boxes;  // caption, text

    // The window as the program body makes it.
    void openWindow(bool show = true) {
        // The application must exist before the form, which it creates and whose reference it
        // sets.
        m_app = std::make_unique<TApplication>();
        m_app->SetTitle(QStringLiteral("Вельтран"));
        m_app->createForm(Form1);
        // By default a failed check in this helper leaves the helper alone, and the calling test
        // goes on from there.
        QVERIFY(Form1);
        // Callers that pass false place the window or apply a show command themselves before it is
        // first shown.
        if (!show) return;
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        // Qt reports a focus widget just for an active window, so the focus checks and key tests
        // rely on this wait.
        QVERIFY(QTest::qWaitForWindowActive(Form1));
    }

private slots:
    void init() {
        // The test object lives through the whole run, so boxes of the test before would still be
        // in the list.
        m_boxes.clear();
        TApplication::setMessageHook([this](const QString& caption, const QString& text) {
            m_boxes.append({caption, text});
        });
    }

    void cleanup() {
        // The window goes down while the message hook is still set, so a box raised during the
        // teardown reaches the hook.
        m_app.reset();
        QVERIFY(!Form1);
        TApplication::setMessageHook(nullptr);
        // A test that ends early may leave an answer waiting, which would otherwise serve a dialog
        // of the next test.
        TFileDialog::setNextAnswer(nullptr);
        setConstructionSeam(nullptr);
    }

    void windowAfterStart() {
        openWindow();
        // Left, Top, Width and Height are those of the outer window, frame included. The resize
        // tests subtract the frame from the same 450 by 380 to get Qt's own size.
        QCOMPARE(Form1->Left(), 227);
        QCOMPARE(Form1->Top(), 113);
        QCOMPARE(Form1->Width(), 450);
        QCOMPARE(Form1->Height(), 380);
        QCOMPARE(Form1->Caption(), QStringLiteral("Вельтран"));
        QCOMPARE(Form1->windowTitle(), QStringLiteral("Вельтран"));
        QCOMPARE(Form1->windowState(), Qt::WindowNoState);
        // The source pane has the focus from the start, so a list can be typed or pasted without a
        // click.
        QCOMPARE(QApplication::focusWidget(), Form1->Memo1);
        QVERIFY(m_boxes.isEmpty());
    }

    // A file name may hold "[*]", which the window system must show as written, not take for
    // the unsaved-changes marker.
    void captionShownAsSet_data() {
        QTest::addColumn<QString>("caption");
        QTest::newRow("plain") << QStringLiteral("Вельтранlist.txt");
        QTest::newRow("marker") << QStringLiteral("Вельтранa[*]b.txt");
        // Qt takes a doubled marker for one literal "[*]", so this caption would lose a marker if
        // it were passed on as it is.
        QTest::newRow("marker twice") << QStringLiteral("Вельтран[*][*].txt");
        QTest::newRow("marker cut") << QStringLiteral("Вельтран[*.txt");
    }

    void captionShownAsSet() {
        QFETCH(QString, caption);
        openWindow();
        Form1->SetCaption(caption);
        QCOMPARE(Form1->Caption(), caption);
        // The native window exists once the window has been shown. Its title is what Qt hands to
        // the window system after its own treatment of the marker.
        QVERIFY(Form1->windowHandle());
        // Caption() alone would not show a lost marker, since it gives back the text that was set.
        // This compares what is really displayed.
        QCOMPARE(Form1->windowHandle()->title(), caption);
    }

    void controlsAfterStart_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("Memo1") << "Memo1" << QRect(8, 28, 208, 126);
        QTest::newRow("Memo2") << "Memo2" << QRect(8, 183, 208, 126);
        QTest::newRow("Memo3") << "Memo3" << QRect(226, 28, 208, 281);
        // The default QSize is -1 by -1, which makes the rectangle invalid while its corner stays
        // readable. The test takes that as a sign to use the size hint.
        QTest::newRow("Label1") << "Label1" << QRect(QPoint(8, 8), QSize());
        QTest::newRow("Label2") << "Label2" << QRect(QPoint(8, 163), QSize());
        QTest::newRow("Label3") << "Label3" << QRect(QPoint(226, 8), QSize());
    }

    void controlsAfterStart() {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        openWindow();
        QWidget* w = control(name);
        // Positions are relative to the client widget below the menu bar, so the menu's height
        // plays no part in them.
        QCOMPARE(w->parentWidget(), Form1->client());
        QCOMPARE(w->pos(), geometry.topLeft());
        // Labels size themselves to their caption.
        const QSize size = geometry.isValid() ? geometry.size() : w->sizeHint();
        QCOMPARE(w->size(), size);
        QVERIFY(w->isVisible());
    }

    void labelCaptions() {
        openWindow();
        QCOMPARE(Form1->Label1->Caption(), QStringLiteral("Источник (возможны повторения):"));
        QCOMPARE(Form1->Label2->Caption(), QStringLiteral("Результат (уникальные значения):"));
        QCOMPARE(Form1->Label3->Caption(), QStringLiteral("Информация по наличию дубликатов:"));
        for (TLabel* label : {Form1->Label1, Form1->Label2, Form1->Label3}) {
            // A label that sizes itself keeps its whole caption in view whatever width the font
            // gives it.
            QVERIFY(label->AutoSize());
            // An ampersand in a label's text could be drawn as the mark of a shortcut key.
            QVERIFY(!label->text().contains(u'&'));
        }
    }

    void panesAfterStart() {
        openWindow();
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(pane(i)->Lines->Text(), std::string());
            // An empty pane has no lines, not one empty line.
            QCOMPARE(pane(i)->Lines->Count(), 0);
        }
        QCOMPARE(Form1->Memo1->WordWrap(), false);
        QCOMPARE(Form1->Memo2->WordWrap(), false);
        // The report pane wraps its lines, so it needs no horizontal scroll bar. The two list
        // panes keep one line of text to one row.
        QCOMPARE(Form1->Memo3->WordWrap(), true);
        QCOMPARE(Form1->Memo1->ScrollBars(), ssBoth);
        QCOMPARE(Form1->Memo2->ScrollBars(), ssBoth);
        QCOMPARE(Form1->Memo3->ScrollBars(), ssVertical);
    }

    void statusBarAfterStart() {
        openWindow();
        TStatusBar* bar = Form1->StatusBar1;
        QCOMPARE(bar->parentWidget(), Form1->client());
        // The bar is 19 pixels high and spans the client area at its bottom edge, so its top is
        // the client height less 19.
        QCOMPARE(bar->geometry(), QRect(0, Form1->clientHeight() - 19, Form1->clientWidth(), 19));
        // Captions and values alternate unevenly: the line count is followed by the pane it
        // belongs to, the comma count stands fifth, and the last panel is empty until a command
        // reports progress.
        const std::vector<std::string> expected = {cp("Строк:"),   "0", cp("(оригинал)"),
                                                   cp("Запятых:"), "0", ""};
        QCOMPARE(panelTexts(), expected);
    }

    void tabMovesFocusThroughPanes() {
        openWindow();
        QCOMPARE(QApplication::focusWidget(), Form1->Memo1);
        QTest::keyClick(Form1->Memo1, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), Form1->Memo2);
        QTest::keyClick(Form1->Memo2, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), Form1->Memo3);
        // From the last pane the focus goes back to the first, so Tab passes through the three
        // panes and nothing else.
        QTest::keyClick(Form1->Memo3, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), Form1->Memo1);
        // Tab must move on without leaving a tab character in a pane.
        for (int i = 0; i < 3; ++i) QCOMPARE(pane(i)->Lines->Text(), std::string());
        // Moving the focus with the keyboard is no click.
        QCOMPARE(panelTexts()[1], std::string("0"));
        // The line count follows clicks, so the panels still name the source pane after the focus
        // has been round the others.
        QCOMPARE(panelTexts()[2], cp("(оригинал)"));
    }

    void menuItems_data() {
        QTest::addColumn<int>("menu");
        QTest::addColumn<int>("item");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("shortCut");
        QTest::newRow("Открыть") << 0 << 0 << "Открыть"
                                 << "Ctrl+O";
        QTest::newRow("Сохранить") << 0 << 1 << "Сохранить результаты"
                                   << "Ctrl+S";
        // The separator takes a place of its own in the menu, which puts the exit item at 3 and
        // makes four items in all.
        QTest::newRow("separator") << 0 << 2 << "-"
                                   << "";
        QTest::newRow("Выход") << 0 << 3 << "Выход"
                               << "Alt+F4";
        QTest::newRow("Запуск") << 1 << 0 << "Запуск фильтрации"
                                << "F2";
        QTest::newRow("Подсчёт") << 1 << 1 << "Подсчёт запятых"
                                 << "F4";
    }

    void menuItems() {
        QFETCH(int, menu);
        QFETCH(int, item);
        QFETCH(QString, caption);
        QFETCH(QString, shortCut);
        openWindow();
        const QStringList menus = {QStringLiteral("Файл"), QStringLiteral("Задачи"),
                                   QStringLiteral("Параметры")};
        const QList<QAction*> bar = Form1->menuBar()->actions();
        QCOMPARE(bar.size(), 3);
        QCOMPARE(Form1->MainMenu1->Count(), 3);
        // The rows cover the first two menus. The third is checked here for its title, and
        // choicesMenu goes through its items.
        QCOMPARE(bar[2]->text(), menus[2]);
        QCOMPARE(Form1->MainMenu1->items(menu)->Caption(), menus[menu]);
        QCOMPARE(bar[menu]->text(), menus[menu]);
        QVERIFY(bar[menu]->isEnabled());

        TMenuItem* parent = Form1->MainMenu1->items(menu);
        // The count is checked as well, since an extra item at the end would pass the rows unseen.
        QCOMPARE(parent->Count(), menu == 0 ? 4 : 2);
        TMenuItem* it = parent->items(item);
        QCOMPARE(it->Caption(), caption);
        // The item is the one the menu shows at that place.
        QAction* action = bar[menu]->menu()->actions().value(item);
        QCOMPARE(action, it->action());
        // A caption of a single hyphen makes a separator, whose action text is not compared below.
        QCOMPARE(action->isSeparator(), caption == u"-");
        if (!action->isSeparator()) QCOMPARE(action->text(), caption);
        QVERIFY(!action->text().contains(u'&'));
        QVERIFY(action->isEnabled());
        QVERIFY(action->isVisible());
        // The shortcut is read twice, from the toolkit's item and from the Qt action that really
        // receives the key.
        QCOMPARE(shortCutToText(it->ShortCut()), shortCut);
        QCOMPARE(action->shortcut().toString(QKeySequence::NativeText), shortCut);
    }

    void keyRunsCommandInAnyPane_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("focus");
        const struct {
            const char* name;
            int key, modifiers, command;
        } keys[] = {{"F2", Qt::Key_F2, 0, Filter},
                    {"F4", Qt::Key_F4, 0, Commas},
                    {"Ctrl+O", Qt::Key_O, Qt::ControlModifier, Open},
                    {"Ctrl+S", Qt::Key_S, Qt::ControlModifier, Save},
                    {"Alt+F4", Qt::Key_F4, Qt::AltModifier, Exit}};
        // Five keys by three panes give fifteen rows, since a shortcut must work whichever pane
        // has the focus.
        for (const auto& k : keys)
            for (int focus = 0; focus < 3; ++focus)
                QTest::addRow("%s in Memo%d", k.name, focus + 1)
                    << k.key << k.modifiers << k.command << focus;
    }

    // The third menu changes the choices F2 follows, the caption shows that they differ from
    // the defaults, and the defaults bring back the caption and the filter as they were.
    void choicesMenu() {
        openWindow();
        // A missing item ends the program with its name. The check macros return nothing, so they
        // cannot be used in a lambda that must return a pointer.
        const auto item = [](const char* name) {
            QAction* action = Form1->findChild<QAction*>(QString::fromLatin1(name));
            if (!action) qFatal("no item %s", name);
            return action;
        };
        const QList<QAction*> bar = Form1->menuBar()->actions();
        QCOMPARE(item("choiceIgnoreCase")->parent(), bar[2]->menu());
        // With case and outer spaces ignored, the first two lines are equal; with the default
        // choices the three lines differ. The same text therefore shows both outcomes.
        Form1->Memo1->Lines->SetText("Apple\r\n  apple\r\nb\r\n");
        item("choiceIgnoreCase")->trigger();
        item("choiceTrim")->trigger();
        item("choiceSort_2")->trigger();
        QVERIFY(item("choiceIgnoreCase")->isChecked());
        QVERIFY(item("choiceSort_2")->isChecked());
        QVERIFY(!item("choiceSort_0")->isChecked());
        QCOMPARE(Form1->Caption(),
                 QStringLiteral("Вельтран [без учёта регистра, без пробелов по краям, по кодам "
                                "байтов]"));
        Form1->N7->action()->trigger();
        // Of the equal lines the first is kept, as it was written. In byte order "A" comes before
        // "b", so the sort leaves these two as they stand.
        QCOMPARE(Form1->Memo2->Lines->Text(), std::string("Apple\r\nb\r\n"));

        // A delimiter only with a field.
        QVERIFY(!item("choiceDelimiter_59")->isEnabled());
        item("choiceField_2")->trigger();
        QVERIFY(item("choiceDelimiter_59")->isEnabled());
        // Takes the field choice back, so the delimiter has no field to apply to when the choices
        // are reset.
        item("choiceField_0")->trigger();

        item("choiceReset")->trigger();
        QVERIFY(Form1->choices().isDefault());
        QVERIFY(!item("choiceIgnoreCase")->isChecked());
        QVERIFY(item("choiceSort_0")->isChecked());
        QCOMPARE(Form1->Caption(), QStringLiteral("Вельтран"));
        // Runs the filter again, because changing the choices does not by itself redo a result
        // that is already shown.
        Form1->N7->action()->trigger();
        QCOMPARE(Form1->Memo2->Lines->Text(), std::string("Apple\r\n  apple\r\nb\r\n"));

        // Choices from the command line are marked in the menu.
        Choices given;
        given.filter.keep = core::FilterChoices::Keep::Last;
        // The caption has to spell out a field number this high, and the item for no field must
        // lose its mark.
        given.filter.field = 12;
        given.save.lfBreaks = true;
        Form1->setChoices(given);
        QVERIFY(item("choiceKeep_1")->isChecked());
        QVERIFY(item("choiceEol_1")->isChecked());
        QVERIFY(!item("choiceField_0")->isChecked());
        // The comma appears in the caption although no delimiter was set here, so it is the one
        // used by default.
        QVERIFY(Form1->Caption().endsWith(u"[поле 12 (запятая), последние, LF]"));
    }

    // Qt's own texts come in the desktop's language where Qt has a translation for it; the
    // pane's context menu asks for them under Qt's own names.
    void qtTextsFollowTheLocale() {
        {
            // The translator has to be kept: the texts stay translated for as long as this object
            // lives, and the inner block ends its life.
            const auto translator = installQtTranslation(QLocale(QLocale::Russian));
            QVERIFY(translator);
            QCOMPARE(QCoreApplication::translate("QWidgetTextControl", "Select All"),
                     QStringLiteral("Выделить всё"));
            QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"),
                     QStringLiteral("Отмена"));
        }
        // With the translator gone, Qt's own English text is back, so the tests that follow are
        // not affected.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
        QVERIFY(!installQtTranslation(QLocale::c()));
    }

    // Escape during F2 puts the panes and the status panels back as they were before it; the
    // next F2 runs whole.
    void escapeCancelsFilter() {
        openWindow();
        std::string source;
        // 100000 lines with 60000 different values make the run long enough to take the Escape
        // while it works, and repeat 40000 of the lines.
        for (int i = 0; i < 100000; ++i) source += "line " + std::to_string(i % 60000) + "\r\n";
        Form1->Memo1->Lines->SetText(source);
        Form1->Memo2->Lines->SetText("old result\r\n");
        Form1->Memo3->Lines->SetText(cp("старый отчёт\r\n"));
        // Puts the result pane's count in the panels, so that they differ from their first state
        // and a plain reset would not pass for a restore.
        Form1->Memo2Click(Form1);
        const std::vector<std::string> panels = panelTexts();
        // A posted event waits in the queue until the filter lets events through. Sent directly,
        // the key would be handled before the run had begun. The queue takes over the event object
        // and deletes it.
        QCoreApplication::postEvent(
            Form1->Memo1, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
        Form1->N7->action()->trigger();
        QCOMPARE(Form1->Memo2->Lines->Text(), std::string("old result\r\n"));
        QCOMPARE(Form1->Memo3->Lines->Text(), cp("старый отчёт\r\n"));
        QCOMPARE(panelTexts(), panels);
        // A cancelled run is not an error, so no box is shown.
        QCOMPARE(m_boxes.size(), 0);
        QVERIFY(Form1->isVisible());

        // The cancel must not outlast its run: a second run with no Escape waiting goes to its
        // end.
        Form1->N7->action()->trigger();
        QCOMPARE(Form1->Memo2->Lines->Count(), 60000);
        QCOMPARE(panelTexts(), panels);
    }

    // Keys typed during a long F2 (through the window, as the window system hands them over)
    // reach the window after it, in the order typed, a shortcut among them included; an
    // Escape among them cancels the run and is taken out.
    void keysTypedDuringFilter_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("typed ahead") << false;
        QTest::newRow("Escape among them") << true;
    }
    void keysTypedDuringFilter() {
        QFETCH(bool, escape);
        openWindow();
        std::string source;
        for (int i = 0; i < 100000; ++i) source += "line " + std::to_string(i % 60000) + "\r\n";
        Form1->Memo1->Lines->SetText(source);
        Form1->Memo1->setFocus();
        auto* findText = Form1->findChild<QLineEdit*>(QStringLiteral("findText"));
        QVERIFY(findText);
        QWindow* window = Form1->windowHandle();
        bool heldDuringRun = false;
        // The trigger below blocks until the run is over, so the timer can fire only while the run
        // handles events. The lambda uses local variables by reference and has to be finished
        // before the function returns.
        QTimer::singleShot(0, Form1, [&] {
            // The keys go to the native window rather than to a widget, which is the path on which
            // the run can hold them back.
            QTest::keyClick(window, Qt::Key_A);
            if (escape)
                QTest::keyClick(window, Qt::Key_Escape);
            else
                QTest::keyClick(window, Qt::Key_F, Qt::ControlModifier);
            QTest::keyClick(window, Qt::Key_B);
            // Taken while the filter still works: the "a" must not be in the source yet and the
            // find bar must not be open.
            heldDuringRun = Form1->Memo1->Lines->Text() == source && !findText->isVisible();
        });
        Form1->N7->action()->trigger();
        // Stays false too if the timer did not fire during the run, so the test cannot pass
        // without keys typed in the middle.
        QVERIFY(heldDuringRun);
        QCOMPARE(Form1->Memo2->Lines->Count(), escape ? 0 : 60000);
        // After an Escape both letters land in the pane, two characters more. Otherwise Ctrl+F
        // comes between them and moves the focus, so the pane gets the "a" alone. The held keys
        // arrive through the event loop, hence the wait.
        QTRY_COMPARE(Form1->Memo1->Lines->Text().size(), source.size() + (escape ? 2 : 1));
        const std::string text = Form1->Memo1->Lines->Text();
        if (escape) {
            // The generated lines contain neither letter, so finding the two side by side proves
            // that they were typed in order.
            QVERIFY(text.find("ab") != std::string::npos);
            QVERIFY(!findText->isVisible());
        } else {
            QVERIFY(text.find('a') != std::string::npos);
            QTRY_VERIFY(findText->isVisible());
            // The "b" came after the shortcut, so it belongs in the search field that the shortcut
            // opened.
            QTRY_COMPARE(findText->text(), QStringLiteral("b"));
        }
    }

    // Closing the window during F2 ends the run and then the window, without waiting for it.
    void closeDuringFilterEndsIt() {
        openWindow();
        std::string source;
        // The lines all differ, so a run that went to its end would leave 100000 lines in the
        // result pane.
        for (int i = 0; i < 100000; ++i) source += std::to_string(i) + "\r\n";
        Form1->Memo1->Lines->SetText(source);
        // The close request arrives during the run, since the trigger does not return before the
        // filter has ended.
        QTimer::singleShot(0, Form1, [] { Form1->close(); });
        Form1->N7->action()->trigger();
        // A closed window is hidden, not destroyed, so its panes can still be read below. It goes
        // in cleanup.
        QVERIFY(!Form1->isVisible());
        QCOMPARE(Form1->Memo2->Lines->Text(), std::string());
        QCOMPARE(m_boxes.size(), 0);
    }

    // Escape while a list is read leaves the pane, the caption, the panels and the source
    // file name as they were.
    void escapeCancelsOpen() {
        openWindow();
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("list.txt"));
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 2000 lines that end in LF alone. Opening the file again further down must find just as
        // many lines in the pane.
        file.write(QByteArray("a\nb\n").repeated(1000));
        // Closing writes out what is still buffered, so the command reads the whole file.
        file.close();
        Form1->Memo1->Lines->SetText("kept\r\n");
        const QString caption = Form1->Caption();
        const std::vector<std::string> panels = panelTexts();
        TFileDialog::setNextAnswer([&](const TFileDialog&) -> std::optional<QString> {
            // Posted from inside the dialog's answer, so the Escape is already waiting when the
            // reading starts, and it does not cancel the dialog itself.
            QCoreApplication::postEvent(
                Form1->Memo1, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
            return name;
        });
        Form1->N3->action()->trigger();
        QCOMPARE(Form1->Memo1->Lines->Text(), std::string("kept\r\n"));
        QCOMPARE(Form1->Caption(), caption);
        QCOMPARE(panelTexts(), panels);
        // The name chosen in the dialog must not be kept when the list was not read, or the
        // program would name a source that the pane does not hold.
        QCOMPARE(Form1->OpenDialog1->FileName, QString());
        QCOMPARE(m_boxes.size(), 0);

        // The same file with no Escape shows that the cancel, and not the file, kept the pane
        // unchanged.
        TFileDialog::setNextAnswer(
            [&](const TFileDialog&) -> std::optional<QString> { return name; });
        Form1->N3->action()->trigger();
        QCOMPARE(Form1->Memo1->Lines->Count(), 2000);
    }

    // The three panes zoom together by the keys and by Ctrl with the wheel; Ctrl+0 brings
    // back the window's size.
    void zoomKeysAndWheel() {
        openWindow();
        // Reads the three sizes together, so a pane left out of the zoom shows up in any
        // comparison.
        const auto sizes = [] {
            return QList<int>{Form1->Memo1->font().pixelSize(), Form1->Memo2->font().pixelSize(),
                              Form1->Memo3->font().pixelSize()};
        };
        QCOMPARE(sizes(), (QList<int>{11, 11, 11}));
        Form1->Memo1->setFocus();
        QTest::keyClick(Form1->Memo1, Qt::Key_Plus, Qt::ControlModifier);
        QCOMPARE(sizes(), (QList<int>{12, 12, 12}));
        QTest::keyClick(Form1->Memo1, Qt::Key_Minus, Qt::ControlModifier);
        QTest::keyClick(Form1->Memo1, Qt::Key_Minus, Qt::ControlModifier);
        QCOMPARE(sizes(), (QList<int>{10, 10, 10}));
        const auto wheel = [](Qt::KeyboardModifiers modifiers, int angle) {
            // Wheel events reach a scrolling widget through its viewport, so that is where the
            // test sends them.
            QWidget* view = Form1->Memo2->viewport();
            const QPointF at(10, 10);
            QWheelEvent event(at, view->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton,
                              modifiers, Qt::NoScrollPhase, false);
            QApplication::sendEvent(view, &event);
        };
        // A wheel notch is 120 units, so 240 is two steps, from 10 to 12.
        wheel(Qt::ControlModifier, 240);
        QCOMPARE(sizes(), (QList<int>{12, 12, 12}));
        // Without Ctrl the wheel scrolls, and the sizes stay.
        wheel(Qt::NoModifier, 240);
        QCOMPARE(sizes(), (QList<int>{12, 12, 12}));
        QTest::keyClick(Form1->Memo3, Qt::Key_0, Qt::ControlModifier);
        QCOMPARE(sizes(), (QList<int>{11, 11, 11}));
        // The plus, minus and zero keys must act as shortcuts and not type their characters.
        QCOMPARE(Form1->Memo1->Lines->Text(), std::string());
    }

    // Ctrl+G puts the caret at the start of the asked line of the focused pane; a number past
    // the end goes to the last line, a cancel changes nothing.
    void goToLine() {
        openWindow();
        // The lines start at bytes 0, 3, 7 and 12: each takes its letters and two bytes for the
        // break. The last line has no break after it and still counts.
        Form1->Memo1->Lines->SetText("a\r\nbb\r\nccc\r\nd");
        Form1->Memo2->Lines->SetText("x\r\ny\r\n");
        Form1->Memo1->setFocus();
        QList<int> offered;
        const auto answer = [&](std::optional<int> n) {
            // The answer is called later, when the dialog would open, so it holds its own copy of
            // the number. The list of offered counts outlives it and is taken by reference.
            GoToLine::setNextAnswer([&offered, n](int lines) {
                offered << lines;
                return n;
            });
        };
        answer(3);
        QTest::keyClick(Form1->Memo1, Qt::Key_G, Qt::ControlModifier);
        QCOMPARE(Form1->Memo1->caret(), uint64_t(7));
        answer(99);
        QTest::keyClick(Form1->Memo1, Qt::Key_G, Qt::ControlModifier);
        QCOMPARE(Form1->Memo1->caret(), uint64_t(12));
        answer(std::nullopt);
        QTest::keyClick(Form1->Memo1, Qt::Key_G, Qt::ControlModifier);
        QCOMPARE(Form1->Memo1->caret(), uint64_t(12));
        Form1->Memo2->setFocus();
        answer(2);
        QTest::keyClick(Form1->Memo2, Qt::Key_G, Qt::ControlModifier);
        QCOMPARE(Form1->Memo2->caret(), uint64_t(3));
        QCOMPARE(Form1->Memo1->caret(), uint64_t(12));
        // The dialog is told the line count of the focused pane, before a cancel too. The second
        // pane offers 2, so the break at its end opens no third line.
        QCOMPARE(offered, (QList<int>{4, 4, 4, 2}));
    }

    // Ctrl+F finds in the pane that had the focus: as the text is typed, by Return and
    // Shift+Return round the ends, with or without case; Escape gives the room and the focus
    // back; F3 and Shift+F3 go on with the bar closed.
    void findBar() {
        openWindow();
        // Without case the three matches are at bytes 0, 13 and 20, each five long. The first and
        // the last differ from the typed text in case, which the step with the case box relies on.
        Form1->Memo1->Lines->SetText("Apple\r\npear\r\napple\r\nAPPLE");
        Form1->Memo2->Lines->SetText("apple\r\n");
        // Kept to check that closing the bar gives back exactly the room that it took.
        const QList<int> heights{Form1->Memo1->Height(), Form1->Memo2->Height(),
                                 Form1->Memo3->Height()};
        auto* bar = Form1->findChild<FindBar*>(QStringLiteral("findBar"));
        auto* text = bar->findChild<QLineEdit*>(QStringLiteral("findText"));
        const auto selection = [](TMemo* pane) {
            return std::pair(pane->selectionStart(), pane->selectionEnd());
        };
        const auto sel = [](uint64_t a, uint64_t b) { return std::pair(a, b); };
        QVERIFY(bar->isHidden());

        Form1->Memo1->setFocus();
        QTest::keyClick(Form1->Memo1, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(bar->isVisible());
        QCOMPARE(QApplication::focusWidget(), text);
        QCOMPARE(bar->target(), Form1->Memo1);
        // The bar takes its room from the panes beside and above it, not from the status bar.
        QVERIFY(Form1->Memo3->Top() + Form1->Memo3->Height() <= bar->y());
        QVERIFY(Form1->Memo2->Top() + Form1->Memo2->Height() <= bar->y());
        QCOMPARE(bar->y() + bar->height(), Form1->StatusBar1->y());
        // The source pane does not reach down to the bar, so it keeps its height.
        QCOMPARE(Form1->Memo1->Height(), heights[0]);

        QTest::keyClicks(text, QStringLiteral("apple"));
        // The search starts again with each letter typed and stays on the first match, instead of
        // moving on to a later one.
        QCOMPARE(selection(Form1->Memo1), sel(0, 5));
        QCOMPARE(bar->status(), QStringLiteral("1 из 3"));
        QTest::keyClick(text, Qt::Key_Return);
        QCOMPARE(selection(Form1->Memo1), sel(13, 18));
        QCOMPARE(bar->status(), QStringLiteral("2 из 3"));
        QTest::keyClick(text, Qt::Key_Return);
        QTest::keyClick(text, Qt::Key_Return);
        // Two more steps go from 13 to 20 and then round the end to 0, which the status line
        // mentions.
        QCOMPARE(selection(Form1->Memo1), sel(0, 5));
        QCOMPARE(bar->status(), QStringLiteral("1 из 3 (с начала)"));
        QTest::keyClick(text, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(selection(Form1->Memo1), sel(20, 25));
        QCOMPARE(bar->status(), QStringLiteral("3 из 3 (с конца)"));
        bar->findChild<QCheckBox*>(QStringLiteral("findMatchCase"))->click();
        // With case, the selected "APPLE" at 20 no longer fits "apple". The search goes on from
        // there, round the end, to the single match at 13.
        QCOMPARE(selection(Form1->Memo1), sel(13, 18));
        QCOMPARE(bar->status(), QStringLiteral("1 из 1 (с начала)"));
        // The result pane holds a match too, but the bar works on the pane it was opened from.
        QCOMPARE(selection(Form1->Memo2), sel(0, 0));
        text->setText(QStringLiteral("груша"));
        QTest::keyClick(text, Qt::Key_Return);
        QCOMPARE(bar->status(), QStringLiteral("Не найдено"));
        // A search that finds nothing leaves the last selection where it was.
        QCOMPARE(selection(Form1->Memo1), sel(13, 18));

        QTest::keyClick(text, Qt::Key_Escape);
        QVERIFY(bar->isHidden());
        QCOMPARE(QApplication::focusWidget(), Form1->Memo1);
        QCOMPARE(
            (QList<int>{Form1->Memo1->Height(), Form1->Memo2->Height(), Form1->Memo3->Height()}),
            heights);

        // The last text, found with the bar closed, in the pane that has the focus now.
        text->setText(QStringLiteral("APPLE"));
        Form1->Memo2->setFocus();
        QTest::keyClick(Form1->Memo2, Qt::Key_F3);
        // The case box is still ticked, so "APPLE" does not fit the pane's "apple" and nothing is
        // selected.
        QCOMPARE(selection(Form1->Memo2), sel(0, 0));
        bar->findChild<QCheckBox*>(QStringLiteral("findMatchCase"))->setChecked(false);
        QTest::keyClick(Form1->Memo2, Qt::Key_F3);
        QCOMPARE(selection(Form1->Memo2), sel(0, 5));
        Form1->Memo1->setFocus();
        QTest::keyClick(Form1->Memo1, Qt::Key_F3);
        // The step starts from this pane's own selection, left at 13 to 18, and so goes on to 20.
        QCOMPARE(selection(Form1->Memo1), sel(20, 25));
        QTest::keyClick(Form1->Memo1, Qt::Key_F3, Qt::ShiftModifier);
        QCOMPARE(selection(Form1->Memo1), sel(13, 18));
        QVERIFY(bar->isHidden());
        QCOMPARE(Form1->Memo1->Lines->Text(), std::string("Apple\r\npear\r\napple\r\nAPPLE"));
    }

    // Counting many matches goes on in steps after the match is shown.
    void findCountsInSteps() {
        openWindow();
        std::string list;
        // The loop runs 2097152 times with eight bytes each, a text of 16 MiB, too long for one
        // counting step. Each round holds one match.
        for (int i = 0; i < 1 << 21; ++i) list += "ab\r\ncd\r\n";
        Form1->Memo1->Lines->SetText(list);
        // Byte 5 is inside the first "cd", so the next match is the second one, at byte 8, and the
        // index to show is 2.
        Form1->Memo1->setCaret(5);
        QTest::keyClick(Form1->Memo1, Qt::Key_F, Qt::ControlModifier);
        auto* bar = Form1->findChild<FindBar*>(QStringLiteral("findBar"));
        QTest::keyClicks(bar->findChild<QLineEdit*>(QStringLiteral("findText")),
                         QStringLiteral("AB"));
        QCOMPARE(Form1->Memo1->selectionStart(), uint64_t(8));
        // Checked before the event loop has run again: the match is selected at once, while the
        // count is still open.
        QVERIFY(!bar->counted());
        QCOMPARE(bar->status(), QStringLiteral("подсчёт…"));
        // The waiting macro keeps handling events, and the counting steps go on in them.
        QTRY_VERIFY(bar->counted());
        QCOMPARE(bar->status(), QStringLiteral("2 из 2097152"));
    }

    // Ctrl+H: Replace changes the selected match and finds the next one, Replace all every
    // match; each is one step that Ctrl+Z takes back whole, a code-page change with it.
    void replaceBar_data() {
        QTest::addColumn<QString>("with");
        QTest::addColumn<QString>("once");
        QTest::addColumn<QString>("all");
        // The letters exist in Windows-1251, so the pane can keep its encoding, unlike in the next
        // row.
        QTest::newRow("code page") << "ёж"
                                   << "ёж b a\r\nA"
                                   << "ёж b ёж\r\nёж";
        // This character cannot be stored in Windows-1251, so the pane has to change to UTF-8, and
        // undo has to change it back.
        QTest::newRow("beyond the code page") << "☺"
                                              << "☺ b a\r\nA"
                                              << "☺ b ☺\r\n☺";
        // An empty replacement deletes the match and leaves the rest of the line, its space
        // included.
        QTest::newRow("nothing") << ""
                                 << " b a\r\nA"
                                 << " b \r\n";
    }
    void replaceBar() {
        QFETCH(QString, with);
        QFETCH(QString, once);
        QFETCH(QString, all);
        openWindow();
        const std::string source = "a b a\r\nA";
        Form1->Memo1->Lines->SetText(source);
        Form1->Memo1->setFocus();
        QTest::keyClick(Form1->Memo1, Qt::Key_H, Qt::ControlModifier);
        auto* bar = Form1->findChild<FindBar*>(QStringLiteral("findBar"));
        QVERIFY(bar->findChild<QLineEdit*>(QStringLiteral("replaceText"))->isVisible());
        // Ctrl+F on the open bar takes the replacement away and gives its room back.
        const auto gap = [bar] { return bar->y() - Form1->Memo3->Top() - Form1->Memo3->Height(); };
        const int gapWithReplace = gap();
        // Sent to whatever has the focus, since by now that is a field of the bar and no longer
        // the pane.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(!bar->findChild<QLineEdit*>(QStringLiteral("replaceText"))->isVisible());
        QCOMPARE(gap(), gapWithReplace);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_H, Qt::ControlModifier);
        QVERIFY(bar->findChild<QLineEdit*>(QStringLiteral("replaceText"))->isVisible());
        QCOMPARE(gap(), gapWithReplace);
        QTest::keyClicks(bar->findChild<QLineEdit*>(QStringLiteral("findText")),
                         QStringLiteral("a"));
        bar->findChild<QLineEdit*>(QStringLiteral("replaceText"))->setText(with);
        // Decodes the pane in the encoding it has at that moment, so one expected text serves
        // whether the pane is in UTF-8 or not.
        const auto shown = [] { return Form1->Memo1->toQString(0, Form1->Memo1->bytes().size()); };

        bar->findChild<QPushButton*>(QStringLiteral("replaceButton"))->click();
        QCOMPARE(shown(), once);
        // After the replacement the next match is selected, ready for another press of the button.
        QCOMPARE(Form1->Memo1->selectedText(), QStringLiteral("a"));
        QTest::keyClick(Form1->Memo1, Qt::Key_Z, Qt::ControlModifier);
        // One Ctrl+Z must bring back the bytes themselves, not merely a text that looks the same
        // in another encoding.
        QCOMPARE(Form1->Memo1->Lines->Text(), source);

        bar->findChild<QPushButton*>(QStringLiteral("replaceAllButton"))->click();
        QCOMPARE(shown(), all);
        // Three matches, the capital on the second line among them, since the case box is not
        // ticked.
        QCOMPARE(bar->status(), QStringLiteral("Заменено: 3"));
        QTest::keyClick(Form1->Memo1, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(Form1->Memo1->Lines->Text(), source);
        // After the character outside the code page the pane was in UTF-8, so undoing the text
        // alone would not be enough.
        QCOMPARE(Form1->Memo1->encoding(), core::Encoding::SingleByte);
        // Nothing is left to undo, which shows that replacing three matches made one step and not
        // three.
        QVERIFY(!Form1->Memo1->canUndo());
    }

    // Spaces and tabs are drawn over in every pane and the text, caret and selection stay.
    void showSpaces() {
        openWindow();
        QAction* toggle = Form1->findChild<QAction*>(QStringLiteral("showSpaces"));
        QVERIFY(toggle);
        QCOMPARE(toggle->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+8")));
        QList<QImage> before;
        for (int i = 0; i < 3; ++i) {
            // The third pane has neither spaces nor tabs and serves as the control: its picture
            // must not change when the marks are on.
            pane(i)->Lines->SetText(i == 2 ? "nospace" : "a b\tc  d");
            pane(i)->setSelection(1, 4);
            // Taken after the selection is set, so that the pictures differ by the marks alone.
            before << pane(i)->viewport()->grab().toImage();
        }
        toggle->trigger();
        for (int i = 0; i < 3; ++i) {
            // The pictures must differ in the first two panes and be equal in the third, where i
            // is 2.
            QCOMPARE(pane(i)->viewport()->grab().toImage() == before[i], i == 2);
            QCOMPARE(pane(i)->Lines->Text(), std::string(i == 2 ? "nospace" : "a b\tc  d"));
            QCOMPARE(pane(i)->anchor(), uint64_t(1));
            QCOMPARE(pane(i)->caret(), uint64_t(4));
        }
        toggle->trigger();
        // With the marks off again the pictures match pixel by pixel, so nothing of the drawing is
        // left behind.
        for (int i = 0; i < 3; ++i) QCOMPARE(pane(i)->viewport()->grab().toImage(), before[i]);
    }

    void keyRunsCommandInAnyPane() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, command);
        QFETCH(int, focus);
        openWindow();
        const std::string source = "b,,\r\na\r\nb,,\r\n";
        Form1->Memo1->Lines->SetText(source);
        Form1->Memo2->Lines->SetText("old result\r\n");
        Form1->Memo3->Lines->SetText("old report\r\n");

        // The filter's report as the menu item makes it, to compare the key's outcome with.
        std::string report;
        if (command == Filter) {
            Form1->N7->action()->trigger();
            report = Form1->Memo3->Lines->Text();
            // The old texts are put back after the trial run, so the key itself has to produce the
            // result and the report.
            Form1->Memo2->Lines->SetText("old result\r\n");
            Form1->Memo3->Lines->SetText("old report\r\n");
        }

        // Both save dialogs ask in turn; every dialog is cancelled.
        int dialogs = 0;
        // Each answer sets the next one before it cancels, so a second dialog is answered too. The
        // function must name itself for that, hence the std::function. It refers to locals, so the
        // answer is removed again after the key.
        std::function<void()> cancelNext = [&] {
            TFileDialog::setNextAnswer([&](const TFileDialog&) -> std::optional<QString> {
                ++dialogs;
                cancelNext();
                return std::nullopt;
            });
        };
        cancelNext();

        pane(focus)->setFocus();
        QCOMPARE(QApplication::focusWidget(), pane(focus));
        QTest::keyClick(pane(focus), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        TFileDialog::setNextAnswer(nullptr);

        QCOMPARE(Form1->Memo1->Lines->Text(), source);
        // Just the filter may touch the result. It keeps "b,," before "a", the order of the
        // source, and drops the second "b,,".
        QCOMPARE(Form1->Memo2->Lines->Text(),
                 std::string(command == Filter ? "b,,\r\na\r\n" : "old result\r\n"));
        QCOMPARE(Form1->Memo3->Lines->Text(), command == Filter ? report : "old report\r\n");
        // Saving asks twice, even though the first dialog was cancelled, while opening asks once.
        QCOMPARE(dialogs, command == Open ? 1 : command == Save ? 2 : 0);
        // The panel shows 2 although the source holds four commas, so the command does not add up
        // the whole pane.
        QCOMPARE(panelTexts()[4], std::string(command == Commas ? "2" : "0"));
        QCOMPARE(panelTexts()[5], std::string());
        QCOMPARE(Form1->isVisible(), command != Exit);
        QVERIFY(m_boxes.isEmpty());
    }

    void filterComparesLinesAsShown() {
        // Typed characters the code page lacks make the pane UTF-8 and stay as they are, so
        // these lines differ; result and report follow in UTF-8.
        openWindow();
        for (const QString& line : {QString::fromUtf8("x漢"), QString::fromUtf8("x中")}) {
            // Characters without a key of their own are sent as an unknown key that carries the
            // text, the way input methods and other layouts deliver them.
            for (QChar c : line)
                QTest::sendKeyEvent(QTest::Click, Form1->Memo1, Qt::Key_unknown, QString(c),
                                    Qt::NoModifier);
            QTest::keyClick(Form1->Memo1, Qt::Key_Return);
        }
        // The pane's bytes are compared, so this proves the change to UTF-8 and the CR LF that
        // Return enters.
        QCOMPARE(b(Form1->Memo1->Lines->Text()), QByteArray("x漢\r\nx中\r\n"));
        // The filter writes the progress panel alone.
        for (int i = 1; i < 5; ++i) Form1->StatusBar1->panel(i).SetText(std::to_string(i));

        Form1->N7->action()->trigger();
        QCOMPARE(b(Form1->Memo2->Lines->Text()), QByteArray("x漢\r\nx中\r\n"));
        std::string report;
        // The longest line counts 2 characters although "x漢" takes 4 bytes in UTF-8, so the length
        // is not taken from the bytes.
        for (const char* line :
             {"Общее количество записей: 2 шт.", "Максимальная строка: 2 символов",
              "Уникальных записей: 2 шт.", "", "Повторы:"})
            report += std::string(line) + "\r\n";
        QCOMPARE(b(Form1->Memo3->Lines->Text()), b(report));
        for (int i = 1; i < 5; ++i) QCOMPARE(b(panelTexts()[size_t(i)]), b(std::to_string(i)));
        // The progress text must be cleared by the time the command is over.
        QCOMPARE(b(panelTexts()[ProgressPanel]), QByteArray());
        QVERIFY(m_boxes.isEmpty());
    }

    void clickShowsPaneLineCount() {
        openWindow();
        Form1->Memo1->Lines->SetText("a\r\nb\r\nc\r\n");
        // No break after the last line, and it still counts as the second one.
        Form1->Memo2->Lines->SetText("x\r\ny");
        Form1->Memo3->Lines->SetText("1\r\n2\r\n3\r\n4\r\n5\r\n");
        std::vector<std::string> expected = panelTexts();

        QTest::mouseClick(Form1->Memo2->viewport(), Qt::LeftButton);
        expected[1] = "2";
        expected[2] = cp("(результат)");
        QCOMPARE(panelTexts(), expected);

        // A click in the report pane changes nothing: the panels go on showing the pane clicked
        // before it.
        QTest::mouseClick(Form1->Memo3->viewport(), Qt::LeftButton);
        QCOMPARE(panelTexts(), expected);

        QTest::mouseClick(Form1->Memo1->viewport(), Qt::LeftButton);
        expected[1] = "3";
        expected[2] = cp("(оригинал)");
        QCOMPARE(panelTexts(), expected);
        QVERIFY(m_boxes.isEmpty());
    }

    void countShownIsFromLastClick() {
        openWindow();
        QTest::mouseClick(Form1->Memo1->viewport(), Qt::LeftButton);
        // The click on the empty pane fixes the count at 0, from which the typing below must not
        // move it.
        QCOMPARE(panelTexts()[1], std::string("0"));
        QTest::keyClicks(Form1->Memo1, QStringLiteral("one"));
        QTest::keyClick(Form1->Memo1, Qt::Key_Return);
        QTest::keyClicks(Form1->Memo1, QStringLiteral("two"));
        QTest::keyClick(Form1->Memo1, Qt::Key_Return);
        QTest::keyClicks(Form1->Memo1, QStringLiteral("three"));
        QCOMPARE(Form1->Memo1->Lines->Count(), 3);
        // The pane already holds three lines. The panel waits for the next click, which brings it
        // to 3.
        QCOMPARE(panelTexts()[1], std::string("0"));
        QTest::mouseClick(Form1->Memo1->viewport(), Qt::LeftButton);
        QCOMPARE(panelTexts()[1], std::string("3"));
    }

    void doubleClickRunsHandlerOnce() {
        openWindow();
        int runs = 0;
        const TNotifyEvent handler = Form1->Memo1->OnClick;
        // The wrapper counts and then calls the original handler, so the panel still gets its text
        // while the runs are counted.
        Form1->Memo1->OnClick = [&](TObject* sender) {
            ++runs;
            handler(sender);
        };
        Form1->Memo1->Lines->SetText("a\r\nb\r\n");
        // Through the window system, so the widget sees the press-release-press-double-click
        // sequence of a real double click.
        const QPoint at = Form1->Memo1->viewport()->mapTo(Form1, QPoint(20, 10));
        QTest::mouseDClick(Form1->windowHandle(), Qt::LeftButton, {}, at);
        QCOMPARE(runs, 1);
        QCOMPARE(panelTexts()[1], std::string("2"));
    }

    void fullStop_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Failed"
                                << "Failed.";
        QTest::newRow("digit") << "code 5"
                               << "code 5.";
        QTest::newRow("colon") << "Reason:"
                               << "Reason:.";
        QTest::newRow("question") << "Why?"
                                  << "Why?.";
        QTest::newRow("cyrillic") << "Ошибка"
                                  << "Ошибка.";
        // The slash comes directly after the full stop in ASCII. The rows agree on one boundary: a
        // stop is added when the last character's code is above that of the full stop, whatever
        // kind of character it is.
        QTest::newRow("slash, just above the stop") << "a/"
                                                    << "a/.";
        QTest::newRow("not in the code page") << "a\u4e00"
                                              << "a\u4e00.";
        // The full stop and the characters below it in ASCII, such as the comma, the bracket and
        // the space, leave the message as it is.
        QTest::newRow("full stop") << "Done."
                                   << "Done.";
        QTest::newRow("comma") << "a,"
                               << "a,";
        QTest::newRow("hyphen") << "a-"
                                << "a-";
        QTest::newRow("parenthesis") << "(a)"
                                     << "(a)";
        QTest::newRow("exclamation") << "Stop!"
                                     << "Stop!";
        QTest::newRow("space") << "a "
                               << "a ";
        QTest::newRow("line break") << "a\n"
                                    << "a\n";
        // With no last character to judge, the message stays empty and does not become a lone
        // stop.
        QTest::newRow("empty") << ""
                               << "";
    }

    void fullStop() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(errorDisplayText(message), shown);
    }

    void commandsAnnounceTheirOutcome() {
        // What a screen reader is given unasked: a notification that shows, the focus kept.
        QStringList heard;
        setAnnouncementReaderForTests([&](QAccessibleEvent* event) {
            // Other accessibility events pass through here as well, so those that do not show a
            // notification are left out.
            QAccessibleInterface* notice = event->accessibleInterface();
            if (event->type() == QAccessible::ObjectShow && notice &&
                notice->role() == QAccessible::Notification)
                heard << notice->text(QAccessible::Name);
        });
        openWindow();
        Form1->Memo1->Lines->SetText("a,b\r\na,b\r\nc,,\r\n");
        Form1->Memo1->setFocus();
        QTest::keyClick(Form1->Memo1, Qt::Key_F2);
        QTest::keyClick(Form1->Memo1, Qt::Key_F4);
        // The reader writes to a local list, so it must be gone before the function returns.
        setAnnouncementReaderForTests(nullptr);
        // The filter's announcement joins the report's lines with spaces, without the empty line,
        // and ends at the heading of the repeats. The order shows that each command spoke once, F2
        // first.
        QCOMPARE(heard, (QStringList{QStringLiteral("Общее количество записей: 3 шт. Максимальная "
                                                    "строка: 3 символов Уникальных записей: 2 шт. "
                                                    "Повторы:"),
                                     QStringLiteral("Запятых: 2")}));
        QVERIFY(Form1->Memo1->hasFocus());
    }

    void errorInHandlerIsShownAndProgramGoesOn() {
        openWindow();
        Form1->Memo1->Lines->SetText("a,b\r\n");
        // The comma command reads the old value from this panel as a number, so a letter there
        // makes its handler fail.
        Form1->StatusBar1->panel(CommaCountPanel).SetText("x");
        Form1->N8->action()->trigger();
        // The exception is turned into one box under the application's title and does not leave
        // the event loop.
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].first, QStringLiteral("Вельтран"));
        QCOMPARE(m_boxes[0].second, QStringLiteral("'x' is not a valid integer value."));
        QVERIFY(Form1->isVisible());

        // The window still takes commands.
        Form1->StatusBar1->panel(CommaCountPanel).SetText("0");
        // The same command works once the panel holds a number again, so the error left no lasting
        // state behind.
        QTest::keyClick(Form1->Memo1, Qt::Key_F4);
        QCOMPARE(panelTexts()[4], std::string("1"));
        QCOMPARE(m_boxes.size(), 1);
    }

    void resizeLayout_data() {
        QTest::addColumn<QSize>("asked");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QSize>("memo1");
        QTest::addColumn<QRect>("memo2");
        QTest::addColumn<QRect>("memo3");
        QTest::addColumn<int>("label2Top");
        QTest::addColumn<int>("label3Left");
        QTest::newRow("stored size")
            << QSize(450, 380) << QSize(450, 380) << QSize(208, 126) << QRect(8, 183, 208, 126)
            << QRect(226, 28, 208, 281) << 163 << 226;
        // The two upper and lower panes share the height by halves, (381 - 128) / 2 = 126, so an
        // odd pixel is lost to them. The report pane takes the full height, 381 - 99 = 282, and
        // keeps it.
        QTest::newRow("odd pixel dropped")
            << QSize(451, 381) << QSize(451, 381) << QSize(208, 126) << QRect(8, 183, 208, 126)
            << QRect(226, 28, 208, 282) << 163 << 226;
        // The pane width is (800 - 34) / 2 = 383, and the third pane starts at 8 + 383 + 10 = 401.
        // The result pane starts at 28 + 236 + 29 = 293.
        QTest::newRow("larger") << QSize(800, 600) << QSize(800, 600) << QSize(383, 236)
                                << QRect(8, 293, 383, 236) << QRect(401, 28, 383, 501) << 273
                                << 401;
        QTest::newRow("too small both ways")
            << QSize(300, 200) << QSize(450, 380) << QSize(208, 126) << QRect(8, 183, 208, 126)
            << QRect(226, 28, 208, 281) << 163 << 226;
        // Each direction is held to its minimum on its own: the width goes up to 450 while the
        // asked height of 500 stays.
        QTest::newRow("too narrow")
            << QSize(300, 500) << QSize(450, 500) << QSize(208, 186) << QRect(8, 243, 208, 186)
            << QRect(226, 28, 208, 401) << 223 << 226;
    }

    // Sets the outer size, as dragging the window's edge does.
    // As a manager that ignores the minimum size hint would resize the window.
    static void dragTo(QSize outer) {
        // Qt would hold the window to its minimum size itself, and the layout's own correction
        // would not be tried.
        Form1->setMinimumSize(0, 0);
        // resize() takes the size without the frame, so the frame's share is taken off the outer
        // size first.
        Form1->resize(outer - (Form1->frameGeometry().size() - Form1->size()));
    }

    void resizeLayout() {
        QFETCH(QSize, asked);
        QFETCH(QSize, window);
        QFETCH(QSize, memo1);
        QFETCH(QRect, memo2);
        QFETCH(QRect, memo3);
        QFETCH(int, label2Top);
        QFETCH(int, label3Left);
        openWindow();
        dragTo(asked);
        // Lets pending resize and layout events arrive before the places are read.
        QCoreApplication::processEvents();
        QCOMPARE(QSize(Form1->Width(), Form1->Height()), window);
        QCOMPARE(Form1->Memo1->geometry(), QRect(QPoint(8, 28), memo1));
        QCOMPARE(Form1->Memo2->geometry(), memo2);
        QCOMPARE(Form1->Memo3->geometry(), memo3);
        QCOMPARE(Form1->Label1->geometry(), QRect(QPoint(8, 8), Form1->Label1->sizeHint()));
        QCOMPARE(Form1->Label2->geometry(), QRect(QPoint(8, label2Top), Form1->Label2->sizeHint()));
        QCOMPARE(Form1->Label3->geometry(),
                 QRect(QPoint(label3Left, 8), Form1->Label3->sizeHint()));
        QCOMPARE(Form1->StatusBar1->geometry(),
                 QRect(0, Form1->clientHeight() - 19, Form1->clientWidth(), 19));
        // The client area stays below the menu bar, a spring-back included.
        const QRect menu = Form1->menuBar()->geometry();
        // The menu bar is laid out in the window itself, and the client area takes what is left
        // below it.
        QCOMPARE(menu.topLeft(), QPoint(0, 0));
        QVERIFY(menu.height() > 0);
        QCOMPARE(Form1->client()->geometry(),
                 QRect(0, menu.height(), Form1->width(), Form1->height() - menu.height()));
    }

    void placedOnScreen_data() {
        QTest::addColumn<QPoint>("asked");
        QTest::addColumn<QPoint>("placed");
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // The right and bottom of a QRect are its last pixels, one short of the edge, hence the
        // added 1. The result is the farthest corner at which a window of 450 by 380 still fits.
        const QPoint farCorner(screen.right() + 1 - 450, screen.bottom() + 1 - 380);
        QTest::newRow("stored place fits") << QPoint(227, 113) << QPoint(227, 113);
        QTest::newRow("over the right and bottom edges")
            << QPoint(farCorner.x() + 100, farCorner.y() + 60) << farCorner;
        // Just the direction that does not fit may be corrected: x stays at 100 while y moves up
        // by one pixel.
        QTest::newRow("over the bottom edge only")
            << QPoint(100, farCorner.y() + 1) << QPoint(100, farCorner.y());
        QTest::newRow("above and left of the screen") << QPoint(-40, -30) << screen.topLeft();
    }

    void placedOnScreen() {
        QFETCH(QPoint, asked);
        QFETCH(QPoint, placed);
        // The window is moved before it is first shown, since the placing under test happens at
        // that moment.
        openWindow(false);
        Form1->move(asked);
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        QCOMPARE(QPoint(Form1->Left(), Form1->Top()), placed);
        // A window that does not fit in its place is moved, not made smaller.
        QCOMPARE(QSize(Form1->Width(), Form1->Height()), QSize(450, 380));
    }

    void screenReadersKnowPanesByCaption() {
        openWindow();
        // Turned on by hand, as no screen reader runs beside the tests, and turned off again at
        // the end.
        QAccessible::setActive(true);
        const QList<QPair<TMemo*, TLabel*>> panes = {{Form1->Memo1, Form1->Label1},
                                                     {Form1->Memo2, Form1->Label2},
                                                     {Form1->Memo3, Form1->Label3}};
        for (const auto& [memo, label] : panes) {
            QAccessibleInterface* pane = QAccessible::queryAccessibleInterface(memo);
            QVERIFY(pane);
            QCOMPARE(pane->role(), QAccessible::EditableText);
            // The pane has no name of its own to show, so the label above it must serve as its
            // accessible name.
            QCOMPARE(pane->text(QAccessible::Name), label->Caption());
        }
        QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(Form1->StatusBar1);
        QVERIFY(bar);
        // Each status panel is a child of its own, so a reader can go through the six texts one by
        // one.
        QCOMPARE(bar->childCount(), 6);
        QCOMPARE(bar->child(0)->text(QAccessible::Name), QStringLiteral("Строк:"));
        QCOMPARE(bar->child(2)->text(QAccessible::Name), QStringLiteral("(оригинал)"));
        QAccessible::setActive(false);
    }

    void fileDialogsNameTheTypeAlone_data() {
        QTest::addColumn<int>("command");
        QTest::newRow("open") << int(Open);
        QTest::newRow("save") << int(Save);
    }

    void fileDialogsNameTheTypeAlone() {
        QFETCH(int, command);
        openWindow();
        // The real dialog: its type list is read, then it is cancelled.
        QStringList types;
        QList<bool> busy;
        QTimer poll;
        // The dialog blocks the trigger below, so it has to be read and closed from a timer that
        // runs in the dialog's own event loop.
        connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // The timer also ticks before the dialog is up and after it has closed. Nothing is
            // recorded then.
            if (!dialog || !dialog->isVisible()) return;
            // The name of the type list inside Qt's own file dialog. A text in its place makes a
            // missing list show up in the comparison.
            auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            types << (combo ? combo->currentText() : QStringLiteral("<no list>"));
            const QCursor* cursor = QApplication::overrideCursor();
            busy << (cursor && cursor->shape() == Qt::WaitCursor);
            dialog->reject();
        });
        poll.start(20);
        (command == Open ? Form1->N3 : Form1->N4)->action()->trigger();
        poll.stop();
        // One entry per dialog: saving opens two even when the first is cancelled. The type is
        // named without its file pattern.
        const QStringList expected(command == Open ? 1 : 2, QStringLiteral("Текстовые файлы"));
        QCOMPARE(types, expected);
        QVERIFY(!busy.contains(true));
        // The commands must take away each cursor they set, after a cancelled dialog as well.
        QVERIFY(!QApplication::overrideCursor());
    }

    void busyCursorWhileCommandRuns() {
        openWindow();
        TemporaryFolder dir;
        const QString list = dir.filePath(QStringLiteral("list.txt"));
        {
            // The inner block closes the file, so the command reads it complete.
            QFile f(list);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("b\r\na\r\nb\r\n");
        }
        // The cursor as the commands leave the status bar's texts.
        QList<int> shapes;
        // Commands write to the status bar as they work, so each change is a moment at which the
        // busy cursor should be on.
        connect(Form1->StatusBar1, &TStatusBar::panelTextChanged, [&] {
            const QCursor* cursor = QApplication::overrideCursor();
            shapes << (cursor ? int(cursor->shape()) : -1);
        });
        auto allBusy = [&] {
            // An empty list would trivially count as all busy, so at least one change is required.
            return !shapes.isEmpty() && shapes.count(int(Qt::WaitCursor)) == shapes.size();
        };
        // The value -2 means that the dialog was not asked at all, which differs from -1, no
        // override cursor.
        int dialogCursor = -2;
        TFileDialog::setNextAnswer([&](const TFileDialog&) -> std::optional<QString> {
            const QCursor* cursor = QApplication::overrideCursor();
            dialogCursor = cursor ? int(cursor->shape()) : -1;
            return list;
        });
        Form1->N3->action()->trigger();
        QCOMPARE(Form1->Memo1->Lines->Count(), 3);
        QVERIFY(allBusy());
        // The dialog itself is shown with the ordinary cursor.
        QCOMPARE(dialogCursor, int(Qt::ArrowCursor));
        QVERIFY(!QApplication::overrideCursor());

        // Drops what the opening recorded, so the check below covers the filter alone.
        shapes.clear();
        Form1->N7->action()->trigger();
        QCOMPARE(Form1->Memo2->Lines->Count(), 2);
        QVERIFY(allBusy());
        QVERIFY(!QApplication::overrideCursor());

        // A failing command shows its error box without the busy cursor.
        QList<int> boxCursor;
        // Replaces the hook from init for the rest of this test, to read the cursor at the moment
        // the box comes up.
        TApplication::setMessageHook([&](const QString&, const QString&) {
            const QCursor* cursor = QApplication::overrideCursor();
            boxCursor << (cursor ? int(cursor->shape()) : -1);
        });
        const QString missing = dir.filePath(QStringLiteral("missing.txt"));
        TFileDialog::setNextAnswer([&](const TFileDialog&) { return std::optional(missing); });
        Form1->N3->action()->trigger();
        // Exactly one box, and no override cursor at that time. The busy cursor has to be gone
        // before the error is shown.
        QCOMPARE(boxCursor, QList<int>{-1});
        QVERIFY(!QApplication::overrideCursor());
    }

    void altAloneOpensMenu() {
        openWindow();
        Form1->Memo1->Lines->SetText("ab\r\n");
        QVERIFY(!Form1->menuBar()->activeAction());
        QMenuBar* bar = Form1->menuBar();
        const QImage before = bar->grab().toImage();
        QTest::keyPress(Form1->Memo1, Qt::Key_Alt, Qt::AltModifier);
        // By the time of the release Alt no longer counts as held, so this event carries no
        // modifier. A press and a release with no key in between open the menu.
        QTest::keyRelease(Form1->Memo1, Qt::Key_Alt, Qt::NoModifier);
        QTRY_VERIFY(Form1->menuBar()->activeAction());
        QCOMPARE(Form1->menuBar()->activeAction(), Form1->menuBar()->actions().value(0));
        // The item that has the keyboard is shown so; the other one is drawn as before.
        const QImage after = bar->grab().toImage();
        const qreal ratio = before.devicePixelRatio();
        const auto itemArea = [&](int index) {
            const QRect r = bar->actionGeometry(bar->actions().value(index));
            // The picture is in device pixels and the item's rectangle in logical ones, so the
            // rectangle is scaled by the same ratio.
            return QRect((r.topLeft() * ratio), r.size() * ratio);
        };
        QVERIFY(before.copy(itemArea(0)) != after.copy(itemArea(0)));
        // The neighbour is compared as well, so a redraw that changed the whole bar would not
        // pass.
        QCOMPARE(before.copy(itemArea(1)), after.copy(itemArea(1)));
        QTest::keyClick(Form1->menuBar(), Qt::Key_Escape);
        // Neither the Alt key nor the Escape may have changed the pane's text.
        QCOMPARE(Form1->Memo1->Lines->Text(), std::string("ab\r\n"));
    }

    // Every side of every pane has its border line, at whole and fractional scales alike: the
    // window drawn as a screen of that scale would show it.
    void paneBordersAtEveryScale_data() {
        QTest::addColumn<qreal>("ratio");
        for (const qreal ratio : {1.0, 1.25, 1.5, 1.75, 2.0}) QTest::addRow("%.2f", ratio) << ratio;
    }
    void paneBordersAtEveryScale() {
        QFETCH(qreal, ratio);
        openWindow();
        QPixmap picture(Form1->size() * ratio);
        // With the ratio set, the window still draws in logical pixels and fills the larger
        // picture, as on a screen of that scale.
        picture.setDevicePixelRatio(ratio);
        Form1->render(&picture);
        const QImage image = picture.toImage();
        // A border's grey among the screen pixels from one logical pixel outside the edge at
        // `at` to two inside, `step` pointing inside.
        const auto borderAt = [&](QPointF at, QPointF step) {
            // Half steps from -1 to 2 logical pixels: at ratio 2 each is one device pixel, so no
            // row is skipped, and at smaller ratios some pixels are merely read twice.
            for (int i = -2; i <= 4; ++i) {
                const QPoint p = ((at + step * (i / 2.0)) * ratio).toPoint();
                // A point one pixel outside a pane may lie outside the picture, so that is checked
                // before the pixel is read.
                if (image.rect().contains(p) && qRed(image.pixel(p)) < 208) return true;
            }
            return false;
        };
        const struct {
            const char* name;
            TMemo* pane;
        } panes[] = {{"source", Form1->Memo1}, {"result", Form1->Memo2}, {"report", Form1->Memo3}};
        for (const auto& p : panes) {
            // The picture shows the whole window, so the pane's place is mapped to it from the
            // client area. With QRectF the right and bottom are the true edges, without the
            // missing pixel of QRect.
            const QRectF r(p.pane->mapTo(Form1, QPoint(0, 0)), p.pane->size());
            // A third of the way along each side, clear of the scroll bars' arrows.
            const qreal x = r.left() + r.width() / 3, y = r.top() + r.height() / 3;
            const struct {
                const char* side;
                QPointF at, step;
            } sides[] = {{"top", {x, r.top()}, {0, 1}},
                         {"bottom", {x, r.bottom()}, {0, -1}},
                         {"left", {r.left(), y}, {1, 0}},
                         {"right", {r.right(), y}, {-1, 0}}};
            for (const auto& side : sides)
                QVERIFY2(borderAt(side.at, side.step),
                         qPrintable(QStringLiteral("%1 pane, %2 border near %3,%4")
                                        .arg(QLatin1String(p.name), QLatin1String(side.side))
                                        .arg(side.at.x() * ratio)
                                        .arg(side.at.y() * ratio)));
        }
    }

    void f10OpensFirstMenu() {
        openWindow();
        Form1->Memo1->Lines->SetText("ab\r\n");
        QMenu* first = Form1->menuBar()->actions().value(0)->menu();
        QVERIFY(!first->isVisible());
        QTest::keyClick(Form1->Memo1, Qt::Key_F10);
        // The menu may open through the event loop, so the test waits for it instead of checking
        // at once.
        QTRY_VERIFY(first->isVisible());
        QCOMPARE(Form1->menuBar()->activeAction(), Form1->menuBar()->actions().value(0));
        // The menu takes the keys: Escape closes it, and nothing reached the pane.
        QTest::keyClick(first, Qt::Key_Escape);
        QTRY_VERIFY(!first->isVisible());
        QCOMPARE(Form1->Memo1->Lines->Text(), std::string("ab\r\n"));
    }

    void tooSmallRunsLayoutNested() {
        openWindow();
        // What the manager is told: the smallest outer size less the frame.
        QCOMPARE(Form1->minimumSize() + (Form1->frameGeometry().size() - Form1->size()),
                 QSize(450, 380));
        std::vector<QSize> runs;
        // The real layout handler is kept, called from the wrapper, and put back at the end,
        // because the wrapper refers to a local list.
        const TNotifyEvent layout = Form1->OnResize;
        Form1->OnResize = [&](TObject* sender) {
            // The size is noted before the layout acts, so the outer run is listed ahead of the
            // runs that its own corrections cause.
            runs.push_back(QSize(Form1->Width(), Form1->Height()));
            layout(sender);
        };
        dragTo(QSize(300, 200));
        // The width is corrected first, which runs the layout at 450 by 200, and then the height,
        // which runs it at 450 by 380.
        const std::vector<QSize> expected = {{300, 200}, {450, 200}, {450, 380}};
        QCOMPARE(runs, expected);
        QCOMPARE(QSize(Form1->Width(), Form1->Height()), QSize(450, 380));
        // The innermost run has the final size. The outer runs finish after it and must not put
        // the panes back to places for a smaller window.
        QCOMPARE(Form1->Memo3->geometry(), QRect(226, 28, 208, 281));
        Form1->OnResize = layout;
    }

    void showCommand_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<Qt::WindowStates>("state");
        QTest::newRow("maximised") << 3 << Qt::WindowStates(Qt::WindowMaximized);
        QTest::newRow("minimised") << 7 << Qt::WindowStates(Qt::WindowMinimized);
        QTest::newRow("default") << 10 << Qt::WindowStates(Qt::WindowNoState);
    }

    void showCommand() {
        QFETCH(int, command);
        QFETCH(Qt::WindowStates, state);
        // With no other request from the start, the command is 10, the row that leaves the window
        // in its normal state.
        QCOMPARE(startupShowCommand(), 10);
        openWindow(false);
        applyShowCommand(*Form1, command);
        // A minimised window may not get exposed at all, so for that state a wait that runs out is
        // accepted.
        QVERIFY(QTest::qWaitForWindowExposed(Form1) || state == Qt::WindowMinimized);
        QCoreApplication::processEvents();
        QCOMPARE(Form1->windowState(), state);
        if (state == Qt::WindowNoState) {
            QCOMPARE(Form1->pos(), QPoint(227, 113));
            QCOMPARE(QSize(Form1->Width(), Form1->Height()), QSize(450, 380));
        }
        // Whatever the state, the layout follows the window's size.
        QCOMPARE(Form1->Memo1->Width(), (Form1->Width() - 34) / 2);
        QCOMPARE(Form1->Memo1->Height(), (Form1->Height() - 128) / 2);
        QCOMPARE(Form1->Memo3->Height(), Form1->Height() - 99);
    }

    void startupFailure() {
        // The flag is global, so it is cleared before the run it is meant to report on.
        formSetDuringConstruction = false;
        // The seam throws while the form is being built. It stays set until cleanup removes it.
        setConstructionSeam(recordAndFail);
        // runApplication makes its own application, so openWindow is not used here. The exception
        // must come back as exit code 1.
        QCOMPARE(runApplication(), 1);
        QVERIFY(formSetDuringConstruction);
        // After the failure both globals are empty again, so nothing is left pointing at a
        // half-built window.
        QVERIFY(!Form1);
        QVERIFY(!Application);
        QCOMPARE(m_boxes.size(), 1);
        // An error before the program runs has a fixed caption of its own, not the application's
        // title as for a failing command.
        QCOMPARE(m_boxes[0].first, QStringLiteral("Application Error"));
        QVERIFY2(m_boxes[0].second.contains(u"EInvalidOperation"), qPrintable(m_boxes[0].second));
        QVERIFY2(m_boxes[0].second.contains(u"boom"), qPrintable(m_boxes[0].second));
    }

    void exitKeyEndsProgramWithCodeZero() {
        // Alt+F4 is pressed once the loop runs; the guard ends a loop the key failed to end.
        QTimer::singleShot(0, [] {
            QVERIFY(QTest::qWaitForWindowActive(Form1));
            // Text that was not saved must not hold up the exit. The check for boxes at the end
            // shows that nothing was asked.
            Form1->Memo1->Lines->SetText("unsaved\r\n");
            QTest::keyClick(Form1->Memo1, Qt::Key_F4, Qt::AltModifier);
        });
        QTimer guard;
        guard.setSingleShot(true);
        // If the key does not end the loop, this ends it after ten seconds with 99, and the
        // comparison below fails instead of the test hanging.
        connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(10000);
        QCOMPARE(runApplication(), 0);
        // The window is gone when runApplication returns, so nothing is left over for cleanup to
        // destroy.
        QVERIFY(!Form1);
        QVERIFY(m_boxes.isEmpty());
    }
};

// Makes the QApplication that the widgets, the screen geometry and the event loops need. It lasts
// for the whole run, while the TApplication of each test comes and goes within it.
QTEST_MAIN(TestForm1)
#include "tst_form1.moc"
