// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>
#include <string>
#include <string_view>

namespace files {

// Reads a whole file as raw bytes in one request, under a shared advisory lock: others may
// read it meanwhile but not write it. Fails with "Cannot open file %s", "Cannot read file %s"
// (fewer bytes than its size) or "File too large: %s" (2 GiB or more).
std::string readTextFile(const QString& name);

// Replaces a file with the bytes, so that a failure never leaves a half-written file: the
// bytes go to a temporary file in the same folder, which is synced and renamed over the
// target (a symbolic link is followed, the old file's permissions are kept). Fails with
// "Cannot create file %s" or "Stream write error"; the old content then stays.
void writeTextFile(const QString& name, std::string_view bytes);

// Tests stand in for a full disk here: the hook gets the bytes about to be written and
// returns how many the device takes.
using WriteFault = std::function<qint64(std::string_view)>;
void setWriteFault(WriteFault fault);

}  // namespace files
