// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/text_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "core/errors.h"
#include "toolkit/file_name.h"

namespace files {
namespace {

constexpr uint64_t kMaxFileSize = uint64_t(1) << 31;
// Files are read and written in pieces of this size; no whole-file buffer is held.
constexpr size_t kPieceBytes = size_t(1) << 20;
// Temporary files are this prefix and six characters that mkostemp picks.
constexpr char kTemporaryPrefix[] = ".veltran-";
constexpr char kCopyPrefix[] = ".veltran-copy-";

testing::CallHook& callHook() {
    static testing::CallHook hook;
    return hook;
}

// True (with errno set) when the tests' hook fails the call.
bool failedByHook(const char* call) {
    if (const testing::CallHook& hook = callHook())
        if (const int error = hook(call)) {
            errno = error;
            return true;
        }
    return false;
}

// Every system call of a save goes through the tests' hook first.
#define SYSTEM_CALL(name, call) (failedByHook(name) ? -1 : (call))

std::string shown(const QString& name) {
    return displayFileName(name).toStdString();
}

[[noreturn]] void cannotCreate(const QString& name) {
    throw core::EFCreateError("Cannot create file " + shown(name));
}

[[noreturn]] void writeError() {
    throw core::EWriteError("Stream write error");
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.release()) {}

    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    // Some file systems report a failed write only when the file is closed.
    bool close() { return SYSTEM_CALL("close", ::close(release())) == 0; }

private:
    int m_fd;
};

// A file of ours that is removed unless it is kept.
class OwnFile {
public:
    OwnFile() = default;
    OwnFile(int fd, QByteArray path) : m_file(fd), m_path(std::move(path)) {}
    OwnFile(OwnFile&& other) noexcept
        : m_file(std::move(other.m_file)), m_path(std::exchange(other.m_path, {})) {}
    ~OwnFile() {
        if (!m_path.isEmpty()) ::unlink(m_path.constData());
    }
    FileDescriptor& file() { return m_file; }
    const QByteArray& path() const { return m_path; }
    void setPath(QByteArray path) { m_path = std::move(path); }
    void keep() { m_path.clear(); }

private:
    FileDescriptor m_file;
    QByteArray m_path;
};

// Ignores a signal for as long as it lives, then restores what was there.
class SignalIgnored {
public:
    explicit SignalIgnored(int signal) : m_signal(signal) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(m_signal, &ignore, &m_old);
    }
    ~SignalIgnored() { ::sigaction(m_signal, &m_old, nullptr); }
    SignalIgnored(const SignalIgnored&) = delete;
    SignalIgnored& operator=(const SignalIgnored&) = delete;

private:
    int m_signal;
    struct sigaction m_old {};
};

QByteArray folderOf(const QByteArray& path) {
    return path.left(path.lastIndexOf('/') + 1);
}

const char* folderName(const QByteArray& folder) {
    return folder.isEmpty() ? "." : folder.constData();
}

// Takes a lock of both kinds on the whole file without waiting: flock, and a POSIX record lock
// (as an open-file lock, which conflicts with the record locks of other processes). False
// when another program holds a lock that conflicts; a file system without locks stops nothing.
bool lockWholeFile(int fd, bool exclusive) {
    if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return false;
    struct flock lock {};
    lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    return !(::fcntl(fd, F_OFD_SETLK, &lock) != 0 && (errno == EAGAIN || errno == EACCES));
}

// Where a save goes: the name with its symbolic links followed.
struct Target {
    QByteArray path;
    bool exists = false;
    struct stat info {};
};

// The kernel's rule for links (fs.protected_symlinks), kept whatever that setting says: in a
// sticky folder that anyone may write, anyone may have planted a link under a name that a user
// is expected to pick, so it is followed only when its owner owns the folder or saves.
bool mayFollow(const QByteArray& link, const struct stat& linkInfo) {
    struct stat folder {};
    if (::stat(folderName(folderOf(link)), &folder) != 0) return false;
    if (!(folder.st_mode & S_ISVTX) || !(folder.st_mode & S_IWOTH)) return true;
    return linkInfo.st_uid == folder.st_uid || linkInfo.st_uid == ::geteuid();
}

