// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/pane_text.h"
#include "core/save_choices.h"

class TOpenDialog;
class TSaveDialog;

namespace files {

// The part of a file name after its last folder separator ('/' on this platform).
QString bareFileName(const QString& name);
// The folder part: everything up to and including the last separator.
QString folderOf(const QString& name);

// Loads a file's text into the pane, in the encoding its bytes tell, without its byte-order
// mark. A file that cannot be read raises and leaves the pane as it was.
// `between`, when given, is called between pieces of the file and may throw to end the load.
void loadTextFile(const QString& name, core::PaneText& pane,
                  const std::function<void()>& between = {});
// Writes the pane's whole text as its file holds it: in the pane's encoding, after the
// byte-order mark when the pane's list had one, through the safe save of writeTextFile; a new
// file gets `newMode` less the umask.
void savePane(const QString& name, const core::PaneText& pane, unsigned newMode = 0666);
// The same in the chosen encoding and line breaks. When Windows-1251 is chosen and the text
// holds a character it lacks, raises "Cannot save %s in Windows-1251: line %d holds U+%04X,
// which it lacks" and writes nothing.
void savePane(const QString& name, const core::PaneText& pane, const core::SaveChoices& choices,
              unsigned newMode = 0666);

// Gives line `index` (counted from 0, asked for in order, and from 0 again when a save starts
// over) in UTF-8 without its break; false past the last one.
using LineSource = std::function<bool(uint64_t index, std::string_view& line)>;
// Saves the lines as savePane(name, pane, choices) saves a UTF-8 pane of a list in `list` that
// holds each of them followed by CR LF, without ever holding that text whole; the same
// failures, and nothing written when Windows-1251 lacks a character.
void saveLines(const QString& name, core::FileEncoding list, const core::SaveChoices& choices,
               const LineSource& lines, unsigned newMode = 0666);

// The names the result and the report of a list are proposed under, beside it.
QString resultName(const QString& bareSourceName);
QString reportName(const QString& bareSourceName);

// Lets the user pick a file and loads its bytes into the source pane. False when the user
// picked nothing; a file that cannot be read raises and leaves the pane as it was.
bool openSourceFile(TOpenDialog& dialog, core::PaneText& source);
// The same after the dialog: loads the file that the dialog's FileName names, as a confirmed
// dialog does. The other ways in (command line, a dropped file) set the name and come here.
void loadSourceFile(const TOpenDialog& dialog, core::PaneText& source,
                    const std::function<void()>& between = {});

// Saves the result and the report pane, each through its own run of the save dialog, in the
// source file's folder under names derived from the source file's name; new files give no
// one more than the source file does.
void saveResults(TSaveDialog& dialog, const TOpenDialog& source, const core::PaneText& result,
                 const core::PaneText& report, const core::SaveChoices& choices = {});

}  // namespace files
