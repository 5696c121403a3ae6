// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The program body: application object, title, main window, message loop. Returns the exit
// code: 0 after a normal close, 1 after a failure before the loop starts.
int runProgram(int& argc, char** argv);

// The same with an application object that already exists (tests create their own).
int runApplication();
