// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>

#include "app/choices.h"

// veltran --batch: de-duplicates each list without a window or a display, and saves its result
// and report under the names, in the encodings and through the same safe save as the window's
// Ctrl+O, F2, Ctrl+S. Prints a line per list done to standard output, and the window's message
// for a list that fails to standard error, and goes on with the next; names in the printed line
// have tab, line feed and backslash escaped (\t, \n, \\). A list whose result or report would
// replace a list of the run or a file the run already wrote fails, and nothing of it is saved.
// An output folder that is not there (or named empty) fails the run before any list is read.
// Returns the exit code: 0 when every list was done, 1 otherwise.
int runBatch(const QStringList& lists, const std::optional<QString>& outputDir,
             const Choices& choices = {});

namespace batchTesting {
// Lists read whole, as the window reads them, instead of in runs of lines.
void setReadWhole(bool whole);
// Runs of about this many bytes of the file (files::kStreamBlockBytes unless set).
void setBlockBytes(size_t bytes);
}  // namespace batchTesting
