// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "app/choices.h"

// veltran [options] [FILE...], or veltran --batch [--output-dir DIR] LIST...: what the command
// line asks of a run.
struct CommandLine {
    // The first name given, as given; empty when there is none. Further names are ignored.
    QString fileName;
    // --batch: every list given, as given, to be de-duplicated without a window; the two files
    // of each go into `outputDir` when one is given.
    bool batch = false;
    QStringList lists;
    QString outputDir;
    // Whether --output-dir was given at all: given empty, it names no folder.
    bool outputDirGiven = false;
    // What counts as the same line, what the result holds, how the files are saved: for the
    // window and the batch alike.
    Choices choices;
    // Set when the run ends here: 0 after help or version, 2 after a bad option.
    std::optional<int> exitCode;
    // What to print before ending: to standard output after help and version, else to
    // standard error.
    QString output;
};

// Reads the arguments, the program's name first, before the application object exists: help,
// version and a bad option need no display, and a batch run makes no application object. Qt's
// own options (-platform, -style ...) are known by name, so that they and their values are
// neither files nor unknown options.
CommandLine readCommandLine(const QStringList& arguments);

// The arguments as the program got them, each read as file names are (see file_name.h): a name
// in any bytes comes back as those bytes.
QStringList argumentsOf(int argc, char** argv);
