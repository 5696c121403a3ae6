// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace files {

// A file opened for reading: only a regular file, opened without waiting on anything, and
// held under shared locks of both kinds (flock and POSIX record locks), so others may read it
// meanwhile but not write it. Its name is walked as a save's is (see writeTextFile). Fails
// with "Cannot open file %s" (also when a writer holds an exclusive lock) or "File too large:
// %s" (2 GiB or more). A small file (under 1 MiB by its size: /proc, /sys and the like) is read
// to its end at once, whatever its size says, as its text may change from one read to the
// next.
class SourceFile {
public:
    explicit SourceFile(const QString& name);
    ~SourceFile();
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    uint64_t size() const { return m_size; }
    // Its permission bits.
    unsigned mode() const { return m_mode; }
    // Hands the bytes to `take` in pieces from the first one, until the end or until `take`
    // returns false; may be called again. Fails with "File changed while it was read: %s" when
    // the file yields fewer bytes than its size, or more, or was written meanwhile.
    void read(const std::function<bool(std::string_view)>& take) const;
    // `size` of its bytes from `from` on, straight into `out`; the same failure.
    void readInto(char* out, uint64_t from, uint64_t size) const;

private:
    [[noreturn]] void changedWhileRead() const;
    void checkUnchanged() const;

    QString m_name;
    int m_fd = -1;
    uint64_t m_size = 0;
    unsigned m_mode = 0;
    long long m_changed = 0;  // the time it was last written, in nanoseconds
    std::string m_whole;      // the text of a small file
};

// Which file a name leads to, for telling whether two names are one file.
struct FileIdentity {
    uint64_t device = 0, inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
// Empty where the name leads to no file, or may not be followed.
std::optional<FileIdentity> identityOf(const QString& name);
// The mode for the new files made from a list: its read and write bits (0666 where there is no
// list), so that no one gets more of them than of it.
unsigned newFileModeFor(const QString& list);
// Whether the name leads to a folder, its links followed as a save follows them.
bool isFolder(const QString& name);

// The whole file in one buffer.
std::string readTextFile(const QString& name);

// Produces the bytes to save: fills at most `room` bytes at `out` and returns how many, 0 at
// the end. `at` is the number of bytes produced so far; a call with 0 starts again from the
// first byte.
using ByteSource = std::function<size_t(uint64_t at, char* out, size_t room)>;

// Replaces a file with the bytes `source` produces, about `size` of them, so that a failure or
// a crash never leaves less than there was. The name is walked one folder at a time, relative
// to the folder before (so ".." is the kernel's and no length limit of whole paths applies);
// each symbolic link on the way is followed, but in a sticky folder that anyone may write only
// when its owner owns the folder or is the one saving. In a sticky folder that others may
// write, a file owned by neither the folder's owner nor the one saving is not written. A new
// file gets `newMode` less the umask (a list's mode, so no one gets more than it gave). The usual
// way writes a temporary file beside it (locked while it is written; ones that a crash left are
// removed by the next save into the folder) with the file's owner, group, mode and extended
// attributes, access lists included; syncs it, renames it over the file and syncs the folder.
// A new file is first made empty and locked, so that a second save of the same name fails
// instead of replacing this one. Where the rename could not keep the file as it is (more names
// than one, an owner or attribute that cannot be set, a folder that may not be written), the
// file is written in place: after a synced copy of the new text has been put beside it where
// the folder allows (".veltran-copy-N-XXXXXX", N the file's number, removed once the file is
// written, and by a later save of the same file), or else the old text kept in memory, and
// after room has been reserved; on a copy-on-write file system, or without a copy, only when
// the free space holds the whole new text. A write that fails then is mended from the copy or
// the old text. Never carries "security.capability"; carries inode flags such as no-dump and
// no copy-on-write. Fails with "Cannot create file %s" (also for a target that is no regular
// file, a link that may not be followed, or a file another program holds a lock on), "File
// name too long: %s" or "Stream write error", the old content then whole ("Stream write error.
// The new text is kept in %s" where it could not be put in place); a failed folder sync after
// the rename is reported as such.
void writeTextFile(const QString& name, uint64_t size, const ByteSource& source,
                   unsigned newMode = 0666);
void writeTextFile(const QString& name, std::string_view bytes, unsigned newMode = 0666);

namespace testing {
// Called with the name of each system call of a save before it is made; a return other than 0
// fails the call with that errno. The tests end a save at any call, or fail one that cannot be
// made to fail for real.
using CallHook = std::function<int(const char* call)>;
void setCallHook(CallHook hook);
}  // namespace testing

}  // namespace files
