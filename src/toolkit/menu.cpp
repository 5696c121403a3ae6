// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/menu.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>
#include <QShortcut>

namespace {

// Upper-case letters and digits pass through because Qt numbers those keys by the same ASCII
// codes. Function keys are shifted onto Qt's consecutive range: 0x73 is 3 past key::f1 and gives
// Qt::Key_F1 + 3, which is F4. A result of 0 means no key.
int qtKey(unsigned vk) {
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) return int(vk);
    if (vk >= key::f1 && vk < key::f1 + 24) return Qt::Key_F1 + int(vk - key::f1);
    return 0;
}

// Takes the same ranges as qtKey, so a key that works also has a text; a range added to one must
// be added to the other.
QString keyName(unsigned vk) {
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) return QString(QChar(vk));
    if (vk >= key::f1 && vk < key::f1 + 24) return QStringLiteral("F%1").arg(vk - key::f1 + 1);
    return {};
}

}  // namespace

QKeySequence shortCutToKeySequence(TShortCut shortCut) {
    // The modifier bits all lie above the low byte. 0x404F splits into key 0x4F, the letter O, and
    // the Ctrl bit 0x4000.
    const int key = qtKey(shortCut & 0xFF);
    if (!key) return {};
    int mods = 0;
    if (shortCut & key::shift) mods |= Qt::SHIFT;
    if (shortCut & key::ctrl) mods |= Qt::CTRL;
    if (shortCut & key::alt) mods |= Qt::ALT;
    return QKeySequence(key | mods);
}

QString shortCutToText(TShortCut shortCut) {
    const QString key = keyName(shortCut & 0xFF);
    if (key.isEmpty()) return {};
    QString text;
    if (shortCut & key::shift) text += QLatin1String("Shift+");
    if (shortCut & key::ctrl) text += QLatin1String("Ctrl+");
    if (shortCut & key::alt) text += QLatin1String("Alt+");
    return text + key;
}

TMenuItem::TMenuItem(const QString& caption, TShortCut shortCut, QAction* action, QMenu* menu)
    : m_caption(caption), m_shortCut(shortCut), m_action(action), m_menu(menu) {
    // A menu of the bar and a separator have nothing to run, so only command items are connected.
    // The lambda keeps this pointer, so the item must stay at its address while its action can
    // fire.
    if (m_action && !m_menu && caption != QLatin1String("-")) {
        QObject::connect(m_action, &QAction::triggered, [this] { callEvent(OnClick, this); });
    }
}

// Works only on an item that has a menu, as those from TMainMenu::add do; the items made here get
// none.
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
    // The vector holds pointers, so its growth moves no item and the address returned stays good
    // as long as this item lives.
    m_items.push_back(std::make_unique<TMenuItem>(caption, shortCut, action, nullptr));
    return m_items.back().get();
}

namespace {

// Styles such as Fusion draw a menu bar item highlighted only while its menu is open: after
// Alt alone nothing showed which item had the keyboard. The bar has the focus in that mode.
class KeyboardItemStyle : public QProxyStyle {
public:
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (element == CE_MenuBarItem && item && (item->state & State_Selected) && widget &&
            widget->hasFocus()) {
            // The option passed in is const, so the sunken state of an open menu's item is set on
            // a copy.
            QStyleOptionMenuItem shown(*item);
            shown.state |= State_Sunken;
            QProxyStyle::drawControl(element, &shown, painter, widget);
            return;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

}  // namespace

TMainMenu::TMainMenu(QMenuBar* bar) : m_bar(bar) {
    auto* style = new KeyboardItemStyle;
    // QWidget::setStyle takes no ownership; as a child of the bar the style is deleted with it.
    style->setParent(bar);
    bar->setStyle(style);
    auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), bar);
    f10->setContext(Qt::WindowShortcut);
    QObject::connect(f10, &QShortcut::activated, bar, [bar] {
        // setActiveAction on a menu bar also opens the menu of that action.
        if (!bar->actions().isEmpty()) bar->setActiveAction(bar->actions().first());
    });
}

TMenuItem* TMainMenu::add(const QString& caption) {
    QMenu* menu = m_bar->addMenu(caption);
    m_items.push_back(std::make_unique<TMenuItem>(caption, 0, menu->menuAction(), menu));
    return m_items.back().get();
}
