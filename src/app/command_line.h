// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// veltran [options] [FILE...]: what the command line asks of a run.
struct CommandLine {
    // The first name given, as given; empty when there is none. Further names are ignored.
    QString fileName;
    // Set when the run ends here: 0 after help or version, 2 after a bad option.
    std::optional<int> exitCode;
    // What to print before ending: to standard output after help and version, else to
    // standard error.
    QString output;
};

// Reads the arguments, the program's name first. Help and version need no display, so they
// are answered before the application object exists; an unknown option may then still be
// one of Qt's own (-platform, -style ...), and is judged only once `qtOptionsTaken`, when
// the application object has taken those out of the arguments.
CommandLine readCommandLine(const QStringList& arguments, bool qtOptionsTaken);

// The arguments as the program got them, each read as file names are (see file_name.h): a name
// in any bytes comes back as those bytes.
QStringList argumentsOf(int argc, char** argv);
