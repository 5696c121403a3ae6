// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

#include "app/choices.h"

class QAction;
class QActionGroup;
class QMenu;

// The menu "Параметры": every choice as a check item or a group of radio items. It changes
// the choices it is given and says so; show() sets its marks from them.
class ChoicesMenu : public QObject {
public:
    ChoicesMenu(QMenu* menu, Choices& choices, std::function<void()> changed);
    void show();

private:
    struct Radio {
        QActionGroup* group;
        std::function<int()> get;
        std::function<void(int)> set;
    };
    void check(QMenu* menu, const QString& caption, const char* name, bool* value);
    void radio(QMenu* menu, const std::vector<std::pair<QString, int>>& items, const char* name,
               std::function<int()> get, std::function<void(int)> set);

    Choices& m_choices;
    std::function<void()> m_changed;
    std::vector<std::pair<QAction*, bool*>> m_checks;
    std::vector<Radio> m_radios;
    QAction* m_otherField = nullptr;
};

// A short summary of the choices that differ from the defaults, for the caption; empty when
// none does.
QString choicesSummary(const Choices& choices);
