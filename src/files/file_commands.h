// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class TMemo;
class TOpenDialog;
class TSaveDialog;

namespace files {

// The part of a file name after its last folder separator ('/' on this platform).
QString bareFileName(const QString& name);
// The folder part: everything up to and including the last separator.
QString folderOf(const QString& name);

// Lets the user pick a file and loads its bytes into the source pane. False when the user
// picked nothing; a file that cannot be read raises and leaves the pane as it was.
bool openSourceFile(TOpenDialog& dialog, TMemo& source);
// The same after the dialog: loads the file that the dialog's FileName names, as a confirmed
// dialog does. The other ways in (command line, a dropped file) set the name and come here.
void loadSourceFile(const TOpenDialog& dialog, TMemo& source);

// Saves the result and the report pane, each through its own run of the save dialog, in the
// source file's folder under names derived from the source file's name.
void saveResults(TSaveDialog& dialog, const TOpenDialog& source, TMemo& result, TMemo& report);

}  // namespace files
