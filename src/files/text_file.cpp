// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/text_file.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/errors.h"

namespace files {
namespace {

constexpr uint64_t kMaxFileSize = uint64_t(1) << 31;
// Files are read and written in pieces of this size; no whole-file buffer is held.
constexpr size_t kPieceBytes = size_t(1) << 20;

std::string utf8(const QString& s) {
    return s.toStdString();
}

[[noreturn]] void cannotCreate(const QString& name) {
    throw core::EFCreateError("Cannot create file " + utf8(name));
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

    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    // Some file systems report a failed write only when the file is closed.
    bool close() { return ::close(release()) == 0; }

private:
    int m_fd;
};

// A temporary file that is removed unless it was renamed into place.
class TemporaryFile {
public:
    TemporaryFile(int fd, QByteArray path) : m_file(fd), m_path(std::move(path)) {}
    ~TemporaryFile() {
        if (!m_path.isEmpty()) ::unlink(m_path.constData());
    }
    FileDescriptor& file() { return m_file; }
    const QByteArray& path() const { return m_path; }
    void keep() { m_path.clear(); }

private:
    FileDescriptor m_file;
    QByteArray m_path;
};

QByteArray folderOf(const QByteArray& path) {
    return path.left(path.lastIndexOf('/') + 1);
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

Target resolveTarget(const QString& name) {
    Target target{QFile::encodeName(name)};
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
        if (links == 40 || n <= 0 || size_t(n) == sizeof link) cannotCreate(name);
        const QByteArray to(link, n);
        target.path = to.startsWith('/') ? to : folderOf(target.path) + to;
    }
    // A pipe, socket or device would be waited on, written to or replaced by a file.
    if (!S_ISREG(target.info.st_mode)) cannotCreate(name);
    target.exists = true;
    return target;
}

// Writes what the source produces from the start of the file; returns the number of bytes.
uint64_t writePieces(int fd, const ByteSource& source) {
    const std::unique_ptr<char[]> buffer(new char[kPieceBytes]);
    uint64_t done = 0;
    while (const size_t n = source(done, buffer.get(), kPieceBytes)) {
        size_t at = 0;
        while (at < n) {
            const ssize_t w = ::pwrite(fd, buffer.get() + at, n - at, off_t(done + at));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) writeError();
            at += size_t(w);
        }
        done += n;
    }
    return done;
}

void syncFolder(const QByteArray& folder) {
    const FileDescriptor dir(
        ::open(folder.isEmpty() ? "." : folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder we may not read cannot be synced; a file system that cannot sync folders says
    // EINVAL. Neither is a failed write.
    if (dir.get() >= 0 && ::fsync(dir.get()) != 0 && errno != EINVAL) writeError();
}

// The usual way: a temporary file beside the target, renamed over it once complete. Returns
// false, having changed nothing, where the rename could not keep the old file as it is.
bool replaceByRename(const QString& name, const QByteArray& path, const struct stat* old,
                     const ByteSource& source) {
    const QByteArray folder = folderOf(path);
    // Short and fixed, so that a name of any length has room for it in the folder.
    QByteArray temporaryPath = folder + ".veltran-XXXXXX";
    const int fd = ::mkostemp(temporaryPath.data(), O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOSPC || errno == EDQUOT) writeError();
        if (old && (errno == EACCES || errno == EPERM || errno == ENAMETOOLONG)) return false;
        cannotCreate(name);
    }
    TemporaryFile temporary(fd, temporaryPath);

    if (old) {
        struct stat made {};
        if (::fstat(fd, &made) != 0) writeError();
        // Owner and group first: a change of owner clears the set-id bits of the mode.
        if ((made.st_uid != old->st_uid || made.st_gid != old->st_gid) &&
            ::fchown(fd, old->st_uid, old->st_gid) != 0) {
            if (errno == EPERM) return false;
            writeError();
        }
        if (::fchmod(fd, old->st_mode & 07777) != 0) writeError();
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(fd, 0666 & ~mask) != 0) writeError();
    }

    writePieces(fd, source);
    if (::fsync(fd) != 0 || !temporary.file().close()) writeError();
    if (::rename(temporary.path().constData(), path.constData()) != 0) {
        // A sticky folder, or a file that is a mount point, keeps its name from being
        // replaced; the file itself can still be written.
        if (old && (errno == EPERM || errno == EACCES || errno == EBUSY)) return false;
        writeError();
    }
    temporary.keep();
    // The rename is safe on disk only once the folder is: after a power cut there is then the
    // old file or the new one, never neither.
    syncFolder(folder);
    return true;
}

// The other way: the file itself is written, after room for all of the new text has been
// reserved, so that a full disk fails before the first old byte is overwritten.
void writeInPlace(FileDescriptor& file, const struct stat& old, uint64_t size,
                  const ByteSource& source) {
    const int fd = file.get();
    // A file-size limit would cut the writing short with the old text already gone.
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        size > limit.rlim_cur)
        writeError();
    if (size > 0 && ::posix_fallocate(fd, 0, off_t(size)) != 0) {
        // A reservation that failed half-way may have made the file longer; put back as far as
        // it goes, the error reported is the reservation's.
        [[maybe_unused]] const int undone = ::ftruncate(fd, old.st_size);
        writeError();
    }
    const uint64_t written = writePieces(fd, source);
    if (::ftruncate(fd, off_t(written)) != 0 || ::fsync(fd) != 0 || !file.close()) writeError();
}

}  // namespace

