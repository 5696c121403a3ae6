// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstddef>
#include <functional>
#include <string_view>

#include "core/code_page.h"

namespace files {

// Decoded text is handed over in runs of about this many bytes of the file.
inline constexpr size_t kStreamBlockBytes = size_t(1) << 20;

// Reads a list as loadTextFile does, without ever holding all of it: its text, as a pane
// holds it (UTF-8, every break CR LF, the mark left out), goes to `take` in runs of whole
// lines, the last line without a break coming last. A list without a mark is read as UTF-8
// while its encoding is not yet told; where it then turns out to be Windows-1251 whose bytes
// read otherwise, it is read again. `start` is called before each reading with the encoding
// it decodes; the text from an earlier one is void. Returns the list's file encoding. Fails
// as opening the list in the window does. `blockBytes` cuts the file into smaller runs.
core::FileEncoding streamTextFile(const QString& name,
                                  const std::function<void(core::FileEncoding)>& start,
                                  const std::function<void(std::string_view)>& take,
                                  size_t blockBytes = kStreamBlockBytes);

}  // namespace files
