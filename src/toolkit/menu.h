// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QKeySequence>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

#include "toolkit/component.h"

class QAction;
class QMenu;
class QMenuBar;

// A key combination as one 16-bit number: the virtual key code in the low byte, 0x2000 Shift,
// 0x4000 Ctrl, 0x8000 Alt.
using TShortCut = uint16_t;
// The modifier bits and the function keys, so a binding reads `key::ctrl | 'O'`.
namespace key {
inline constexpr TShortCut shift = 0x2000, ctrl = 0x4000, alt = 0x8000;
inline constexpr TShortCut f1 = 0x70, f2 = 0x71, f4 = 0x73;
}  // namespace key
QKeySequence shortCutToKeySequence(TShortCut shortCut);
// "Shift+", "Ctrl+", "Alt+" in that order, then the key's name ("O", "F4").
QString shortCutToText(TShortCut shortCut);

// A menu of the menu bar, or a command item in one; the caption "-" makes a separator.
class TMenuItem : public TObject {
public:
    TMenuItem(const QString& caption, TShortCut shortCut, QAction* action, QMenu* menu);

    QString Caption() const { return m_caption; }
    TShortCut ShortCut() const { return m_shortCut; }
    TNotifyEvent OnClick;

    TMenuItem* add(const QString& caption, TShortCut shortCut = 0);
    int Count() const { return int(m_items.size()); }
    TMenuItem* items(int index) const { return m_items.at(size_t(index)).get(); }
    QAction* action() const { return m_action; }

private:
    QString m_caption;
    TShortCut m_shortCut;
    QAction* m_action;
    QMenu* m_menu;
    std::vector<std::unique_ptr<TMenuItem>> m_items;
};

// The window's menu bar. F10 opens its first menu, as in the desktop's other programs.
class TMainMenu : public TObject {
public:
    explicit TMainMenu(QMenuBar* bar);

    TMenuItem* add(const QString& caption);
    int Count() const { return int(m_items.size()); }
    TMenuItem* items(int index) const { return m_items.at(size_t(index)).get(); }
    QMenuBar* menuBar() const { return m_bar; }

private:
    QMenuBar* m_bar;
    std::vector<std::unique_ptr<TMenuItem>> m_items;
};
