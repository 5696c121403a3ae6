// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <new>

#include "toolkit/component.h"

class TForm;
class TypeAhead;

// Text of the default error display: a full stop is added when the message's last character,
// taken as a code-page byte, comes after '.' (0x2E).
QString errorDisplayText(const QString& message);

// The program's application object, beside the QApplication that main() or a test creates.
class TApplication : public TObject {
public:
    TApplication();
    ~TApplication() override;

    QString Title() const { return m_title; }
    void SetTitle(const QString& title) { m_title = title; }

    void initialize() {}

    // Stores the new form in `ref` before constructing it, so code that runs during the
    // construction already finds it; on failure `ref` is empty again.
    template <class T>
    void createForm(T*& ref) {
        void* memory = ::operator new(sizeof(T));
        ref = static_cast<T*>(memory);
        T* form = nullptr;
        try {
            form = new (memory) T(nullptr);
        } catch (...) {
            ref = nullptr;
            ::operator delete(memory);
            throw;
        }
        formCreated(form, [&ref] { ref = nullptr; });
    }

    // Shows the main form as the show command asks and runs the message loop until the main
    // form closes; returns the exit code.
    int run(int showCommand);

    // The default error display.
    void showException(const std::exception& error);
    void showMessageText(const QString& text);

    // Tests see error boxes here instead of on the screen.
    using MessageHook = std::function<void(const QString& caption, const QString& text)>;
    static void setMessageHook(MessageHook hook);

private:
    void formCreated(TForm* form, std::function<void()> clearRef);

    QString m_title;
    TForm* m_mainForm = nullptr;
    // Empties the reference that createForm filled, when the main form is deleted.
    std::function<void()> m_clearMainFormRef;
    std::unique_ptr<TypeAhead> m_typeAhead;
};

extern TApplication* Application;

// Show commands given to a process at start; Linux gives none, which means show default.
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_SHOWDEFAULT = 10;
int startupShowCommand();
void applyShowCommand(TForm& form, int showCommand);

// The busy cursor over every window of the program while a long command runs.
class BusyCursor {
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// Held while the QApplication is made: a platform that cannot start (no display to reach, no
// such plugin) ends the process with Qt's own reasons on stderr and exit code 1, a start-up
// failure, instead of Qt's abort. The platform's messages meanwhile are held back and passed
// on afterwards.
class PlatformStartCheck {
public:
    PlatformStartCheck();
    ~PlatformStartCheck();
    PlatformStartCheck(const PlatformStartCheck&) = delete;
    PlatformStartCheck& operator=(const PlatformStartCheck&) = delete;
};

// The run-time's own box for a failure before the message loop: task-modal, captioned
// "Application Error", with the error's kind and message.
void showStartupError(const std::exception& error);
