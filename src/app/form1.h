// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "app/choices.h"
#include "app/choices_menu.h"
#include "app/find_bar.h"
#include "app/go_to_line.h"
#include "app/pane_zoom.h"

#include "toolkit/controls.h"
#include "toolkit/dialogs.h"
#include "toolkit/form.h"
#include "toolkit/memo.h"
#include "toolkit/menu.h"
#include "toolkit/status_bar.h"

// The main window: three panes, their labels, the status bar, the menu and two file dialogs.
//
// member       role                          caption, key
// Memo1        source pane                   Label1 "Источник (возможны повторения):"
// Memo2        result pane                   Label2 "Результат (уникальные значения):"
// Memo3        report pane                   Label3 "Информация по наличию дубликатов:"
// N1           menu                          "Файл"
// N3           open a list, N3Click          "Открыть", Ctrl+O
// N4           save result and report, N4Click
//                                            "Сохранить результаты", Ctrl+S
// N6           separator                     "-"
// N5           quit, N5Click                 "Выход", Alt+F4
// N2           menu                          "Задачи"
// N7           filter, N7Click               "Запуск фильтрации", F2
// N8           count commas, N8Click         "Подсчёт запятых", F4
// N9           menu of the choices           "Параметры" (choices_menu.h)
// StatusBar1   status bar, its panels in the order of PanelRole (panel_roles.h)
class TForm1 : public TForm {
    Q_OBJECT
public:
    explicit TForm1(QWidget* owner);
    ~TForm1() override;

    TMemo* Memo1;
    TOpenDialog* OpenDialog1;
    TMemo* Memo2;
    TMemo* Memo3;
    TLabel* Label1;
    TLabel* Label2;
    TLabel* Label3;
    TSaveDialog* SaveDialog1;
    TMainMenu* MainMenu1;
    TMenuItem* N1;
    TMenuItem* N2;
    TMenuItem* N3;
    TMenuItem* N4;
    TMenuItem* N5;
    TMenuItem* N6;
    TMenuItem* N7;
    TMenuItem* N8;
    TMenuItem* N9;
    TStatusBar* StatusBar1;

    void FormResize(TObject* Sender);
    void N5Click(TObject* Sender);
    void N7Click(TObject* Sender);
    void N3Click(TObject* Sender);
    void N4Click(TObject* Sender);
    void N8Click(TObject* Sender);
    void Memo1Click(TObject* Sender);
    void Memo2Click(TObject* Sender);
    void formDropFile(TObject* Sender, const QString& fileName);

    // The choices F2 and Ctrl+S follow; the menu "Параметры" shows and changes them.
    const Choices& choices() const { return m_choices; }
    void setChoices(const Choices& choices);

    // Opens the file, as a confirmed open dialog would, right after the window is first shown
    // (a name from the command line).
    void openAfterShow(const QString& fileName);
    // Test hook: the keys pressed, in order, once the window is shown (and the list opened),
    // one from each turn of the event loop: a key a command or a shortcut of the focused bar
    // carries works it (once no command runs), any other key ("a", "Return", "Escape",
    // "Ctrl+A") goes as a key event to the shown dialog or the window, so keys pressed during
    // a long command are held as typed ones are. The save dialogs take the names they propose.
    // For a display no tool can type into, such as a headless Wayland compositor.
    void pressAfterShow(const QStringList& keys);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void openNamedFile(const QString& fileName);
    void pressKeys();
    void pressNextKey();
    // After a list is loaded into the source pane: the caption names its file, and the
    // line-count, comma and pane-tag panels are set for it.
    void showSourceFile();
    // The caption, marked with the choices that differ from the defaults.
    void showCaption();

    Choices m_choices;
    ChoicesMenu* m_choicesMenu = nullptr;
    PaneZoom* m_zoom = nullptr;
    GoToLine* m_goToLine = nullptr;
    FindBar* m_findBar = nullptr;
    QString m_caption;
    bool m_shownOnce = false;
    QString m_openAfterShow;
    QStringList m_keysAfterShow;
    int m_keysLoopLevel = 0;
    // Not Qt children of the window: owned here, so a construction that fails half-way frees
    // them too.
    std::unique_ptr<TOpenDialog> m_openDialog;
    std::unique_ptr<TSaveDialog> m_saveDialog;
    std::unique_ptr<TMainMenu> m_mainMenu;
};

extern TForm1* Form1;

// Hook for tests: runs at the end of the window's construction, and may throw.
using ConstructionSeam = void (*)();
void setConstructionSeam(ConstructionSeam seam);
