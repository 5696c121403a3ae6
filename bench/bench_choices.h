// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

#include "app/command_line.h"

namespace bench {

// The choices of `--choices "--ignore-case --trim"`, read as the program reads its command line;
// nothing, after printing the program's usage, when they are not understood.
inline std::optional<Choices> choicesFromArgument(const char* text) {
    const CommandLine line =
        readCommandLine(QStringList{QStringLiteral("veltran")} +
                        QString::fromLocal8Bit(text).split(u' ', Qt::SkipEmptyParts));
    if (line.exitCode) {
        std::fputs(line.output.toLocal8Bit().constData(), stderr);
        return std::nullopt;
    }
    return line.choices;
}

}  // namespace bench
