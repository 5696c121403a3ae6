// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/application.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "toolkit/form.h"
#include "toolkit/type_ahead.h"
#include "core/code_page.h"
#include "core/errors.h"

TApplication* Application = nullptr;

namespace {

TApplication::MessageHook& hookStorage() {
    static TApplication::MessageHook hook;
    return hook;
}

void showBox(const QString& caption, const QString& text, QWidget* parent) {
    if (const auto& hook = hookStorage()) {
        hook(caption, text);
        return;
    }
    const QPointer<QWidget> back = parent;
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    // Without a window manager the focus would fall back to the root window.
    if (back) {
        back->activateWindow();
        back->raise();
    }
}

}  // namespace

QString errorDisplayText(const QString& message) {
    if (message.isEmpty()) return message;
    const char32_t last = message.toStdU32String().back();
    const int byte = core::cp1251::fromUnicode(last);
    // A character the code page lacks would be shown as '?', which takes a full stop.
    const unsigned char code = byte < 0 ? '?' : static_cast<unsigned char>(byte);
    return code > 0x2E ? message + QLatin1Char('.') : message;
}

TApplication::TApplication() {
    Application = this;
    setErrorDisplay([this](const std::exception& error) { showException(error); });
}

TApplication::~TApplication() {
    if (m_mainForm) {
        delete m_mainForm;
        if (m_clearMainFormRef) m_clearMainFormRef();
    }
    if (Application == this) {
        Application = nullptr;
        setErrorDisplay(nullptr);
    }
}

void TApplication::setMessageHook(MessageHook hook) {
    hookStorage() = std::move(hook);
}

void TApplication::formCreated(TForm* form, std::function<void()> clearRef) {
    if (!m_mainForm) {
        m_mainForm = form;
        m_clearMainFormRef = std::move(clearRef);
    }
    form->createHandle();
}

int TApplication::run(int showCommand) {
    if (!m_mainForm) return 0;
    applyShowCommand(*m_mainForm, showCommand);
    m_typeAhead = std::make_unique<TypeAhead>([this]() -> QWidget* { return m_mainForm; });
    QApplication::setQuitOnLastWindowClosed(true);
    QApplication::exec();
    return 0;
}

void TApplication::showException(const std::exception& error) {
    // A grab left by the failing handler would keep the box from getting the mouse.
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
    showMessageText(errorDisplayText(QString::fromUtf8(error.what())));
}

void TApplication::showMessageText(const QString& text) {
    // The main window when none is active, as on a bare X server before anything was clicked.
    QWidget* parent = QApplication::activeWindow();
    showBox(m_title, text, parent ? parent : m_mainForm);
}

int startupShowCommand() {
    return SW_SHOWDEFAULT;
}

void applyShowCommand(TForm& form, int showCommand) {
    if (showCommand == SW_SHOWMINNOACTIVE) {
        form.showMinimized();
        return;
    }
    if (showCommand == SW_SHOWMAXIMIZED)
        form.showMaximized();
    else
        form.show();
    // Without a window manager nobody else activates the window, and Qt's shortcuts fire only
    // in the active one. Qt defers the request until the window is mapped.
    form.activateWindow();
    form.raise();
}

BusyCursor::BusyCursor() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyCursor::~BusyCursor() {
    QApplication::restoreOverrideCursor();
}

namespace {

struct HeldMessage {
    QtMsgType type;
    const char* file;
    int line;
    const char* function;
    const char* category;
    QString text;
};

std::vector<HeldMessage>& heldMessages() {
    static std::vector<HeldMessage> held;
    return held;
}

QtMessageHandler previousHandler = nullptr;

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        heldMessages().push_back(
            {type, context.file, context.line, context.function, context.category, text});
        return;
    }
    // Qt's reason comes in the messages before the fatal one (the display it could not
    // reach, the plugin it could not find or load); the fatal one lists the platforms.
    for (const HeldMessage& m : heldMessages())
        if (m.type != QtDebugMsg)
            std::fprintf(stderr, "%s: %s\n", program_invocation_short_name,
                         m.text.toLocal8Bit().constData());
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name,
                 text.trimmed().toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

PlatformStartCheck::PlatformStartCheck() {
    heldMessages().clear();
    previousHandler = qInstallMessageHandler(holdMessage);
}

PlatformStartCheck::~PlatformStartCheck() {
    qInstallMessageHandler(previousHandler);
    for (const HeldMessage& m : std::exchange(heldMessages(), {}))
        qt_message_output(m.type, QMessageLogContext(m.file, m.line, m.function, m.category),
                          m.text);
}

void showStartupError(const std::exception& error) {
    const auto* known = dynamic_cast<const core::Exception*>(&error);
    const QString kind = QString::fromLatin1(known ? known->className() : "Exception");
    const QString text =
        QStringLiteral("Exception %1.\n\n%2").arg(kind, QString::fromUtf8(error.what()));
    showBox(QStringLiteral("Application Error"), text, nullptr);
}
