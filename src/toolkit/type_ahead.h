// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>

class QWidget;

// Keys typed ahead of a dialog reach that dialog, in the order typed. Qt drops every key meant
// for a window a dialog blocks, and gives the keys typed just after the key that closes a
// dialog to that closed dialog; a person who types a name, Return and the next name without
// waiting would lose them. Keys read before a dialog shows are held and given to it once it is
// shown; keys that reach a closed dialog are held for the next one, or for the main window when
// none follows. On X, keys the server still sends to a blocked window until the dialog has the
// focus are held as well, and sent again once it has.
class TypeAhead {
public:
    // `mainWindow` takes the keys that no dialog follows.
    explicit TypeAhead(std::function<QWidget*()> mainWindow);
    ~TypeAhead();
    TypeAhead(const TypeAhead&) = delete;
    TypeAhead& operator=(const TypeAhead&) = delete;

    // Around the run of a modal dialog, from before it is made until it has closed and the
    // window under it is drawn again.
    class DialogRun {
    public:
        DialogRun();
        ~DialogRun();
        DialogRun(const DialogRun&) = delete;
        DialogRun& operator=(const DialogRun&) = delete;
    };

private:
    class Keys;
    std::unique_ptr<Keys> m_keys;
};
