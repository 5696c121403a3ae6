// SPDX-License-Identifier: GPL-3.0-or-later
#include "menu.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace {

constexpr TShortCut kShift = 0x2000, kCtrl = 0x4000, kAlt = 0x8000;

int qtKey(unsigned vk) {
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) return int(vk);
    if (vk >= 0x70 && vk <= 0x87) return Qt::Key_F1 + int(vk - 0x70);
    return 0;
}

QString keyName(unsigned vk) {
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) return QString(QChar(vk));
    if (vk >= 0x70 && vk <= 0x87) return QStringLiteral("F%1").arg(vk - 0x70 + 1);
    return {};
}

}  // namespace

QKeySequence shortCutToKeySequence(TShortCut shortCut) {
    const int key = qtKey(shortCut & 0xFF);
    if (!key) return {};
    int mods = 0;
    if (shortCut & kShift) mods |= Qt::SHIFT;
    if (shortCut & kCtrl) mods |= Qt::CTRL;
    if (shortCut & kAlt) mods |= Qt::ALT;
    return QKeySequence(key | mods);
}

QString shortCutToText(TShortCut shortCut) {
    const QString key = keyName(shortCut & 0xFF);
    if (key.isEmpty()) return {};
    QString text;
    if (shortCut & kShift) text += QLatin1String("Shift+");
    if (shortCut & kCtrl) text += QLatin1String("Ctrl+");
    if (shortCut & kAlt) text += QLatin1String("Alt+");
    return text + key;
}

TMenuItem::TMenuItem(const QString& caption, TShortCut shortCut, QAction* action, QMenu* menu)
    : m_caption(caption), m_shortCut(shortCut), m_action(action), m_menu(menu) {
    if (m_action && !m_menu && caption != QLatin1String("-")) {
        QObject::connect(m_action, &QAction::triggered, [this] { callEvent(OnClick, this); });
    }
}

TMenuItem* TMenuItem::add(const QString& caption, TShortCut shortCut) {
    QAction* action = nullptr;
    if (caption == QLatin1String("-")) {
        action = m_menu->addSeparator();
    } else {
        action = m_menu->addAction(caption);
        if (shortCut) {
            action->setShortcut(shortCutToKeySequence(shortCut));
            // The window's keys work whichever pane has the focus.
            action->setShortcutContext(Qt::WindowShortcut);
        }
    }
    m_items.push_back(std::make_unique<TMenuItem>(caption, shortCut, action, nullptr));
    return m_items.back().get();
}

TMenuItem* TMainMenu::add(const QString& caption) {
    QMenu* menu = m_bar->addMenu(caption);
    m_items.push_back(std::make_unique<TMenuItem>(caption, 0, menu->menuAction(), menu));
    return m_items.back().get();
}
