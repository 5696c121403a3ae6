// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include "app/choices.h"

// veltran --batch: de-duplicates each list without a window or a display, and saves its result
// and report under the names, in the encodings and through the same safe save as the window's
// Ctrl+O, F2, Ctrl+S. Prints a line per list done to standard output, and the window's message
// for a list that fails to standard error, and goes on with the next. Returns the exit code:
// 0 when every list was done, 1 otherwise.
int runBatch(const QStringList& lists, const QString& outputDir, const Choices& choices = {});
