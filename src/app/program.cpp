// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/program.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <optional>

#include "app/command_line.h"
#include "app/form1.h"
#include "toolkit/application.h"

namespace {

int endRun(const CommandLine& line) {
    const QByteArray text = line.output.toLocal8Bit();
    std::fputs(text.constData(), *line.exitCode == 0 ? stdout : stderr);
    return *line.exitCode;
}

}  // namespace

int runApplication(const QString& fileName) {
    TApplication application;
    try {
        Application->initialize();
        Application->SetTitle(QStringLiteral("Вельтран"));
        Application->createForm(Form1);
    } catch (const std::exception& error) {
        showStartupError(error);
        return 1;
    }
    if (!fileName.isEmpty()) Form1->openAfterShow(fileName);
    return Application->run(startupShowCommand());
}

int runProgram(int& argc, char** argv) {
    // The desktop knows the program by this name and its .desktop file; no display name is
    // set, since Qt would append it to every window title.
    QApplication::setApplicationName(QStringLiteral("veltran"));
    QApplication::setApplicationVersion(QStringLiteral(VELTRAN_VERSION));
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine line = readCommandLine(arguments);
    if (line.exitCode) return endRun(line);

    std::optional<PlatformStartCheck> platformCheck(std::in_place);
    QApplication app(argc, argv);
    platformCheck.reset();
    QApplication::setDesktopFileName(QStringLiteral("veltran"));
    QIcon icon(QStringLiteral(":/icons/veltran-16.png"));
    icon.addFile(QStringLiteral(":/icons/veltran-32.png"));
    icon.addFile(QStringLiteral(":/icons/veltran-48.png"));
    QApplication::setWindowIcon(icon);
    return runApplication(line.fileName);
}
