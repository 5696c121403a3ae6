// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/program.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <optional>

#include "app/batch.h"
#include "app/command_line.h"
#include "app/form1.h"
#include "app/qt_translation.h"
#include "toolkit/application.h"
#include "core/system_memory.h"

namespace {

int endRun(const CommandLine& line) {
    const QByteArray text = line.output.toLocal8Bit();
    std::fputs(text.constData(), *line.exitCode == 0 ? stdout : stderr);
    return *line.exitCode;
}

}  // namespace

int runApplication(const QString& fileName, const Choices& choices) {
    TApplication application;
    try {
        Application->initialize();
        Application->SetTitle(QStringLiteral("Вельтран"));
        Application->createForm(Form1);
    } catch (const std::exception& error) {
        showStartupError(error);
        return 1;
    }
    Form1->setChoices(choices);
    if (!fileName.isEmpty()) Form1->openAfterShow(fileName);
    // The end-to-end test under a headless Wayland compositor, where no tool types keys.
    if (const QString keys = qEnvironmentVariable("VELTRAN_TEST_KEYS"); !keys.isEmpty())
        Form1->pressAfterShow(keys.split(QLatin1Char(' '), Qt::SkipEmptyParts));
    return Application->run(startupShowCommand());
}

int runProgram(int& argc, char** argv) {
    core::applyMemoryPolicy();
    // The desktop knows the program by this name and its .desktop file; no display name is
    // set, since Qt would append it to every window title.
    QApplication::setApplicationName(QStringLiteral("veltran"));
    QApplication::setApplicationVersion(QStringLiteral(VELTRAN_VERSION));
    const QStringList arguments = argumentsOf(argc, argv);
    const CommandLine line = readCommandLine(arguments);
    if (line.exitCode) return endRun(line);
    // No window, so no display and no application object.
    if (line.batch)
        return runBatch(line.lists,
                        line.outputDirGiven ? std::optional<QString>(line.outputDir) : std::nullopt,
                        line.choices);

    // In a Wayland session with XWayland at hand the window runs on X: there it is placed
    // where it was stored and its frame is the desktop's own, where Wayland lets no program
    // place its windows. -platform and QT_QPA_PLATFORM still choose.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY") &&
        !arguments.contains(QStringLiteral("-platform")) &&
        !arguments.contains(QStringLiteral("--platform")))
        qputenv("QT_QPA_PLATFORM", "xcb");
    std::optional<PlatformStartCheck> platformCheck(std::in_place);
    QApplication app(argc, argv);
    platformCheck.reset();
    QApplication::setDesktopFileName(QStringLiteral("veltran"));
    QIcon icon(QStringLiteral(":/icons/veltran-16.png"));
    icon.addFile(QStringLiteral(":/icons/veltran-32.png"));
    icon.addFile(QStringLiteral(":/icons/veltran-48.png"));
    QApplication::setWindowIcon(icon);
    const std::unique_ptr<QTranslator> qtTexts = installQtTranslation();
    return runApplication(line.fileName, line.choices);
}