Target resolveTarget(const QString& name) {
    Target target{fileNameBytes(name)};
    for (int links = 0;; ++links) {
        if (::lstat(target.path.constData(), &target.info) != 0) {
            // Only a missing file is made; a name too long, a folder that is a file and the
            // like fail here.
            if (errno != ENOENT) cannotCreate(name);
            return target;
        }
        if (!S_ISLNK(target.info.st_mode)) break;
        // Followed by hand, so that a link to a missing file makes that file.
        char link[PATH_MAX];
        const ssize_t n = ::readlink(target.path.constData(), link, sizeof link);
        if (links == 40 || n <= 0 || size_t(n) == sizeof link ||
            !mayFollow(target.path, target.info))
            cannotCreate(name);
        const QByteArray to(link, n);
        target.path = to.startsWith('/') ? to : folderOf(target.path) + to;
    }
    // A pipe, socket or device would be waited on, written to or replaced by a file.
    if (!S_ISREG(target.info.st_mode)) cannotCreate(name);
    target.exists = true;
    return target;
}

bool isTemporaryName(const char* name) {
    const size_t prefix = sizeof kTemporaryPrefix - 1;
    if (std::strncmp(name, kTemporaryPrefix, prefix) != 0 || std::strlen(name) != prefix + 6)
        return false;
    return std::all_of(name + prefix, name + prefix + 6,
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// Temporary files that a crash left: ours by their name, and locked by nobody. Their removal
// is no part of the save, so what fails here is passed over.
void removeLeftTemporaries(const QByteArray& folder) {
    const FileDescriptor dir(
        ::open(folderName(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    if (dir.get() < 0) return;
    DIR* stream = ::fdopendir(::dup(dir.get()));
    if (!stream) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(stream))
        if (isTemporaryName(entry->d_name)) names.emplace_back(entry->d_name);
    ::closedir(stream);
    for (const std::string& name : names) {
        const FileDescriptor file(
            ::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {
        }, named{};
        // Still the same file once the lock is held: it was not replaced meanwhile.
        if (file.get() >= 0 && ::fstat(file.get(), &opened) == 0 && S_ISREG(opened.st_mode) &&
            ::flock(file.get(), LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dir.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_ino == opened.st_ino && named.st_dev == opened.st_dev)
            ::unlinkat(dir.get(), name.c_str(), 0);
    }
}

// A new temporary file in the folder (mode 0600), locked while it lives. Empty, with errno
// set, where none can be made.
std::optional<OwnFile> makeTemporary(const QByteArray& folder) {
    // Short and fixed, so that a name of any length has room for it in the folder.
    for (int attempt = 0; attempt < 8; ++attempt) {
        QByteArray path = folder + kTemporaryPrefix + "XXXXXX";
        const int fd = SYSTEM_CALL("mkostemp", ::mkostemp(path.data(), O_CLOEXEC));
        if (fd < 0) return std::nullopt;
        OwnFile temporary(fd, path);
        // Another save's cleaning may have taken it between its making and the lock.
        struct stat opened {
        }, named{};
        if (SYSTEM_CALL("flock", ::flock(fd, LOCK_EX | LOCK_NB)) == 0 &&
            ::fstat(fd, &opened) == 0 && ::lstat(path.constData(), &named) == 0 &&
            opened.st_ino == named.st_ino && opened.st_dev == named.st_dev)
            return temporary;
        temporary.keep();
    }
    errno = EEXIST;
    return std::nullopt;
}

std::vector<std::string> attributeNames(int fd) {
    for (;;) {
        const ssize_t size = SYSTEM_CALL("flistxattr", ::flistxattr(fd, nullptr, 0));
        if (size < 0 && (errno == ENOTSUP || errno == ENOSYS)) return {};
        if (size < 0) throw std::system_error(errno, std::generic_category());
        std::vector<char> list(size_t(size) + 1);
        const ssize_t n = SYSTEM_CALL("flistxattr", ::flistxattr(fd, list.data(), list.size()));
        if (n < 0 && errno == ERANGE) continue;  // grown meanwhile
        if (n < 0) throw std::system_error(errno, std::generic_category());
        std::vector<std::string> names;
        for (const char* at = list.data(); at < list.data() + n; at += std::strlen(at) + 1)
            names.emplace_back(at);
        return names;
    }
}

// Gives the temporary file exactly the old file's extended attributes, access lists included.
// False where one cannot be read or set: a rename would then change the file.
bool copyAttributes(int from, int to) {
    try {
        const std::vector<std::string> names = attributeNames(from);
        // What the new file got from its folder (a default access list) and the old one lacks.
        for (const std::string& name : attributeNames(to))
            if (std::find(names.begin(), names.end(), name) == names.end() &&
                SYSTEM_CALL("fremovexattr", ::fremovexattr(to, name.c_str())) != 0)
                return false;
        std::vector<char> value;
        for (const std::string& name : names) {
            ssize_t n = 0;
            do {
                n = SYSTEM_CALL("fgetxattr", ::fgetxattr(from, name.c_str(), nullptr, 0));
                if (n < 0) return false;
                value.resize(size_t(n) + 1);
                n = SYSTEM_CALL("fgetxattr",
                                ::fgetxattr(from, name.c_str(), value.data(), value.size()));
            } while (n < 0 && errno == ERANGE);
            if (n < 0 || SYSTEM_CALL("fsetxattr", ::fsetxattr(to, name.c_str(), value.data(),
                                                              size_t(n), 0)) != 0)
                return false;
        }
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// Writes what the source produces from the start of the file; returns the number of bytes.
uint64_t writePieces(int fd, const ByteSource& source) {
    const std::unique_ptr<char[]> buffer(new char[kPieceBytes]);
    uint64_t done = 0;
    while (const size_t n = source(done, buffer.get(), kPieceBytes)) {
        size_t at = 0;
        while (at < n) {
            const ssize_t w =
                SYSTEM_CALL("pwrite", ::pwrite(fd, buffer.get() + at, n - at, off_t(done + at)));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) writeError();
            at += size_t(w);
        }
        done += n;
    }
    return done;
}

// Whether the folder's names are safe on disk. A folder we may not read cannot be synced; a
// file system that cannot sync folders says EINVAL. Neither is a failed write.
bool syncFolder(const QByteArray& folder) {
    const FileDescriptor dir(
        SYSTEM_CALL("open", ::open(folderName(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    return dir.get() < 0 || SYSTEM_CALL("fsync", ::fsync(dir.get())) == 0 || errno == EINVAL;
}

// After the rename the file is replaced: a sync that fails then loses nothing that a retry
// could not still save, and is no failed save.
void syncFolderAfterRename(const QString& name, const QByteArray& folder) {
    for (int attempt = 0; attempt < 3; ++attempt)
        if (syncFolder(folder)) return;
    throw core::EWriteError("File saved, but its folder could not be synced: " + shown(name));
}

// The usual way: a temporary file beside the target, renamed over it once complete. Returns
// false, having changed nothing, where the rename could not keep the old file as it is.
bool replaceByRename(const QString& name, const QByteArray& path, const struct stat& old, int oldFd,
                     OwnFile& placeholder, const ByteSource& source) {
    const QByteArray folder = folderOf(path);
    std::optional<OwnFile> made = makeTemporary(folder);
    if (!made) {
        if (errno == ENOSPC || errno == EDQUOT) writeError();
        if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ENAMETOOLONG)
            return false;
        cannotCreate(name);
    }
    OwnFile& temporary = *made;
    const int fd = temporary.file().get();

    struct stat info {};
    if (SYSTEM_CALL("fstat", ::fstat(fd, &info)) != 0) writeError();
    // Owner and group first: a change of owner clears the set-id bits of the mode.
    if (info.st_uid != old.st_uid || info.st_gid != old.st_gid) {
        if (SYSTEM_CALL("fchown", ::fchown(fd, old.st_uid, old.st_gid)) != 0) {
            if (errno == EPERM) return false;
            writeError();
        }
    }
    if (!copyAttributes(oldFd, fd)) return false;
    // After the access list, which sets the mode's group bits from its mask.
    if (SYSTEM_CALL("fchmod", ::fchmod(fd, old.st_mode & 07777)) != 0) writeError();

    writePieces(fd, source);
    // The lock is held through a second descriptor until the rename: closed, the first one
    // reports a failed write, and the file is still no one's to clean away.
    const FileDescriptor locked(::dup(fd));
    if (SYSTEM_CALL("fsync", ::fsync(fd)) != 0 || !temporary.file().close()) writeError();
    if (SYSTEM_CALL("rename", ::rename(temporary.path().constData(), path.constData())) != 0) {
        // A sticky folder, or a file that is a mount point, keeps its name from being
        // replaced; the file itself can still be written.
        if (errno == EPERM || errno == EACCES || errno == EBUSY) return false;
        writeError();
    }
    temporary.keep();
    placeholder.keep();
    // The rename is safe on disk only once the folder is: after a power cut there is then the
    // old file or the new one, never neither.
    syncFolderAfterRename(name, folder);
    return true;
}

// Whether overwriting a block may need a new one (copy-on-write).
bool copiesOnWrite(int fd) {
    struct statfs info {};
    constexpr decltype(info.f_type) kZfs = 0x2fc12fc1;
    return ::fstatfs(fd, &info) == 0 && (info.f_type == BTRFS_SUPER_MAGIC || info.f_type == kZfs);
}

void requireFreeSpace(int fd, uint64_t size) {
    struct statvfs info {};
    if (SYSTEM_CALL("fstatvfs", ::fstatvfs(fd, &info)) != 0 ||
        uint64_t(info.f_bavail) * info.f_frsize < size)
        writeError();
}

// A synced copy of the new text beside the file, kept under a name the cleaning passes over
// until the file holds the new text: a crash while the file is written leaves it to recover
// from. Empty where the folder has no room for a file of ours.
std::optional<OwnFile> keepCopy(const QByteArray& folder, const ByteSource& source) {
    std::optional<OwnFile> copy = makeTemporary(folder);
    if (!copy) {
        if (errno == ENOSPC || errno == EDQUOT) writeError();
        return std::nullopt;
    }
    const int fd = copy->file().get();
    writePieces(fd, source);
    if (SYSTEM_CALL("fsync", ::fsync(fd)) != 0) writeError();
    const QByteArray kept = folder + kCopyPrefix + copy->path().right(6);
    if (SYSTEM_CALL("renameat2", ::renameat2(AT_FDCWD, copy->path().constData(), AT_FDCWD,
                                             kept.constData(), RENAME_NOREPLACE)) != 0)
        writeError();
    copy->setPath(kept);
    if (!syncFolder(folder)) writeError();
    return copy;
}

// The other way: the file itself is written, where the rename would change it. Before the
// first old byte is touched, a copy of the new text is kept beside it and room for all of the
// new text is reserved, so a crash or a full disk leaves the old text or a copy of the new.
void writeInPlace(FileDescriptor& file, const struct stat& old, const QByteArray& folder,
                  uint64_t size, const ByteSource& source) {
    const int fd = file.get();
    // A file-size limit would cut the writing short with the old text already gone.
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        size > limit.rlim_cur)
        writeError();
    std::optional<OwnFile> copy = keepCopy(folder, source);
    // Where an overwritten block needs a new one, reserving proves nothing: all of the text
    // must fit beside the old.
    bool spaceChecked = false;
    if (!copy || copiesOnWrite(fd)) {
        requireFreeSpace(fd, size);
        spaceChecked = true;
    }
    // The size stays, so a failure later leaves no tail of NULs.
    if (size > 0 &&
        SYSTEM_CALL("fallocate", ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(size))) != 0) {
        if (errno == EOPNOTSUPP || errno == ENOSYS) {
            if (!spaceChecked) requireFreeSpace(fd, size);
        } else {
            // Gives back what a reservation that failed half-way took past the end; the size
            // is the old one either way.
            if (SYSTEM_CALL("ftruncate", ::ftruncate(fd, old.st_size)) != 0) writeError();
            writeError();
        }
    }
    // From here on the copy stays until the file holds the new text.
    const QByteArray copyPath = copy ? copy->path() : QByteArray();
    if (copy) copy->keep();
    const uint64_t written = writePieces(fd, source);
    if (SYSTEM_CALL("ftruncate", ::ftruncate(fd, off_t(written))) != 0 ||
        SYSTEM_CALL("fsync", ::fsync(fd)) != 0 || !file.close())
        writeError();
    if (!copyPath.isEmpty()) ::unlink(copyPath.constData());
}

}  // namespace

SourceFile::SourceFile(const QString& name) : m_name(name) {
    const QByteArray path = fileNameBytes(name);
    const auto cannotOpen = [&] { throw core::EFOpenError("Cannot open file " + shown(name)); };
    // Looked at before it is opened: a pipe would wait for a writer, a device may never end.
    struct stat info {};
    if (::stat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode)) cannotOpen();
    FileDescriptor fd(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    // A writer's exclusive lock of either kind keeps us out.
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        !lockWholeFile(fd.get(), false))
        cannotOpen();
    const auto tooLarge = [&] { throw core::EFOpenError("File too large: " + shown(name)); };
    if (uint64_t(info.st_size) >= kMaxFileSize) tooLarge();
    if (info.st_size == 0) {
        // Read to its end as `cat` does: /proc and the like make their text as it is read.
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw core::EReadError("Cannot read file " + shown(name));
            if (n == 0) break;
            if (m_whole.size() + size_t(n) >= kMaxFileSize) tooLarge();
            m_whole.append(buffer, size_t(n));
        }
        m_size = m_whole.size();
        return;
    }
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    m_size = uint64_t(info.st_size);
    m_fd = fd.release();
}

SourceFile::~SourceFile() {
    if (m_fd >= 0) ::close(m_fd);
}

void SourceFile::read(const std::function<bool(std::string_view)>& take) const {
    if (m_fd < 0) {
        for (size_t at = 0; at < m_whole.size(); at += kPieceBytes)
            if (!take(std::string_view(m_whole).substr(at, kPieceBytes))) return;
        return;
    }
    const std::unique_ptr<char[]> buffer(new char[size_t(std::min<uint64_t>(m_size, kPieceBytes))]);
    uint64_t done = 0;
    while (done < m_size) {
        const size_t want = size_t(std::min<uint64_t>(kPieceBytes, m_size - done));
        const ssize_t n = ::pread(m_fd, buffer.get(), want, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw core::EReadError("Cannot read file " + shown(m_name));
        done += uint64_t(n);
        if (!take({buffer.get(), size_t(n)})) return;
    }
}

void SourceFile::readInto(char* out, uint64_t from, uint64_t size) const {
    const auto cannotRead = [&] { throw core::EReadError("Cannot read file " + shown(m_name)); };
    if (from > m_size || size > m_size - from) cannotRead();
    // An empty file's room may be no memory at all.
    if (size == 0) return;
    if (m_fd < 0) {
        std::memcpy(out, m_whole.data() + from, size_t(size));
        return;
    }
    for (uint64_t at = from, end = from + size; at < end;) {
        // Big reads: the kernel copies straight into the pane's pages.
        const size_t want = size_t(std::min<uint64_t>(uint64_t(1) << 30, end - at));
        const ssize_t n = ::pread(m_fd, out, want, off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) cannotRead();
        at += uint64_t(n);
        out += n;
    }
}

std::string readTextFile(const QString& name) {
    const SourceFile file(name);
    std::string bytes;
    bytes.reserve(size_t(file.size()));
    file.read([&](std::string_view piece) {
        bytes.append(piece);
        return true;
    });
    return bytes;
}

void writeTextFile(const QString& name, uint64_t size, const ByteSource& source) {
    // A file-size limit then fails the write instead of ending the program.
    const SignalIgnored fileSizeSignal(SIGXFSZ);
    const Target target = resolveTarget(name);
    const QByteArray folder = folderOf(target.path);
    removeLeftTemporaries(folder);

    // The old file is held, under locks of both kinds, while it is replaced: no other program
    // may use it meanwhile, and one that holds a lock on it keeps it as it is. A new file is
    // made at once, empty, so that a second save of the same name finds it locked; the kernel
    // gives it the mode (the umask, a folder's default access list) the saved file takes.
    OwnFile made;
    FileDescriptor file([&] {
        // By the name given, so that the kernel's own rule for links applies as well.
        if (target.exists)
            return SYSTEM_CALL("open", ::open(fileNameBytes(name).constData(),
                                              O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        const int fd = SYSTEM_CALL(
            "open", ::open(target.path.constData(),
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));
        if (fd < 0 && (errno == ENOSPC || errno == EDQUOT)) writeError();
        if (fd >= 0) made.setPath(target.path);
        return fd;
    }());
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        (target.exists &&
         (info.st_ino != target.info.st_ino || info.st_dev != target.info.st_dev)) ||
        !lockWholeFile(file.get(), true))
        cannotCreate(name);
    // A file with more names than one keeps them all only when written in place.
    if (info.st_nlink > 1 || !replaceByRename(name, target.path, info, file.get(), made, source))
        writeInPlace(file, info, folder, size, source);
    made.keep();
}

void writeTextFile(const QString& name, std::string_view bytes) {
    writeTextFile(name, bytes.size(), [bytes](uint64_t at, char* out, size_t room) {
        const size_t n = std::min(room, bytes.size() - size_t(at));
        std::memcpy(out, bytes.data() + at, n);
        return n;
    });
}

namespace testing {
void setCallHook(CallHook hook) {
    callHook() = std::move(hook);
}
}  // namespace testing

}  // namespace files
