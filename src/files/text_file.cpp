// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/text_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QList>

#include "core/errors.h"
#include "toolkit/file_name.h"

namespace files {
namespace {

constexpr uint64_t kMaxFileSize = uint64_t(1) << 31;
// Files are read and written in pieces of this size; no whole-file buffer is held.
constexpr size_t kPieceBytes = size_t(1) << 20;
// Temporary files are this prefix and six characters of our choosing.
constexpr char kTemporaryPrefix[] = ".veltran-";
// A recovery copy: this prefix, the number of the file it is for, '-', six characters.
constexpr char kCopyPrefix[] = ".veltran-copy-";
// The attribute that gives a program privileges: the kernel drops it on any write, and so do we.
constexpr char kCapabilityAttribute[] = "security.capability";
// Inode flags that say how a file is kept, not what may be done to it.
constexpr unsigned kCarriedFlags =
    FS_NODUMP_FL | FS_NOATIME_FL | FS_NOCOW_FL | FS_SYNC_FL | FS_COMPR_FL | FS_NOCOMP_FL;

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
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            if (m_fd >= 0) ::close(m_fd);
            m_fd = other.release();
        }
        return *this;
    }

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
    OwnFile(int fd, int folder, std::string name)
        : m_file(fd), m_folder(::fcntl(folder, F_DUPFD_CLOEXEC, 0)), m_name(std::move(name)) {}
    OwnFile(OwnFile&& other) noexcept
        : m_file(std::move(other.m_file)),
          m_folder(std::move(other.m_folder)),
          m_name(std::exchange(other.m_name, {})) {}
    ~OwnFile() {
        if (!m_name.empty()) ::unlinkat(m_folder.get(), m_name.c_str(), 0);
    }
    FileDescriptor& file() { return m_file; }
    const std::string& name() const { return m_name; }
    void setName(std::string name) { m_name = std::move(name); }
    // Removed unless kept, from then on: the name in the folder.
    void take(int folder, std::string name) {
        m_folder = FileDescriptor(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
        m_name = std::move(name);
    }
    void keep() { m_name.clear(); }

private:
    FileDescriptor m_file;
    FileDescriptor m_folder;
    std::string m_name;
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

// A folder that anyone (or a group) may write and only owners may rename in: names there may
// have been planted by anyone.
bool isSharedSticky(const struct stat& folder, mode_t writers) {
    return (folder.st_mode & S_ISVTX) && (folder.st_mode & writers);
}

bool ownedHere(const struct stat& folder, const struct stat& entry) {
    return entry.st_uid == folder.st_uid || entry.st_uid == ::geteuid();
}

// Where a name leads, every link on the way followed by hand: the folder that holds the last
// name, held open, that name, and the file there when there is one (held open without being
// opened for reading or writing, so nothing a device or a pipe does on opening happens).
struct Resolved {
    FileDescriptor folder;
    struct stat folderInfo {};
    std::string name;
    QByteArray shownFolder;  // a way to the folder, for messages
    FileDescriptor file;
    struct stat info {};
    bool exists = false;
};

void splitInto(std::deque<std::string>& parts, const QByteArray& path, bool front) {
    std::vector<std::string> pieces;
    for (const QByteArray& piece : path.split('/'))
        if (!piece.isEmpty()) pieces.push_back(piece.toStdString());
    // "x/" names a folder: the "." that follows has to be one.
    if (path.endsWith('/') && !pieces.empty()) pieces.push_back(".");
    if (front)
        parts.insert(parts.begin(), pieces.begin(), pieces.end());
    else
        parts.insert(parts.end(), pieces.begin(), pieces.end());
}

// Walks the name from the root or the current folder, one name at a time relative to the
// folder before it, so the kernel resolves "..", no length limit of whole paths applies, and
// no link is followed between a look and a use. The kernel's rule for links in sticky folders
// (fs.protected_symlinks) is kept whatever that setting says: a link there is followed only
// when its owner owns the folder or is the one who follows it. Fails with errno set.
bool resolve(const QByteArray& path, Resolved& out) {
    if (path.isEmpty()) {
        errno = ENOENT;
        return false;
    }
    std::deque<std::string> parts;
    splitInto(parts, path, false);
    const bool absolute = path.startsWith('/');
    out.folder = FileDescriptor(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    out.shownFolder = absolute ? "/" : "";
    int links = 0;
    while (!parts.empty()) {
        const std::string part = std::move(parts.front());
        parts.pop_front();
        if (out.folder.get() < 0 || ::fstat(out.folder.get(), &out.folderInfo) != 0) return false;
        if (part == "." || part == "..") {
            out.folder = FileDescriptor(
                ::openat(out.folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            out.shownFolder += QByteArray::fromStdString(part) + '/';
            if (parts.empty()) {
                errno = EISDIR;
                return false;
            }
            continue;
        }
        const bool last = parts.empty();
        FileDescriptor entry(
            ::openat(out.folder.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (entry.get() < 0) {
            if (errno != ENOENT || !last) return false;
            out.name = part;
            return true;
        }
        if (::fstat(entry.get(), &info) != 0) return false;
        if (S_ISLNK(info.st_mode)) {
            char to[PATH_MAX];
            // The link just looked at is the one read: no other can take its place.
            const ssize_t n = ::readlinkat(entry.get(), "", to, sizeof to);
            if (++links > 40) {
                errno = ELOOP;
                return false;
            }
            if (isSharedSticky(out.folderInfo, S_IWOTH) && !ownedHere(out.folderInfo, info)) {
                errno = EACCES;
                return false;
            }
            if (n <= 0 || size_t(n) == sizeof to) {
                errno = n < 0 ? errno : ENAMETOOLONG;
                return false;
            }
            const QByteArray target(to, n);
            splitInto(parts, target, true);
            if (target.startsWith('/')) {
                out.folder = FileDescriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                out.shownFolder = "/";
            }
            continue;
        }
        if (!last) {
            if (!S_ISDIR(info.st_mode)) {
                errno = ENOTDIR;
                return false;
            }
            out.folder = std::move(entry);
            out.shownFolder += QByteArray::fromStdString(part) + '/';
            continue;
        }
        out.name = part;
        out.file = std::move(entry);
        out.info = info;
        out.exists = true;
        return true;
    }
    errno = EISDIR;
    return false;
}

// Opens the very file a walk found, as `flags` say; fails with errno set.
int reopen(const Resolved& at, int flags) {
    const std::string self = "/proc/self/fd/" + std::to_string(at.file.get());
    const int fd = ::open(self.c_str(), flags | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    // Without /proc: by its name, never through a link, and only if it is still that file.
    FileDescriptor file(::openat(at.folder.get(), at.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (file.get() < 0) return -1;
    if (::fstat(file.get(), &info) != 0 || info.st_ino != at.info.st_ino ||
        info.st_dev != at.info.st_dev) {
        errno = EAGAIN;
        return -1;
    }
    return file.release();
}

// A real descriptor of the folder a walk ended in, for reading its names and syncing it.
int openFolder(const Resolved& at) {
    return ::openat(at.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
}

// The name of a file beside the target, for messages.
QString besideTarget(const Resolved& at, const std::string& name) {
    return fileNameFromBytes(at.shownFolder + QByteArray::fromStdString(name));
}

// A name of ours: the prefix and six letters or digits.
std::string randomTail() {
    static std::mt19937_64 random(std::random_device{}());
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string tail;
    for (int i = 0; i < 6; ++i) tail += kLetters[random() % (sizeof kLetters - 1)];
    return tail;
}

bool isOurs(const char* name, size_t prefix) {
    return std::all_of(name + prefix, name + std::strlen(name),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

bool isTemporaryName(const char* name) {
    const size_t prefix = sizeof kTemporaryPrefix - 1;
    return std::strncmp(name, kTemporaryPrefix, prefix) == 0 && std::strlen(name) == prefix + 6 &&
           isOurs(name, prefix);
}

// The number of the file a recovery copy was made for, or 0 when the name is no such copy.
ino_t copyFor(const char* name) {
    const size_t prefix = sizeof kCopyPrefix - 1;
    if (std::strncmp(name, kCopyPrefix, prefix) != 0) return 0;
    const char* dash = std::strchr(name + prefix, '-');
    if (!dash || dash == name + prefix || std::strlen(dash + 1) != 6 || !isOurs(dash + 1, 0))
        return 0;
    ino_t number = 0;
    for (const char* c = name + prefix; c < dash; ++c) {
        if (*c < '0' || *c > '9') return 0;
        number = number * 10 + ino_t(*c - '0');
    }
    return number;
}

// Removes files of ours in the folder that nobody holds: temporaries a crash left, and the
// recovery copies made for the file `done` (0: none) once a later save of it went through.
// Their removal is no part of the save, so what fails here is passed over.
void removeLeftFiles(const Resolved& at, ino_t done) {
    const FileDescriptor dir(openFolder(at));
    if (dir.get() < 0) return;
    DIR* stream = ::fdopendir(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0));
    if (!stream) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(stream))
        if (isTemporaryName(entry->d_name) || (done != 0 && copyFor(entry->d_name) == done))
            names.emplace_back(entry->d_name);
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
std::optional<OwnFile> makeTemporary(int folder) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Short and fixed, so that a name of any length has room for it in the folder.
        std::string name = kTemporaryPrefix + randomTail();
        const int fd = SYSTEM_CALL(
            "openat",
            ::openat(folder, name.c_str(),
                     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return std::nullopt;
        OwnFile temporary(fd, folder, name);
        // Another save's cleaning may have taken it between its making and the lock.
        struct stat opened {
        }, named{};
        if (SYSTEM_CALL("flock", ::flock(fd, LOCK_EX | LOCK_NB)) == 0 &&
            ::fstat(fd, &opened) == 0 &&
            ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            opened.st_ino == named.st_ino && opened.st_dev == named.st_dev)
            return temporary;
        temporary.keep();
    }
    errno = EEXIST;
    return std::nullopt;
}

// Renames without replacing anything. File systems that cannot (some FUSE ones say EINVAL)
// get a new link and the old name removed, or where links are missing too, a rename to a
// name that was just seen free: ours are random and in a folder we write.
int renameNoReplace(int folder, const char* from, const char* to) {
    if (SYSTEM_CALL("renameat2", ::renameat2(folder, from, folder, to, RENAME_NOREPLACE)) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
    if (SYSTEM_CALL("linkat", ::linkat(folder, from, folder, to, 0)) == 0) {
        ::unlinkat(folder, from, 0);
        return 0;
    }
    if (errno == EEXIST) return -1;
    struct stat info {};
    if (::fstatat(folder, to, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return SYSTEM_CALL("renameat", ::renameat(folder, from, folder, to));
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
            if (std::strcmp(at, kCapabilityAttribute) != 0) names.emplace_back(at);
        return names;
    }
}

// Gives the temporary file exactly the old file's extended attributes, access lists included,
// but never privileges. False where one cannot be read or set: a rename would then change the
// file.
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

// The inode flags of ours to carry; a file system without them has none.
unsigned carriedFlags(int fd) {
    int flags = 0;
    if (SYSTEM_CALL("ioctl", ::ioctl(fd, FS_IOC_GETFLAGS, &flags)) != 0) return 0;
    return unsigned(flags) & kCarriedFlags;
}

// Gives the empty temporary file the old file's flags (some, like no copy-on-write, take only
// on an empty file). False where they cannot be set.
bool copyFlags(int from, int to) {
    const unsigned wanted = carriedFlags(from);
    int flags = 0;
    if (SYSTEM_CALL("ioctl", ::ioctl(to, FS_IOC_GETFLAGS, &flags)) != 0) return wanted == 0;
    if ((unsigned(flags) & kCarriedFlags) == wanted) return true;
    flags = int((unsigned(flags) & ~kCarriedFlags) | wanted);
    return SYSTEM_CALL("ioctl", ::ioctl(to, FS_IOC_SETFLAGS, &flags)) == 0;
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
bool syncFolder(const Resolved& at) {
    const FileDescriptor dir(SYSTEM_CALL("open", openFolder(at)));
    return dir.get() < 0 || SYSTEM_CALL("fsync", ::fsync(dir.get())) == 0 || errno == EINVAL;
}

// After the rename the file is replaced: a sync that fails then loses nothing that a retry
// could not still save, and is no failed save.
void syncFolderAfterRename(const QString& name, const Resolved& at) {
    for (int attempt = 0; attempt < 3; ++attempt)
        if (syncFolder(at)) return;
    throw core::EWriteError("File saved, but its folder could not be synced: " + shown(name));
}

// The usual way: a temporary file beside the target, renamed over it once complete. Returns
// false, having changed nothing, where the rename could not keep the old file as it is.
bool replaceByRename(const QString& name, const Resolved& at, const struct stat& old, int oldFd,
                     OwnFile& placeholder, const ByteSource& source) {
    std::optional<OwnFile> made = makeTemporary(at.folder.get());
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
            if (errno == EPERM || errno == ENOSYS || errno == ENOTSUP) return false;
            writeError();
        }
    }
    if (!copyAttributes(oldFd, fd) || !copyFlags(oldFd, fd)) return false;
    // After the access list, which sets the mode's group bits from its mask. A file system
    // that cannot change modes (ENOSYS on some FUSE ones) is fine where none needs changing.
    if (::fstat(fd, &info) != 0) writeError();
    if ((info.st_mode & 07777) != (old.st_mode & 07777) &&
        SYSTEM_CALL("fchmod", ::fchmod(fd, old.st_mode & 07777)) != 0) {
        if (errno == ENOSYS || errno == ENOTSUP || errno == EPERM) return false;
        writeError();
    }

    writePieces(fd, source);
    // The lock is held through a second descriptor until the rename: closed, the first one
    // reports a failed write, and the file is still no one's to clean away.
    const FileDescriptor locked(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (SYSTEM_CALL("fsync", ::fsync(fd)) != 0 || !temporary.file().close()) writeError();
    const int folder = at.folder.get();
    if (SYSTEM_CALL("rename",
                    ::renameat(folder, temporary.name().c_str(), folder, at.name.c_str())) != 0) {
        // A sticky folder, or a file that is a mount point, keeps its name from being
        // replaced; the file itself can still be written.
        if (errno == EPERM || errno == EACCES || errno == EBUSY) return false;
        writeError();
    }
    temporary.keep();
    placeholder.keep();
    // The rename is safe on disk only once the folder is: after a power cut there is then the
    // old file or the new one, never neither.
    syncFolderAfterRename(name, at);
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
// until a later save of the same file goes through: a crash while the file is written leaves
// it to recover from. Empty where the folder has no room for a file of ours.
std::optional<OwnFile> keepCopy(const Resolved& at, ino_t target, const ByteSource& source) {
    const int folder = at.folder.get();
    std::optional<OwnFile> copy = makeTemporary(folder);
    if (!copy) {
        if (errno == ENOSPC || errno == EDQUOT) writeError();
        return std::nullopt;
    }
    const int fd = copy->file().get();
    writePieces(fd, source);
    if (SYSTEM_CALL("fsync", ::fsync(fd)) != 0) writeError();
    const std::string kept =
        kCopyPrefix + std::to_string(target) + '-' + copy->name().substr(copy->name().size() - 6);
    if (renameNoReplace(folder, copy->name().c_str(), kept.c_str()) != 0) writeError();
    copy->setName(kept);
    if (!syncFolder(at)) writeError();
    return copy;
}

// Writes `size` bytes from `from` over the file and cuts it there, synced; false where that
// fails.
bool rewrite(int fd, uint64_t size, const std::function<ssize_t(char*, size_t, uint64_t)>& from) {
    const std::unique_ptr<char[]> buffer(new char[kPieceBytes]);
    for (uint64_t at = 0; at < size;) {
        const ssize_t n =
            from(buffer.get(), size_t(std::min<uint64_t>(kPieceBytes, size - at)), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = SYSTEM_CALL(
                "pwrite", ::pwrite(fd, buffer.get() + done, size_t(n - done), off_t(at + done)));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
        at += uint64_t(n);
    }
    return SYSTEM_CALL("ftruncate", ::ftruncate(fd, off_t(size))) == 0 &&
           SYSTEM_CALL("fsync", ::fsync(fd)) == 0;
}

// The other way: the file itself is written, where the rename would change it. Before the
// first old byte is touched, a copy of the new text is kept beside it (or, where the folder
// has no room for one, the old text is kept in memory) and room for all of the new text is
// reserved. A write that fails then is mended: the file is finished from the copy, or its old
// text put back; where that fails too the message names the copy.
void writeInPlace(FileDescriptor& file, const Resolved& at, const struct stat& old, uint64_t size,
                  const ByteSource& source) {
    const int fd = file.get();
    // A file-size limit would cut the writing short with the old text already gone.
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        size > limit.rlim_cur)
        writeError();
    std::optional<OwnFile> copy = keepCopy(at, old.st_ino, source);
    std::string oldText;
    if (!copy) {
        oldText.resize(size_t(old.st_size));
        for (size_t done = 0; done < oldText.size();) {
            const ssize_t n =
                ::pread(fd, oldText.data() + done, oldText.size() - done, off_t(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) writeError();
            done += size_t(n);
        }
    }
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
    const std::string copyName = copy ? copy->name() : std::string();
    FileDescriptor copyFile = copy ? std::move(copy->file()) : FileDescriptor();
    if (copy) copy->keep();
    // Privileges never outlive a change of the text; the kernel drops them on a write, but
    // not on an empty one.
    ::fremovexattr(fd, kCapabilityAttribute);
    bool written = false;
    std::exception_ptr stopped;
    try {
        const uint64_t n = writePieces(fd, source);
        written = SYSTEM_CALL("ftruncate", ::ftruncate(fd, off_t(n))) == 0 &&
                  SYSTEM_CALL("fsync", ::fsync(fd)) == 0;
    } catch (const std::exception&) {
        // Whatever stopped the writing, the copy or the old text is whole.
        stopped = std::current_exception();
    }
    if (!written) {
        if (copy) {
            struct stat kept {};
            const int from = copyFile.get();
            if (::fstat(from, &kept) != 0 ||
                !rewrite(fd, uint64_t(kept.st_size), [from](char* out, size_t n, uint64_t offset) {
                    return SYSTEM_CALL("pread", ::pread(from, out, n, off_t(offset)));
                }))
                throw core::EWriteError("Stream write error. The new text is kept in " +
                                        shown(besideTarget(at, copyName)));
        } else {
            rewrite(fd, oldText.size(), [&oldText](char* out, size_t n, uint64_t offset) {
                std::memcpy(out, oldText.data() + offset, n);
                return ssize_t(n);
            });
            if (stopped) std::rethrow_exception(stopped);
            writeError();
        }
    }
    if (!file.close()) {
        if (copy)
            throw core::EWriteError("Stream write error. The new text is kept in " +
                                    shown(besideTarget(at, copyName)));
        writeError();
    }
    if (!copyName.empty()) ::unlinkat(at.folder.get(), copyName.c_str(), 0);
}

}  // namespace

SourceFile::SourceFile(const QString& name) : m_name(name) {
    const auto cannotOpen = [&] { throw core::EFOpenError("Cannot open file " + shown(name)); };
    // Looked at before it is opened: a pipe would wait for a writer, a device may never end.
    Resolved at;
    if (!resolve(fileNameBytes(name), at) || !at.exists || !S_ISREG(at.info.st_mode)) cannotOpen();
    FileDescriptor fd(reopen(at, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    struct stat info {};
    // A writer's exclusive lock of either kind keeps us out.
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        !lockWholeFile(fd.get(), false))
        cannotOpen();
    const auto tooLarge = [&] { throw core::EFOpenError("File too large: " + shown(name)); };
    if (uint64_t(info.st_size) >= kMaxFileSize) tooLarge();
    m_mode = info.st_mode & 07777;
    if (uint64_t(info.st_size) < kPieceBytes) {
        // Read to its end as `cat` does, whatever its size says: /proc, /sys and the like
        // make their text as it is read.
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
    m_changed = info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
    m_fd = fd.release();
}

SourceFile::~SourceFile() {
    if (m_fd >= 0) ::close(m_fd);
}

void SourceFile::changedWhileRead() const {
    throw core::EReadError("File changed while it was read: " + shown(m_name));
}

// Once the last byte is read: a file that grew, or was written meanwhile, is not taken as it
// is now, half old and half new.
void SourceFile::checkUnchanged() const {
    char more = 0;
    struct stat info {};
    if (::pread(m_fd, &more, 1, off_t(m_size)) != 0 || ::fstat(m_fd, &info) != 0 ||
        uint64_t(info.st_size) != m_size ||
        info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec != m_changed)
        changedWhileRead();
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
        if (n < 0) throw core::EReadError("Cannot read file " + shown(m_name));
        if (n == 0) changedWhileRead();
        done += uint64_t(n);
        if (done == m_size) checkUnchanged();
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
        if (n < 0) cannotRead();
        if (n == 0) changedWhileRead();
        at += uint64_t(n);
        out += n;
    }
    if (from + size == m_size) checkUnchanged();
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

std::optional<FileIdentity> identityOf(const QString& name) {
    Resolved at;
    if (!resolve(fileNameBytes(name), at) || !at.exists) return std::nullopt;
    return FileIdentity{uint64_t(at.info.st_dev), uint64_t(at.info.st_ino)};
}

bool isFolder(const QString& name) {
    Resolved at;
    QByteArray path = fileNameBytes(name);
    if (!path.endsWith('/')) path += '/';
    // A name that ends in a folder: the walk stops there, on no file.
    return !resolve(path, at) && errno == EISDIR;
}

unsigned newFileModeFor(const QString& list) {
    Resolved at;
    if (list.isEmpty() || !resolve(fileNameBytes(list), at) || !at.exists) return 0666;
    return at.info.st_mode & 0666;
}

void writeTextFile(const QString& name, uint64_t size, const ByteSource& source, unsigned newMode) {
    // A file-size limit then fails the write instead of ending the program.
    const SignalIgnored fileSizeSignal(SIGXFSZ);
    // Said so, where the file system cannot hold the name.
    const auto tooLong = [&] { throw core::EFCreateError("File name too long: " + shown(name)); };
    Resolved at;
    if (!resolve(fileNameBytes(name), at)) {
        if (errno == ENAMETOOLONG) tooLong();
        cannotCreate(name);
    }
    // In a sticky folder others may write, a file that is neither ours nor the folder owner's
    // was put there by someone else, as the kernel's fs.protected_regular=2 has it.
    if (at.exists && isSharedSticky(at.folderInfo, S_IWOTH | S_IWGRP) &&
        !ownedHere(at.folderInfo, at.info))
        cannotCreate(name);
    // A pipe, socket or device would be waited on, written to or replaced by a file.
    if (at.exists && !S_ISREG(at.info.st_mode)) cannotCreate(name);
    removeLeftFiles(at, 0);

    // The old file is held, under locks of both kinds, while it is replaced: no other program
    // may use it meanwhile, and one that holds a lock on it keeps it as it is. A new file is
    // made at once, empty, so that a second save of the same name finds it locked; the kernel
    // gives it the mode (the umask, a folder's default access list) the saved file takes.
    OwnFile made;
    FileDescriptor file([&] {
        if (at.exists) return SYSTEM_CALL("open", reopen(at, O_RDWR | O_NONBLOCK | O_NOCTTY));
        const int fd = SYSTEM_CALL(
            "open", ::openat(at.folder.get(), at.name.c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                             mode_t(newMode & 0666)));
        if (fd < 0 && (errno == ENOSPC || errno == EDQUOT)) writeError();
        if (fd < 0 && errno == ENAMETOOLONG) tooLong();
        if (fd >= 0) made.take(at.folder.get(), at.name);
        return fd;
    }());
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        (at.exists && (info.st_ino != at.info.st_ino || info.st_dev != at.info.st_dev)) ||
        !lockWholeFile(file.get(), true))
        cannotCreate(name);
    // A file with more names than one keeps them all only when written in place.
    if (info.st_nlink > 1 || !replaceByRename(name, at, info, file.get(), made, source))
        writeInPlace(file, at, info, size, source);
    made.keep();
    // Recovery copies for this file hold an older text now.
    removeLeftFiles(at, info.st_ino);
}

void writeTextFile(const QString& name, std::string_view bytes, unsigned newMode) {
    writeTextFile(
        name, bytes.size(),
        [bytes](uint64_t at, char* out, size_t room) {
            const size_t n = std::min(room, bytes.size() - size_t(at));
            std::memcpy(out, bytes.data() + at, n);
            return n;
        },
        newMode);
}

namespace testing {
void setCallHook(CallHook hook) {
    callHook() = std::move(hook);
}
}  // namespace testing

}  // namespace files