SourceFile::SourceFile(const QString& name) : m_name(name) {
    const QByteArray path = QFile::encodeName(name);
    const auto cannotOpen = [&] { throw core::EFOpenError("Cannot open file " + utf8(name)); };
    // Looked at before it is opened: a pipe would wait for a writer, a device may never end.
    struct stat info {};
    if (::stat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode)) cannotOpen();
    FileDescriptor fd(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    // A writer's exclusive lock of either kind keeps us out.
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        !lockWholeFile(fd.get(), false))
        cannotOpen();
    if (uint64_t(info.st_size) >= kMaxFileSize)
        throw core::EFOpenError("File too large: " + utf8(name));
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    m_size = uint64_t(info.st_size);
    m_fd = fd.release();
}

SourceFile::~SourceFile() {
    ::close(m_fd);
}

void SourceFile::read(const std::function<bool(std::string_view)>& take) const {
    const std::unique_ptr<char[]> buffer(new char[size_t(std::min<uint64_t>(m_size, kPieceBytes))]);
    uint64_t done = 0;
    while (done < m_size) {
        const size_t want = size_t(std::min<uint64_t>(kPieceBytes, m_size - done));
        const ssize_t n = ::pread(m_fd, buffer.get(), want, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw core::EReadError("Cannot read file " + utf8(m_name));
        done += uint64_t(n);
        if (!take({buffer.get(), size_t(n)})) return;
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
    ::signal(SIGXFSZ, SIG_IGN);
    const Target target = resolveTarget(name);
    if (!target.exists) {
        replaceByRename(name, target.path, nullptr, source);
        return;
    }
    // The old file is held, under locks of both kinds, while it is replaced: no other program
    // may use it meanwhile, and one that holds a lock on it keeps it as it is.
    FileDescriptor file(
        ::open(target.path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_ino != target.info.st_ino || info.st_dev != target.info.st_dev ||
        !lockWholeFile(file.get(), true))
        cannotCreate(name);
    // A file with more names than one keeps them all only when written in place.
    if (info.st_nlink > 1 || !replaceByRename(name, target.path, &info, source))
        writeInPlace(file, info, size, source);
}

void writeTextFile(const QString& name, std::string_view bytes) {
    writeTextFile(name, bytes.size(), [bytes](uint64_t at, char* out, size_t room) {
        const size_t n = std::min(room, bytes.size() - size_t(at));
        std::memcpy(out, bytes.data() + at, n);
        return n;
    });
}

}  // namespace files
