// SPDX-License-Identifier: GPL-3.0-or-later
#include "text_file.h"

#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "exceptions.h"

namespace files {
namespace {

constexpr qint64 kMaxFileSize = qint64(1) << 31;

WriteFault& writeFault() {
    static WriteFault fault;
    return fault;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

std::string utf8(const QString& s) {
    return s.toStdString();
}

}  // namespace

void setWriteFault(WriteFault fault) {
    writeFault() = std::move(fault);
}

std::string readTextFile(const QString& name) {
    const QByteArray path = QFile::encodeName(name);
    const FileDescriptor fd(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    // A folder opens on Linux but is no file to read; a writer's exclusive lock keeps us out.
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || S_ISDIR(info.st_mode) ||
        ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0)
        throw EFOpenError("Cannot open file " + utf8(name));
    if (info.st_size >= kMaxFileSize) throw EFOpenError("File too large: " + utf8(name));

    std::string bytes;
    bytes.resize(size_t(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw EReadError("Cannot read file " + utf8(name));
        done += size_t(n);
    }
    return bytes;
}

void writeTextFile(const QString& name, std::string_view bytes) {
    const QFileInfo info(name);
    const QString target = info.isSymLink() ? info.symLinkTarget() : name;

    // Nobody else may hold the old file while it is replaced.
    const FileDescriptor old(
        ::open(QFile::encodeName(target).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (old.get() >= 0 && ::flock(old.get(), LOCK_EX | LOCK_NB) != 0)
        throw EFCreateError("Cannot create file " + utf8(name));

    QSaveFile file(target);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) throw EFCreateError("Cannot create file " + utf8(name));
    ::flock(file.handle(), LOCK_EX | LOCK_NB);

    qint64 written = 0;
    if (const WriteFault& fault = writeFault()) {
        const qint64 taken = fault(bytes);
        written = file.write(bytes.data(), taken);
    } else if (!bytes.empty()) {
        written = file.write(bytes.data(), qint64(bytes.size()));
    }
    if (written != qint64(bytes.size()) || !file.commit()) {
        file.cancelWriting();
        throw EWriteError("Stream write error");
    }
}

}  // namespace files
