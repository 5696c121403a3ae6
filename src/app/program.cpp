// SPDX-License-Identifier: GPL-3.0-or-later
#include "program.h"

#include <QApplication>
#include <QIcon>

#include <optional>

#include "application.h"
#include "form1.h"

int runApplication() {
    TApplication application;
    try {
        Application->Initialize();
        Application->SetTitle(QStringLiteral("Вельтран"));
        Application->CreateForm(Form1);
    } catch (const std::exception& error) {
        showStartupError(error);
        return 1;
    }
    return Application->Run(startupShowCommand());
}

int runProgram(int& argc, char** argv) {
    std::optional<PlatformStartCheck> platformCheck(std::in_place);
    QApplication app(argc, argv);
    platformCheck.reset();
    // The desktop knows the program by this name and its .desktop file; no display name is
    // set, since Qt would append it to every window title.
    QApplication::setApplicationName(QStringLiteral("veltran"));
    QApplication::setDesktopFileName(QStringLiteral("veltran"));
    QIcon icon(QStringLiteral(":/icons/veltran-16.png"));
    icon.addFile(QStringLiteral(":/icons/veltran-32.png"));
    QApplication::setWindowIcon(icon);
    return runApplication();
}
