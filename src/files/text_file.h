// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace files {

// A file opened for reading: only a regular file, opened without waiting on anything, and
// held under shared locks of both kinds (flock and POSIX record locks), so others may read it
// meanwhile but not write it. Fails with "Cannot open file %s" (also when a writer holds an
// exclusive lock) or "File too large: %s" (2 GiB or more).
class SourceFile {
public:
    explicit SourceFile(const QString& name);
    ~SourceFile();
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    uint64_t size() const { return m_size; }
    // Hands the bytes to `take` in pieces from the first one, until the end or until `take`
    // returns false; may be called again. Fails with "Cannot read file %s" when the file
    // yields fewer bytes than its size.
    void read(const std::function<bool(std::string_view)>& take) const;

private:
    QString m_name;
    int m_fd = -1;
    uint64_t m_size = 0;
};

// The whole file in one buffer.
std::string readTextFile(const QString& name);

// Produces the bytes to save: fills at most `room` bytes at `out` and returns how many, 0 at
// the end. `at` is the number of bytes produced so far; a call with 0 starts again from the
// first byte.
using ByteSource = std::function<size_t(uint64_t at, char* out, size_t room)>;

// Replaces a file (a symbolic link is followed) with the bytes `source` produces, about `size`
// of them, so that a failure never leaves less than there was. The usual way writes a
// temporary file beside it, synced and renamed over it, and syncs the folder; the file keeps
// its owner, group and mode. Where the rename could not keep the file as it is (it has more
// names, its owner cannot be set, its folder may not be written), the file is written in
// place, but only after room for the whole new text has been reserved. Fails with "Cannot
// create file %s" (also for a target that is no regular file, or that another program holds
// a lock on) or "Stream write error"; the old content then stays and no temporary file is
// left.
void writeTextFile(const QString& name, uint64_t size, const ByteSource& source);
void writeTextFile(const QString& name, std::string_view bytes);

}  // namespace files
