// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include "app/choices.h"

// The program body: command line, application object, title, main window, message loop.
// Returns the exit code: 0 after a normal close, 1 after a failure before the loop starts,
// 0 or 2 when the command line ends the run (help or version; a bad option).
int runProgram(int& argc, char** argv);

// The same with an application object that already exists (tests create their own); a file
// name is opened once the window is shown.
int runApplication(const QString& fileName = {}, const Choices& choices = {});
