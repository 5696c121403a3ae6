// SPDX-License-Identifier: GPL-3.0-or-later
#include <QAction>
#include <QClipboard>
#include <QDropEvent>
#include <QMimeData>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <random>
#include <string>

#include "main_window_fixture.h"
#include "test_support.h"
#include "app/panel_roles.h"
#include "files/file_commands.h"
#include "files/text_file.h"
#include "core/code_page.h"
#include "core/text_codec.h"
#include "toolkit/file_name.h"

using namespace std::string_view_literals;
using core::EncodingDetector;
using core::FileEncoding;
using core::TextDecoder;
using core::TextEncoder;
namespace cp1251 = core::cp1251;

namespace {

const QByteArray kMark("\xEF\xBB\xBF");

// Report lines written as UTF-8, as its file holds them: in UTF-8 or Windows-1251, each line
// ending in CR LF, after the byte-order mark when there is one.
QByteArray reportFile(const QStringList& lines, bool utf8, bool mark) {
    // The mark goes in front of the whole file, not of each line, and is passed as true only for
    // UTF-8 reports here.
    QByteArray out = mark ? kMark : QByteArray();
    for (const QString& line : lines)
        out += (utf8 ? line.toUtf8() : b(cp1251::fromUtf8(s(line.toUtf8())))) + "\r\n";
    return out;
}

// The literal's length comes from the compiler, so zero bytes inside it are kept: "a\0b"_bytes has
// three bytes. Building a QByteArray from the bare pointer would end at the first zero.
QByteArray operator""_bytes(const char* bytes, size_t n) {
    return QByteArray(bytes, qsizetype(n));
}

// Text as UTF-16 bytes, little-endian or big-endian.
QByteArray utf16(std::u16string_view text, bool little = true) {
    // Splits each unit in two without checking it, so lone surrogates come through for the tests
    // that need them. The letter ж, 0x0436, becomes 36 04 in little-endian order and 04 36 in
    // big-endian.
    QByteArray out;
    for (const char16_t u : text) {
        out += char(little ? u & 0xFF : u >> 8);
        out += char(little ? u >> 8 : u & 0xFF);
    }
    return out;
}

// Five fixed lines, the fourth of them empty, followed by the repeated entries. For яблоко, груша,
// яблоко the call is report(3, 6, 2, {"яблоко (2 повт.)"}): three lines, six characters in the
// longest, two distinct.
QStringList report(int total, int longest, int distinct, const QStringList& repeats) {
    return QStringList{QStringLiteral("Общее количество записей: %1 шт.").arg(total),
                       QStringLiteral("Максимальная строка: %1 символов").arg(longest),
                       QStringLiteral("Уникальных записей: %1 шт.").arg(distinct), QString(),
                       QStringLiteral("Повторы:")} +
           repeats;
}

// The name as the bytes system calls take. Where constData() is used directly in a call, the
// temporary array lives until the end of that full statement, so the pointer must not be stored.
QByteArray path8(const QString& name) {
    return QFile::encodeName(name);
}

// A regression that blocks in a system call ends the test program instead of hanging it.
class Deadline {
public:
    // When the time runs out SIGALRM arrives, and its default action ends the process. A process
    // has just one such alarm, so two of these objects must not overlap: the inner one would
    // cancel the outer one's.
    explicit Deadline(unsigned seconds) { ::alarm(seconds); }
    ~Deadline() { ::alarm(0); }
};

// The code -1 is also what remains when the pipe could not be made. Callers' bodies return 2 when
// their own preparation fails and 0 when it went through, so comparing with 0 catches each of
// these cases.
struct ChildResult {
    int exitCode = -1;  // -1: killed, or still running at the deadline
    QByteArray output;
};

// Runs `body` in a forked child and collects what it writes to the descriptor it gets. The
// test process has a single thread, so the child may use everything the parent had.
ChildResult runChild(const std::function<int(int out)>& body, int seconds = 60) {
    // The child writes its findings to a pipe, because nothing it changes in memory reaches the
    // parent. The close-on-exec flag keeps the pipe out of programs started by exec, while the
    // fork itself still passes it on.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // This code remains when the body throws, since the exception must not leave the child's
        // branch. The child ends with _exit, which skips destructors and exit handlers; otherwise
        // it would remove the temporary folder the parent is still using.
        int code = 99;
        try {
            code = body(fds[1]);
        } catch (...) {
        }
        ::_exit(code);
    }
    ::close(fds[1]);
    ChildResult result;
    QElapsedTimer clock;
    clock.start();
    // Reads until the pipe reports its end, which comes once the child has gone and its writing
    // end with it. That works only because the parent closed its own copy of that end above.
    // Reading while the child runs also keeps the child from blocking on a full pipe.
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        // The time left is worked out anew on each turn, so the limit covers the child's whole run
        // and not each wait. A child that keeps writing is cut off as surely as a silent one.
        const qint64 left = seconds * 1000 - clock.elapsed();
        if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        result.output.append(buffer, n);
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code and keeps the -1. killedAtAnyCall() relies on
    // this to tell a save that was killed from one that went through.
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

void say(int out, const QString& text) {
    // Written straight to the descriptor, without a stdio buffer, because _exit would throw such a
    // buffer away. Each message ends in a line feed, which the expected outputs count in.
    const QByteArray b = text.toUtf8() + '\n';
    (void)!::write(out, b.constData(), size_t(b.size()));
}

// Another process holding a lock on a file, until this object goes.
class HeldLock {
public:
    // The test tables carry these values as int and cast them back, so the table needs no type of
    // its own for them.
    enum Kind { flockExclusive, flockShared, fcntlWrite, fcntlRead, lockfRegion };

    // The lock is taken in a child because fcntl locks belong to a process and do not conflict
    // within it: held by the test itself, such a lock would not be noticed by the code under test.
    // One pipe reports that the lock is taken, the other keeps the child alive.
    HeldLock(const QString& file, Kind kind) {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            // A write lock through fcntl and a lock through lockf need a descriptor open for
            // writing, a read lock one open for reading. flock does not depend on the mode.
            const int fd = ::open(path8(file).constData(),
                                  kind == flockShared || kind == fcntlRead ? O_RDONLY : O_RDWR);
            char c = fd >= 0 && take(fd, kind) ? '1' : '0';
            (void)!::write(ready[1], &c, 1);
            (void)!::read(release[0], &c, 1);  // until the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        // The parent's end of the second pipe. The child waits in read() for as long as this stays
        // open, and with it the lock stays held.
        m_release = release[1];
        char c = 0;
        // Waits for the child's answer, so the lock is in place by the time the constructor
        // returns. If the child dies first, read() gives 0 and held() stays false, which the tests
        // check before they go on.
        m_held = ::read(ready[0], &c, 1) == 1 && c == '1';
        ::close(ready[0]);
    }
    ~HeldLock() {
        // Closing the pipe ends the child's read, the child exits, and the kernel drops its locks.
        // Waiting for it matters: saveHonoursLocks() saves the same file straight after the scope
        // ends and expects no lock to be left.
        if (m_release >= 0) ::close(m_release);
        if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
    }
    bool held() const { return m_held; }

private:
    // Each form is the one that does not wait. A lock already held by someone else gives false at
    // once instead of hanging the child, and the parent that is waiting for its answer.
    static bool take(int fd, Kind kind) {
        // All fields start at zero. For the fcntl locks a start and a length of 0, counted from
        // the beginning, mean the whole file, however long it grows.
        struct flock lock {};
        lock.l_whence = SEEK_SET;
        switch (kind) {
            case flockExclusive:
                return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            case flockShared:
                return ::flock(fd, LOCK_SH | LOCK_NB) == 0;
            case fcntlWrite:
                lock.l_type = F_WRLCK;
                return ::fcntl(fd, F_SETLK, &lock) == 0;
            case fcntlRead:
                lock.l_type = F_RDLCK;
                return ::fcntl(fd, F_SETLK, &lock) == 0;
            case lockfRegion:
                // The first bytes only, as a program guarding a header would.
                return ::lockf(fd, F_TLOCK, 4) == 0;
        }
        return false;
    }

    pid_t m_pid = -1;
    int m_release = -1;
    bool m_held = false;
};

// A tmpfs of 64 KiB mounted for one test, so a full disk is real.
class SmallDisk {
public:
    SmallDisk() {
        // Mounting needs privileges that an ordinary test run lacks. A failure is only remembered
        // here, and the test that wants the disk skips its rows when mounted() is false.
        m_mounted = ::mount("tmpfs", path8(m_dir.path()).constData(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallDisk() {
        // The detaching form works even while something still has a file open there. This body
        // runs before the member folder is destroyed, so the mount is gone when the folder itself
        // is removed.
        if (m_mounted) ::umount2(path8(m_dir.path()).constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString folder() const { return m_dir.path(); }
    // Takes every free block.
    void fill() {
        // Writes blocks of 4,096 bytes until a write fails. The filler file stays on the disk, so
        // a listing meant for comparison has to be taken after this call, as
        // fullDiskKeepsOldFile() does.
        const int fd = ::open(path8(path("filler")).constData(), O_WRONLY | O_CREAT, 0644);
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }

private:
    TemporaryFolder m_dir;
    bool m_mounted = false;
};

QStringList filesIn(const QString& folder) {
    // Hidden entries are asked for because the save's own files begin with a dot, system entries
    // so that pipes, sockets and dangling links are listed too. Sorting by name makes the result
    // comparable with a written list.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

struct stat statOf(const QString& name) {
    // Looks at the name itself and does not follow a link. For a missing name the structure stays
    // all zero, so its mode matches no file type.
    struct stat info {};
    ::lstat(path8(name).constData(), &info);
    return info;
}

uid_t nobodyUid() {
    // Systems differ in which accounts they define; without this name the number 65534 is used.
    // The group below works the same way, under the name nogroup.
    const passwd* p = ::getpwnam("nobody");
    return p ? p->pw_uid : 65534;
}

gid_t nogroupGid() {
    const group* g = ::getgrnam("nogroup");
    return g ? g->gr_gid : 65534;
}

// Binds a UNIX socket at the name; the descriptor is kept open for the test's duration.
int bindSocket(const QString& name) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray p = path8(name);
    // The name needs a closing zero within sun_path, so one as long as the array is already too
    // long. The structure was zeroed above, which supplies that closing byte after the copy.
    if (fd < 0 || size_t(p.size()) >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, p.constData(), size_t(p.size()));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    return fd;
}

// Makes the named kind of node that is not a regular file.
bool makeNode(const QString& name, const QString& kind, int& socketFd) {
    // Only the socket kind sets socketFd, and the caller has to close it. The other kinds leave it
    // as the caller set it, which is why the tests start it at -1.
    const QByteArray p = path8(name);
    if (kind == "fifo") return ::mkfifo(p.constData(), 0644) == 0;
    if (kind == "socket") return (socketFd = bindSocket(name)) >= 0;
    // A link that points at its own name: following it never ends at a file, and the kernel gives
    // up with an error.
    if (kind == "symlink loop") return ::symlink(p.constData(), p.constData()) == 0;
    if (kind == "folder") return QDir().mkdir(name);
    // A second name for the null device, which a save must not replace.
    if (kind == "device") return ::mknod(p.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    return false;
}

// Every extended attribute of a file (access lists included), name and value.
QMap<QByteArray, QByteArray> attributesOf(const QString& name) {
    QMap<QByteArray, QByteArray> out;
    const QByteArray p = path8(name);
    char names[65536];
    const ssize_t n = ::llistxattr(p.constData(), names, sizeof names);
    // The names come as one block of strings, each closed by a zero, so the step is the length
    // plus one. With no attributes, or on an error, n is not positive and the map stays empty.
    for (const char* at = names; n > 0 && at < names + n; at += std::strlen(at) + 1) {
        char value[65536];
        const ssize_t v = ::lgetxattr(p.constData(), at, value, sizeof value);
        // An attribute that cannot be read keeps its place in the map under a marker, so comparing
        // two maps still notices when it appears or disappears.
        out.insert(at, v >= 0 ? QByteArray(value, v) : QByteArray("<unreadable>"));
    }
    return out;
}

// Runs a tool; the exit code, or -1 when it cannot be started.
int runTool(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Waits at most two minutes. A tool that cannot start, does not finish in time or crashes
    // gives -1, so callers can tell it from one that ran and returned an error; its messages are
    // in the output along with the normal text.
    if (!process.waitForStarted() || !process.waitForFinished(120000)) return -1;
    if (output) *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Sets one of the kernel's own rules for sticky folders for one test; -1 leaves it as it is.
class KernelLinkRule {
public:
    explicit KernelLinkRule(int value, const char* file = "/proc/sys/fs/protected_symlinks")
        : m_file(file) {
        // The value found is kept for the destructor. With -1 nothing is written and set() is
        // true; with a real value and no such file in this kernel set() is false, and the test
        // skips.
        m_old = readFile(m_file);
        if (value < 0 || m_old == "<missing>") {
            m_set = value < 0;
            return;
        }
        QFile f(m_file);
        m_set = f.open(QIODevice::WriteOnly) && f.write(QByteArray::number(value)) > 0;
        // Only a write that succeeded is undone later. The setting is shared by the whole machine,
        // so the object has to live to the end of the test and no longer.
        m_changed = m_set;
    }
    ~KernelLinkRule() {
        if (!m_changed) return;
        QFile f(m_file);
        if (f.open(QIODevice::WriteOnly)) f.write(m_old);
    }
    bool set() const { return m_set; }

private:
    // Holds the pointer and not a copy, so the name must outlive the object; the names used here
    // are string literals.
    const char* m_file;
    QByteArray m_old;
    bool m_set = false;
    bool m_changed = false;
};

// A btrfs file system in a file, mounted for one test.
class LoopBtrfs {
public:
    LoopBtrfs() {
        // The image and the place it is mounted on share one temporary folder, which disappears
        // with the object.
        const QString image = m_dir.filePath("image"), mount = m_dir.filePath("mnt");
        QFile file(image);
        // 120 << 20 is 120 MiB. resize() only sets the length, so the image takes up disk space as
        // blocks are written to it.
        if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(120) << 20)) {
            m_why = "cannot make the image file";
            return;
        }
        file.close();
        QDir().mkpath(mount);
        // Other users reach the mounted files too.
        ::chmod(path8(m_dir.path()).constData(), 0755);
        QByteArray out;
        // The sign tells the two failures apart for the skip message: below zero the tool could
        // not be run, above zero it ran and said why it failed.
        const int made = runTool("mkfs.btrfs", {"-q", image}, &out);
        if (made != 0) {
            m_why = made < 0 ? "mkfs.btrfs is missing (package btrfs-progs)"
                             : "mkfs.btrfs failed: " + QString::fromLocal8Bit(out);
            return;
        }
        if (runTool("mount", {"-o", "loop", image, mount}, &out) != 0) {
            m_why =
                "cannot mount a btrfs image here (no btrfs in the kernel, or no loop "
                "devices or mounts allowed): " +
                QString::fromLocal8Bit(out);
            return;
        }
        // Set as the last step, so the destructor unmounts only what was mounted. Each earlier
        // return leaves its reason in m_why for the test to print when it skips.
        m_mounted = true;
    }
    ~LoopBtrfs() {
        // Runs before the folder member is destroyed. Without the unmount the folder could not be
        // removed, as its subfolder would still be in use.
        if (m_mounted) runTool("umount", {m_dir.filePath("mnt")});
    }
    bool mounted() const { return m_mounted; }
    QString why() const { return m_why; }
    QString path(const QString& name) const { return m_dir.filePath("mnt/" + name); }

private:
    TemporaryFolder m_dir;
    bool m_mounted = false;
    QString m_why;
};

// Counts the blocks open to ordinary users, which can be fewer than all the free ones, and gives 0
// when the file system cannot be asked.
uint64_t freeBytes(const QString& folder) {
    struct statvfs info {};
    return ::statvfs(path8(folder).constData(), &info) == 0
               ? uint64_t(info.f_bavail) * info.f_frsize
               : 0;
}

// The recovery copies an in-place save keeps beside the file until it is written.
QStringList copiesIn(const QString& folder) {
    // The pattern is anchored and includes "copy-", so a plain temporary file such as
    // .veltran-AbC123 is not taken for a recovery copy.
    return filesIn(folder).filter(QRegularExpression("^\\.veltran-copy-"));
}
}  // namespace

// Most tests drive the window as a user would: they write a list, run menu commands with prepared
// dialog answers, then compare panes, status panels, messages and the files on disk. Where the
// user, the limits or a single system call matter, they call the functions in files directly,
// often in a forked child, so that whatever the child gives up does not affect the tests after it.
class TestFiles : public QObject, MainWindowFixture {
    Q_OBJECT

private:
    TemporaryFolder m_dir;

    // Absolute names pass through unchanged, so one column of a table can hold both test files and
    // names such as /dev/zero.
    QString path(const QString& name) const {
        return name.startsWith('/') ? name : m_dir.filePath(name);
    }

    // An empty answer stands for a cancelled dialog.
    void open(std::optional<QString> answer) { runCommand(Form1->N3, {answer}); }
    void filter() { runCommand(Form1->N7); }
    void commas() { runCommand(Form1->N8); }
    // The command may show two dialogs, first for the result and then for the report, and the
    // answers are given in that order. The log lists what was proposed in those that appeared, so
    // a list of one name shows that the command ended after the first.
    DialogLog save(std::optional<QString> result, std::optional<QString> report) {
        return runCommand(Form1->N4, {result, report});
    }

private slots:
    // Runs before each row of a table, not just before each test, so rows cannot see each other's
    // files, panes or messages.
    void init() {
        // Each test starts with an empty folder.
        for (const QFileInfo& f : QDir(m_dir.path())
                                      .entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                     QDir::System | QDir::NoDotAndDotDot)) {
            // isDir() is also true for a link to a folder. Such a link must be removed as a link;
            // going into it would delete the files of the folder it leads to.
            if (f.isDir() && !f.isSymLink())
                QDir(f.filePath()).removeRecursively();
            else
                QFile::remove(f.filePath());
        }
        createWindow();
    }
    void cleanup() { destroyWindow(); }

    void opensFileBytes_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("pane");
        // Counts lines, not breaks: a final break adds no line, while a last line without one
        // counts. In the row with many lines the number is 60 + 2 * 40 = 140, as each "x\ry\r\n"
        // holds two lines.
        QTest::addColumn<int>("lines");
        QTest::newRow("CR LF") << QByteArray("a\r\nb\r\nc") << QByteArray("a\r\nb\r\nc") << 3;
        QTest::newRow("LF only") << QByteArray("a\nb\nc\n") << QByteArray("a\r\nb\r\nc\r\n") << 3;
        QTest::newRow("CR only") << QByteArray("a\rb\rc") << QByteArray("a\r\nb\r\nc") << 3;
        // The breaks are LF, CR, CR and CR LF, four in all, which leaves the lines a, empty, b,
        // empty and c. LF followed by CR is two breaks; only CR followed by LF is one.
        QTest::newRow("mixed") << QByteArray("a\n\rb\r\r\nc") << QByteArray("a\r\n\r\nb\r\n\r\nc")
                               << 5;
        QTest::newRow("final break") << QByteArray("a\r\n") << QByteArray("a\r\n") << 1;
        // Long enough for the breaks to be counted and widened sixty-four bytes at a time.
        QTest::newRow("many lines, every form of break")
            << QByteArray("line\n").repeated(60) + QByteArray("x\ry\r\n").repeated(40)
            << QByteArray("line\r\n").repeated(60) + QByteArray("x\r\ny\r\n").repeated(40) << 140;
        // The lengths are given because the text has a zero byte inside. The two breaks grow from
        // one byte to two each, which turns 9 bytes into 11.
        QTest::newRow("NUL inside a line")
            << QByteArray("ab\ncd\0ef\n", 9) << QByteArray("ab\r\ncd\0ef\r\n", 11) << 2;
        QTest::newRow("NULs only") << QByteArray(3, '\0') << QByteArray(3, '\0') << 1;
        QTest::newRow("empty") << QByteArray() << QByteArray() << 0;
        QTest::newRow("UTF-8 mark is no part of the text")
            << QByteArray("\xEF\xBB\xBFx\n") << QByteArray("x\r\n") << 1;
    }
    void opensFileBytes() {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, pane);
        QFETCH(int, lines);
        // Both panels get leftovers from earlier work, so the checks at the end show that opening
        // a file resets them and not merely that they started out right.
        Form1->StatusBar1->panel(CommaCountPanel).SetText("7");
        Form1->StatusBar1->panel(PaneTagPanel).SetText(cp("(результат)"));
        writeFile(path("list.txt"), file);
        open(path("list.txt"));
        QCOMPARE(m_messages, QStringList());
        QCOMPARE(b(Form1->Memo1->Lines->Text()), pane);
        QCOMPARE(Form1->Caption(), QStringLiteral("Вельтранlist.txt"));
        QCOMPARE(panel(LineCountPanel), std::to_string(lines));
        QCOMPARE(panel(CommaCountPanel), std::string("0"));
        QCOMPARE(panel(PaneTagPanel), cp("(оригинал)"));
    }

    // The full path takes the place of %1. The message for a folder has no full stop at the end,
    // unlike the others, and the comparison is exact.
    void openFailuresChangeNothing_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing file") << "missing.txt"
                                      << ""
                                      << "Cannot open file %1.";
        QTest::newRow("missing folder") << "nowhere/x.txt"
                                        << ""
                                        << "Cannot open file %1.";
        QTest::newRow("a folder") << "."
                                  << ""
                                  << "Cannot open file %1";
        // Nothing may wait for a writer or read for ever.
        QTest::newRow("named pipe") << "pipe.txt"
                                    << "fifo"
                                    << "Cannot open file %1.";
        QTest::newRow("socket") << "socket.txt"
                                << "socket"
                                << "Cannot open file %1.";
        QTest::newRow("endless device") << "/dev/zero"
                                        << ""
                                        << "Cannot open file %1.";
        QTest::newRow("random device") << "/dev/urandom"
                                       << ""
                                       << "Cannot open file %1.";
        QTest::newRow("symlink loop") << "loop.txt"
                                      << "symlink loop"
                                      << "Cannot open file %1.";
    }
    void openFailuresChangeNothing() {
        QFETCH(QString, name);
        QFETCH(QString, node);
        QFETCH(QString, message);
        // A list is opened first so that there is something to lose: the pane, the caption and the
        // comma panel must still show it after the failure.
        writeFile(path("first.txt"), "one\ntwo\n");
        open(path("first.txt"));
        Form1->StatusBar1->panel(CommaCountPanel).SetText("3");
        const QString full = path(name);
        int socketFd = -1;
        if (!node.isEmpty()) QVERIFY(makeNode(full, node, socketFd));
        {
            // Opening a pipe for reading normally waits for a writer, and the endless devices
            // never reach an end. If that happened the alarm would stop the program after 20
            // seconds.
            const Deadline deadline(20);
            open(full);
        }
        // Cleared away before the checks, since a failing QCOMPARE returns from the function at
        // once.
        if (socketFd >= 0) ::close(socketFd);
        if (!node.isEmpty()) QFile::remove(full);
        QCOMPARE(m_messages, QStringList{message.arg(full)});
        QCOMPARE(Form1->Memo1->Lines->Text(), std::string("one\r\ntwo\r\n"));
        QCOMPARE(Form1->Caption(), QStringLiteral("Вельтранfirst.txt"));
        QCOMPARE(panel(CommaCountPanel), std::string("3"));
        // The failed name is the source name from now on.
        QCOMPARE(Form1->OpenDialog1->FileName, full);
        // Both dialogs are cancelled; the command runs only to show which name it proposes now.
        const DialogLog s = save(std::nullopt, std::nullopt);
        QCOMPARE(s.proposedNames.first(), QStringLiteral("Результат ") + files::bareFileName(full));
    }

    // Another program writing the file keeps it from being read; readers share it.
    void openHonoursWritersLocks_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("opens");
        QTest::newRow("flock, exclusive") << int(HeldLock::flockExclusive) << false;
        QTest::newRow("fcntl write lock") << int(HeldLock::fcntlWrite) << false;
        QTest::newRow("lockf on a region") << int(HeldLock::lockfRegion) << false;
        // Shared locks stand for other readers and do not prevent opening. For a save the same two
        // kinds are a refusal, see saveHonoursLocks().
        QTest::newRow("flock, shared") << int(HeldLock::flockShared) << true;
        QTest::newRow("fcntl read lock") << int(HeldLock::fcntlRead) << true;
    }
    void openHonoursWritersLocks() {
        QFETCH(int, kind);
        QFETCH(bool, opens);
        writeFile(path("locked.txt"), "new\n");
        Form1->Memo1->Lines->SetText("old\n");
        {
            // The scope holds the lock around the opening and lets it go before the checks, so
            // that the other process is gone even when one of them fails.
            const HeldLock lock(path("locked.txt"), HeldLock::Kind(kind));
            QVERIFY(lock.held());
            open(path("locked.txt"));
        }
        if (opens) {
            QCOMPARE(m_messages, QStringList());
            QCOMPARE(Form1->Memo1->Lines->Text(), std::string("new\r\n"));
        } else {
            QCOMPARE(m_messages,
                     QStringList{QStringLiteral("Cannot open file %1.").arg(path("locked.txt"))});
            QCOMPARE(Form1->Memo1->Lines->Text(), std::string("old\r\n"));
        }
    }

    // The pane's own memory runs out while the new text is being taken: the old text stays.
    void openOutOfMemoryKeepsPane() {
        // The address sanitizer reserves a huge range of addresses for itself, so a limit just
        // above the current size could not work.
        if (kAddressSanitizer) QSKIP("no address-space limit under the address sanitizer");
        // The line is in Windows-1251, one byte a letter. Cyrillic letters take two bytes in the
        // pane's UTF-8, so a file of 48 MiB needs nearly twice that as text.
        QByteArray line = QByteArray(cp("Строка списка, в которой одна кириллица\r\n").c_str());
        QByteArray big;
        big.reserve(64 << 20);
        while (big.size() < (48 << 20)) big += line;
        writeFile(path("big.txt"), big);
        // Gives the buffer back before the fork. Otherwise the child would start with these
        // megabytes already in its address space, and the limit measured from there would mean
        // something else.
        big.clear();
        big.squeeze();
        writeFile(path("small.txt"), "old\n");
        open(path("small.txt"));

        // The limit is set in a child because both its soft and its hard value are lowered; an
        // ordinary process could not raise it again for the tests that follow.
        const ChildResult child = runChild([this](int out) {
            // Room for a few more megabytes, not for 90 MB of new text.
            const long vm = [] {
                // Finds the address space in use from the VmSize line, which the kernel gives in
                // KiB. The result 0 means that it could not be read, and the child then returns 2
                // without testing anything.
                QFile status("/proc/self/status");
                if (!status.open(QIODevice::ReadOnly)) return 0L;
                for (const QByteArray& l : status.readAll().split('\n'))
                    if (l.startsWith("VmSize:")) return l.mid(7).trimmed().split(' ')[0].toLong();
                return 0L;
            }();
            // Allows 24 * 1024 KiB, that is 24 MiB, on top of what is in use, and multiplies by
            // 1024 to get the bytes setrlimit() takes.
            const rlimit limit{rlim_t(vm + 24 * 1024) * 1024, rlim_t(vm + 24 * 1024) * 1024};
            if (vm == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) return 2;
            open(path("big.txt"));
            say(out, m_messages.join('|'));
            say(out, QString::fromStdString(Form1->Memo1->Lines->Text()));
            say(out, Form1->Caption());
            return 0;
        });
        QCOMPARE(child.exitCode, 0);
        QCOMPARE(QString::fromUtf8(child.output),
                 QStringLiteral("Text exceeds memo capacity.\nold\r\n\nВельтранsmall.txt\n"));
    }

    // Every other failure that escapes a handler and is a lack of memory reads as such.
    void outOfMemoryElsewhere() {
        // Replaces the handler of a menu command that normally needs little memory. The window is
        // built anew for each test, so the replacement does not outlive this one.
        Form1->N8->OnClick = [](TObject*) { throw std::bad_alloc(); };
        commas();
        QCOMPARE(m_messages, QStringList{QStringLiteral("Out of memory.")});
    }

    // Past 2 GiB a list opens when memory holds it; one that memory cannot hold (a sparse
    // file of 1 TiB, no disk taken) is refused before it is read, the pane's text kept.
    void refusesListPastMemory() {
        writeFile(path("small.txt"), "old\n");
        open(path("small.txt"));
        const QString huge = path("huge.bin");
        {
            QFile f(huge);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // 1 << 40 bytes is 1 TiB. Only the length is set, and the inner scope closes the file
            // before it is opened as a list.
            QVERIFY(f.resize(qint64(1) << 40));
        }
        open(huge);
        QCOMPARE(m_messages, QStringList{QStringLiteral("Not enough memory.")});
        QCOMPARE(QString::fromStdString(Form1->Memo1->Lines->Text()), QStringLiteral("old\r\n"));
        QCOMPARE(Form1->Caption(), QStringLiteral("Вельтранsmall.txt"));
    }

    void cancelKeepsEverything() {
        // The first cancel happens before anything was picked, so the name must stay empty; the
        // second happens with a list open, whose name must stay.
        open(std::nullopt);
        QCOMPARE(Form1->OpenDialog1->FileName, QString());
        writeFile(path("a.txt"), "x\n");
        open(path("a.txt"));
        open(std::nullopt);
        QCOMPARE(Form1->OpenDialog1->FileName, path("a.txt"));
        QCOMPARE(Form1->Memo1->Lines->Text(), std::string("x\r\n"));
        QCOMPARE(Form1->Caption(), QStringLiteral("Вельтранa.txt"));
    }

    void secondOpenReplacesFirst() {
        writeFile(path("a.txt"), "a\na\n");
        writeFile(path("b.txt"), "b\n");
        open(path("a.txt"));
        // Fills the result pane with the one distinct line of the first list. The last check
        // expects that line to be still there after the second list has been opened.
        filter();
        open(path("b.txt"));
        QCOMPARE(Form1->Memo1->Lines->Text(), std::string("b\r\n"));
        QCOMPARE(Form1->Caption(), QStringLiteral("Вельтранb.txt"));
        // The previous output stays until the next run.
        QCOMPARE(Form1->Memo2->Lines->Text(), std::string("a\r\n"));
    }

    // Files are read and saved in pieces of a megabyte: characters and breaks that straddle
    // a piece's end come through whole.
    void cyrillicRoundTrip_data() {
        QTest::addColumn<QByteArray>("text");
        std::string all;
        // Every byte but NUL and the two break characters goes on one line. A NUL has tests of its
        // own, and a break would be rewritten as CR LF, so the file could not come back unchanged.
        for (int b = 1; b < 256; ++b)
            if (b != '\r' && b != '\n') all += char(b);
        all += "\r\n" + cp("Иванов, Пётр\r\nёЁ№\x98\r\n");
        QTest::newRow("every byte") << b(all);
        std::string big;
        // The running number makes each line different. Filtering drops repeated lines, so with
        // none repeated the result must equal the file byte for byte.
        for (int i = 0; big.size() < (3u << 20); ++i)
            big += cp("строка № ") + std::to_string(i) + cp(" — «кавычки», ё\r\n");
        QTest::newRow("three megabytes") << b(big);
    }
    void cyrillicRoundTrip() {
        QFETCH(QByteArray, text);
        writeFile(path("clients.txt"), text);
        open(path("clients.txt"));
        filter();
        // The filter runs in between because the file is written from the result pane, not from
        // the source pane.
        save(path("out.txt"), std::nullopt);
        QCOMPARE(m_messages, QStringList());
        QVERIFY(readFile(path("out.txt")) == text);
    }

    // Pieces cut anywhere, even between CR and LF or inside a character, make the same text,
    // of the length measured beforehand.
    void piecesMakeTheWholeText_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("utf8");
        QTest::newRow("breaks") << QByteArray("a\r\nb\rc\nd\r\r\n\n\re\r") << false;
        QTest::newRow("Cyrillic and signs") << b(cp("Жёлтый — «№1»™\r\nы\x98\r")) << false;
        // A NUL stands between CR and LF, so they are two breaks and not one. The length 7 is
        // needed for the part after the NUL to be included.
        QTest::newRow("NUL") << QByteArray("ab\r\0\ncd", 7) << false;
        // Longer than the blocks of sixteen bytes measured at once, breaks on their edges.
        QTest::newRow("letters over blocks")
            << b(cp("Съешь же ещё этих мягких\r\nфранцузских булок,\r\rда выпей чаю\n"
                    "ABCDEFGHIJKLMNO\r\nабвгдеж\r\n\n"))
            << false;
        QTest::newRow("signs over blocks")
            << b(cp("№ 15 — «Ёлки» …\r\nцена 10 € ‰ ™ ежедневно\rПЯТЬ\r\n")) << false;
        QTest::newRow("UTF-8 over blocks")
            << QByteArray(
                   "Съешь же ещё этих мягких\r\nфранцузских булок,\r\rда выпей\n"
                   "ABCDEFGHIJKLMNOPQRSTU\r\n€ 😀\r\n\n")
            << true;
        QTest::newRow("UTF-8 NUL") << QByteArray("абв\r\0\nгде", 13) << true;
    }
    void piecesMakeTheWholeText() {
        QFETCH(QByteArray, file);
        QFETCH(bool, utf8);
        const core::Encoding encoding = utf8 ? core::Encoding::Utf8 : core::Encoding::SingleByte;
        const std::string_view all(file.constData(), size_t(file.size()));
        // A plain reference, built one byte at a time with the whole text at hand. The decoder has
        // to reach the same text although it sees pieces and must remember what came at the end of
        // the last one.
        std::string expected;
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i] == '\r' || all[i] == '\n') {
                expected += "\r\n";
                // A CR takes the LF after it along, so the pair gives one break. A lone CR or a
                // lone LF gives a break of its own.
                if (all[i] == '\r' && i + 1 < all.size() && all[i + 1] == '\n') ++i;
            } else {
                expected += utf8 ? std::string(1, all[i]) : core::cp1251::toUtf8(all.substr(i, 1));
            }
        }
        // Tries each pair of cuts, including empty pieces and cuts at both ends. For n bytes that
        // is (n + 1)(n + 2) / 2 ways; the row of 7 bytes is decoded 8 * 9 / 2 = 36 times.
        for (size_t cut1 = 0; cut1 <= all.size(); ++cut1)
            for (size_t cut2 = cut1; cut2 <= all.size(); ++cut2) {
                // Measuring and decoding each carry state from one piece to the next, so they need
                // a decoder each. One decoder doing both would meet every piece twice.
                core::TextDecoder measuring(encoding), decoding(measuring);
                const std::string_view pieces[] = {all.substr(0, cut1),
                                                   all.substr(cut1, cut2 - cut1), all.substr(cut2)};
                uint64_t size = 0;
                std::string made;
                for (std::string_view piece : pieces) {
                    size += measuring.measure(piece);
                    // The output buffer is sized from the piece's length by maxDecoded(); what
                    // decode() returns is the part really filled, and only that is appended.
                    std::string out(core::TextDecoder::maxDecoded(piece.size()), '\0');
                    made.append(out.data(), decoding.decode(piece, out.data()));
                }
                QCOMPARE(made, expected);
                QCOMPARE(size, uint64_t(expected.size()));
            }

        // And back, into pieces of any size.
        if (utf8) return;
        // The way back starts from the pane's text, whose breaks are all CR LF by now. The result
        // is thus compared with that text in the code page and not with the original file.
        const std::string codePage = core::cp1251::fromUtf8(expected);
        // The room stays within the four bytes of the buffer. With room for a single byte even CR
        // and LF go out in separate calls, and a return of 0 ends the loop.
        for (size_t room = 1; room <= 4; ++room) {
            core::TextEncoder encoder(expected, core::Encoding::SingleByte);
            QCOMPARE(encoder.size(), uint64_t(codePage.size()));
            std::string made;
            char out[4];
            while (const size_t n = encoder.next(out, room)) made.append(out, n);
            QCOMPARE(made, codePage);
        }
    }

    // UTF-16 in pieces cut anywhere, even inside a unit or between the halves of a pair, makes
    // the same pane text, of the measured length, and is written back byte for byte.
    void utf16PiecesMakeTheWholeText_data() {
        QTest::addColumn<QByteArray>("units");  // little-endian
        QTest::addColumn<QByteArray>("pane");
        QTest::addColumn<bool>("exact");  // written back as it was: breaks already CR LF
        QTest::newRow("CR LF breaks") << utf16(u"ab\r\nжз\r\n") << "ab\r\nжз\r\n"_bytes << true;
        // The breaks become CR LF in the pane, so the file cannot come back as it was. Such a row
        // checks only the reading.
        QTest::newRow("lone CR and LF") << utf16(u"a\rb\nc\r") << "a\r\nb\r\nc\r\n"_bytes << false;
        QTest::newRow("pair") << utf16(u"x😀y") << "x😀y"_bytes << true;
        // The literal is split in two because a hex escape takes all the hex digits that follow,
        // and "a" is one. The lone unit D83D becomes ED A0 BD, the three bytes its number would
        // take as an ordinary character.
        QTest::newRow("lone high, then a letter") << utf16(
                                                         u"\xD83D"
                                                         u"a")
                                                  << "\xED\xA0\xBD"
                                                     "a"_bytes
                                                  << true;
        QTest::newRow("lone high at the end") << utf16(u"a\xD83D") << "a\xED\xA0\xBD"_bytes << true;
        // The first high unit has no partner, while the second pairs with the low one after it. A
        // decoder that dropped or joined the two highs would lose the emoji.
        QTest::newRow("two highs, then a low")
            << utf16(u"\xD83D\xD83D\xDE00") << "\xED\xA0\xBD😀"_bytes << true;
        QTest::newRow("lone low") << utf16(u"\xDE00\r\n") << "\xED\xB8\x80\r\n"_bytes << true;
        QTest::newRow("NUL") << utf16(u"a\0b"sv) << "a\0b"_bytes << true;
        // The odd byte is kept as a number past the last Unicode character, 0x110000 plus the
        // byte: FF gives 0x1100FF, written F4 90 83 BF. No real character has such a number, so
        // the byte can be recognised and written back alone.
        QTest::newRow("odd final byte") << utf16(u"ab") + "\xFF"_bytes
                                        << "ab\xF4\x90\x83\xBF"_bytes << true;
        QTest::newRow("high surrogate, then an odd byte")
            << utf16(u"\xD83D") + "\x01"_bytes
            << "\xED\xA0\xBD\xF4\x90\x80\x81"_bytes << true;
    }
    void utf16PiecesMakeTheWholeText() {
        QFETCH(QByteArray, units);
        QFETCH(QByteArray, pane);
        QFETCH(bool, exact);
        for (bool little : {true, false}) {
            const FileEncoding file = little ? FileEncoding::Utf16Le : FileEncoding::Utf16Be;
            // The table holds little-endian units, and for the other order each pair of bytes is
            // swapped. An odd last byte has no partner and stays where it is.
            QByteArray bytes = units;
            if (!little)
                for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
                    std::swap(bytes[i], bytes[i + 1]);
            const std::string_view all(bytes.constData(), size_t(bytes.size()));
            for (size_t cut1 = 0; cut1 <= all.size(); ++cut1)
                for (size_t cut2 = cut1; cut2 <= all.size(); ++cut2) {
                    TextDecoder measuring(file), decoding(file);
                    uint64_t size = 0;
                    std::string made;
                    for (std::string_view piece :
                         {all.substr(0, cut1), all.substr(cut1, cut2 - cut1), all.substr(cut2)}) {
                        size += measuring.measure(piece);
                        std::string out(TextDecoder::maxDecoded(piece.size()), '\0');
                        made.append(out.data(), decoding.decode(piece, out.data()));
                    }
                    // At the end of the file the decoder may still hold an odd byte or a high
                    // surrogate that was waiting for its partner. finish() gives these out, and
                    // measureFinish() counts them; without both calls the text and its length
                    // would come out short.
                    char held[TextDecoder::kFinishRoom];
                    made.append(held, decoding.finish(held));
                    size += measuring.measureFinish();
                    QCOMPARE(b(made), pane);
                    QCOMPARE(size, uint64_t(pane.size()));
                }
            if (!exact) continue;
            const std::string text = s(pane);
            // Up to five bytes of room cover less than a unit, one unit, and a whole pair of four
            // bytes. The size is checked beforehand because it is known before anything is
            // encoded.
            for (size_t room = 1; room <= 5; ++room) {
                TextEncoder encoder(text, file);
                QCOMPARE(encoder.size(), uint64_t(bytes.size()));
                std::string made;
                char out[5];
                while (const size_t n = encoder.next(out, room)) made.append(out, n);
                QCOMPARE(b(made), bytes);
            }
        }
    }

    void proposesNamesFromSource_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("initialDir");
        QTest::addColumn<QString>("bare");
        QTest::newRow("in a folder") << "/home/u/lists/clients.txt"
                                     << "/home/u/lists"
                                     << "clients.txt";
        QTest::newRow("root folder") << "/clients.txt"
                                     << "/"
                                     << "clients.txt";
        QTest::newRow("no extension") << "/home/u/clients"
                                      << "/home/u"
                                      << "clients";
        // On this platform only the slash separates folders, so the name after the last slash is
        // taken whole, with its backslash and colon.
        QTest::newRow("backslash and colon are name characters") << "/l/a\\b:c.txt"
                                                                 << "/l"
                                                                 << "a\\b:c.txt";
        QTest::newRow("nothing picked yet") << ""
                                            << ""
                                            << "";
    }
    void proposesNamesFromSource() {
        QFETCH(QString, source);
        QFETCH(QString, initialDir);
        QFETCH(QString, bare);
        // Sets the name directly without opening anything, so the paths need not exist.
        Form1->OpenDialog1->FileName = source;
        const DialogLog s = save(std::nullopt, std::nullopt);
        // Both dialogs are cancelled, and still the second one appears: cancelling the result does
        // not stop the report. With no source the proposals are just the two words with their
        // space.
        QCOMPARE(s.proposedNames, (QStringList{QStringLiteral("Результат ") + bare,
                                               QStringLiteral("Информация ") + bare}));
        QCOMPARE(s.initialDirs, (QStringList{initialDir, initialDir}));
    }

    void savesChosenPanes_data() {
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("report");
        QTest::newRow("both") << true << true;
        QTest::newRow("report only") << false << true;
        QTest::newRow("result only") << true << false;
        QTest::newRow("none") << false << false;
    }
    void savesChosenPanes() {
        QFETCH(bool, result);
        QFETCH(bool, report);
        Form1->Memo1->Lines->SetText("b\na\nb\n");
        filter();
        const QString r = path("r.txt"), i = path("i.txt");
        QFile::remove(r);
        QFile::remove(i);
        // Each pane can be saved or skipped on its own. The report is compared with what its pane
        // shows, the result with the two distinct lines in the order of their first appearance.
        save(result ? std::optional(r) : std::nullopt, report ? std::optional(i) : std::nullopt);
        QCOMPARE(QFileInfo::exists(r), result);
        QCOMPARE(QFileInfo::exists(i), report);
        if (result) QCOMPARE(readFile(r), QByteArray("b\r\na\r\n"));
        if (report) QCOMPARE(readFile(i), b(Form1->Memo3->Lines->Text()));
        QCOMPARE(m_messages, QStringList());
    }

    void saveReplacesAndSameFileKeepsReport() {
        const QString target = path("same.txt");
        // The old file is much longer than anything saved over it, so a save that did not shorten
        // it would leave z's at the end.
        writeFile(target, QByteArray(10000, 'z'));
        QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner));
        const auto permissions = QFile::permissions(target);
        Form1->Memo1->Lines->SetText("q\n");
        filter();
        // The same name is given for both dialogs. The report is written second and replaces the
        // result, and the permissions must survive both saves.
        save(target, target);
        QCOMPARE(readFile(target), b(Form1->Memo3->Lines->Text()));
        QCOMPARE(QFile::permissions(target), permissions);
        // An empty pane makes an empty file.
        Form1->Memo2->Lines->clear();
        save(target, std::nullopt);
        QCOMPARE(readFile(target), QByteArray());
    }

    void saveFollowsSymlink() {
        writeFile(path("real.txt"), "old");
        QVERIFY(QFile::link(path("real.txt"), path("link.txt")));
        // The text goes into the real file, while the link stays a link. Replacing the link itself
        // by a new file would pass the check of the text but fail the one before it.
        Form1->Memo2->Lines->SetText("new\n");
        save(path("link.txt"), std::nullopt);
        QVERIFY(QFileInfo(path("link.txt")).isSymLink());
        QCOMPARE(readFile(path("real.txt")), QByteArray("new\r\n"));
        // A link to a file not yet there makes that file.
        QVERIFY(QFile::link(path("made.txt"), path("new link.txt")));
        save(path("new link.txt"), std::nullopt);
        QCOMPARE(m_messages, QStringList());
        QVERIFY(QFileInfo(path("new link.txt")).isSymLink());
        QCOMPARE(readFile(path("made.txt")), QByteArray("new\r\n"));
    }

    void createFailureStopsCommand() {
        // None of the folders exists and the save does not make them. The message names the path
        // as it was given.
        const QString bad = path("no/such/folder/r.txt");
        const DialogLog dialogs = save(bad, path("i.txt"));
        QCOMPARE(m_messages, QStringList{QStringLiteral("Cannot create file %1.").arg(bad)});
        // The report dialog is not shown after the failure.
        QCOMPARE(dialogs.proposedNames.size(), 1);
    }

    // A save that cannot complete leaves the old file whole, leaves no temporary file, and
    // ends the command: the report dialog does not follow.
    void fullDiskKeepsOldFile_data() {
        QTest::addColumn<bool>("tmpfs");
        QTest::addColumn<int>("size");
        // Selects how the save has to work: with a second name for the file it must be written in
        // place, without one it can be replaced by a new file.
        QTest::addColumn<bool>("inPlace");
        for (bool tmpfs : {false, true})
            for (int size : {10, 10000, 200000})
                for (bool inPlace : {false, true}) {
                    const QString row = QStringLiteral("%1, %2 bytes%3")
                                            .arg(tmpfs ? "full tmpfs" : "file-size limit")
                                            .arg(size)
                                            .arg(inPlace ? ", second link" : "");
                    // Written in place, even a short text needs room for its copy first.
                    QTest::newRow(qPrintable(row)) << tmpfs << size << inPlace;
                }
    }
    void fullDiskKeepsOldFile() {
        QFETCH(bool, tmpfs);
        QFETCH(int, size);
        QFETCH(bool, inPlace);
        SmallDisk disk;
        if (tmpfs && !disk.mounted()) QSKIP("cannot mount a tmpfs here");
        const QString folder = tmpfs ? disk.folder() : path("limited");
        QDir().mkpath(folder);
        const QString target = folder + "/full.txt";
        const QByteArray old = "precious old content\r\n";
        writeFile(target, old);
        if (inPlace)
            QCOMPARE(::link(path8(target).constData(), path8(folder + "/other.txt").constData()),
                     0);
        if (tmpfs) disk.fill();
        // Taken after the disk is filled, so the filler is part of it. Equal listings before and
        // after mean that no temporary file and no copy was left behind.
        const QStringList before = filesIn(folder);

        std::string text;
        while (text.size() < size_t(size)) text += cp("список\r\n");
        text.resize(size_t(size));
        Form1->Memo2->Lines->SetText(text);
        text = Form1->Memo2->Lines->Text();

        rlimit saved{};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        if (!tmpfs) {
            // The program must not be killed by the limit's signal; it is restored here.
            ::signal(SIGXFSZ, SIG_DFL);
            // Half the text's size lets the write begin and then fail: a text of 10 bytes meets a
            // limit of 5. Only the soft limit is lowered, so it can be raised again afterwards.
            const rlimit limit{rlim_t(size / 2), saved.rlim_max};
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        }
        // The name for the report is there to show that it is not used: the command must end at
        // the failure, and the file must not appear. The limit is restored right after, before a
        // failing check can leave the function.
        const DialogLog dialogs = save(target, path("never.txt"));
        ::setrlimit(RLIMIT_FSIZE, &saved);

        QCOMPARE(filesIn(folder), before);
        QCOMPARE(m_messages, QStringList{QStringLiteral("Stream write error.")});
        QCOMPARE(readFile(target), old);
        if (inPlace) QCOMPARE(readFile(folder + "/other.txt"), old);
        QCOMPARE(dialogs.proposedNames.size(), 1);
        QVERIFY(!QFileInfo::exists(path("never.txt")));
    }

    // A target that is no regular file fails at once and stays what it was.
    void nonRegularTargetFailsAtOnce_data() {
        QTest::addColumn<QString>("node");
        QTest::newRow("named pipe") << "fifo";
        QTest::newRow("socket") << "socket";
        QTest::newRow("symlink loop") << "symlink loop";
        QTest::newRow("folder") << "folder";
        QTest::newRow("device") << "device";
    }
    void nonRegularTargetFailsAtOnce() {
        QFETCH(QString, node);
        const QString target = path("node.txt");
        int socketFd = -1;
        // Only the device row needs root, so the other rows still run for an ordinary user.
        if (node == "device" && ::geteuid() != 0) QSKIP("needs root to make a device node");
        QVERIFY(makeNode(target, node, socketFd));
        // The inode number and the mode are compared after the attempt. A save that removed the
        // node and put a file in its place would change at least one of them.
        const struct stat before = statOf(target);
        Form1->Memo2->Lines->SetText("new\n");
        DialogLog dialogs;
        {
            const Deadline deadline(20);
            dialogs = save(target, path("never.txt"));
        }
        const struct stat after = statOf(target);
        if (socketFd >= 0) ::close(socketFd);
        QCOMPARE(m_messages, QStringList{QStringLiteral("Cannot create file %1.").arg(target)});
        QCOMPARE(dialogs.proposedNames.size(), 1);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(filesIn(m_dir.path()).filter(QStringLiteral("never")), QStringList());
    }

    // A symbolic link to a named pipe leads to the pipe: the same refusal, nothing replaced.
    void symlinkToPipeIsNoFile() {
        const QString pipe = path("pipe"), link = path("link.txt");
        QCOMPARE(::mkfifo(path8(pipe).constData(), 0644), 0);
        QVERIFY(QFile::link(pipe, link));
        Form1->Memo2->Lines->SetText("new\n");
        {
            const Deadline deadline(20);
            save(link, std::nullopt);
            open(link);
        }
        // Saving is tried first and then opening, so the two messages come in this order. The
        // checks below them look at the link and the pipe separately, since either could have been
        // replaced.
        QCOMPARE(m_messages, (QStringList{QStringLiteral("Cannot create file %1.").arg(link),
                                          QStringLiteral("Cannot open file %1.").arg(link)}));
        QVERIFY(S_ISFIFO(statOf(pipe).st_mode));
        QVERIFY(S_ISLNK(statOf(link).st_mode));
    }

    // What the old file was stays, apart from its text: owner, group, mode, every name.
    void saveKeepsOwnerModeAndLinks_data() {
        QTest::addColumn<bool>("chown");
        QTest::addColumn<bool>("hardLink");
        QTest::newRow("another user's file") << true << false;
        QTest::newRow("second hard link") << false << true;
        QTest::newRow("another user's file with a second link") << true << true;
    }
    void saveKeepsOwnerModeAndLinks() {
        QFETCH(bool, chown);
        QFETCH(bool, hardLink);
        if (chown && ::geteuid() != 0) QSKIP("needs root to give a file away");
        const QString target = path("kept.txt"), other = path("other name.txt");
        writeFile(target, "old text\r\n");
        // 0640 is not what a new file gets under the usual umask, so a save that forgot to carry
        // the mode over would show.
        QCOMPARE(::chmod(path8(target).constData(), 0640), 0);
        if (chown) QCOMPARE(::chown(path8(target).constData(), nobodyUid(), nogroupGid()), 0);
        if (hardLink) QCOMPARE(::link(path8(target).constData(), path8(other).constData()), 0);
        const struct stat before = statOf(target);
        Form1->Memo2->Lines->SetText(cp("новый текст\n"));
        save(target, std::nullopt);
        const struct stat after = statOf(target);
        QCOMPARE(m_messages, QStringList());
        QCOMPARE(readFile(target), b(cp("новый текст\r\n")));
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
        QCOMPARE(after.st_mode, before.st_mode);
        // The number of links tells whether the file was really written in place. Replacing one
        // name by a new file would leave that name with a single link and the other one with the
        // old text.
        QCOMPARE(after.st_nlink, before.st_nlink);
        if (hardLink) QCOMPARE(readFile(other), b(cp("новый текст\r\n")));
    }

    // Saved by a user who may write the file but not replace it in its folder.
    void saveAsAnotherUser_data() {
        QTest::addColumn<bool>("folderWritable");
        QTest::addColumn<bool>("ownFile");
        QTest::newRow("read-only folder, own file") << false << true;
        QTest::newRow("read-only folder, others' writable file") << false << false;
        QTest::newRow("own folder, others' writable file") << true << false;
    }
    void saveAsAnotherUser() {
        QFETCH(bool, folderWritable);
        QFETCH(bool, ownFile);
        if (::geteuid() != 0) QSKIP("needs root to act as another user");
        // Temporary folders are open to their owner alone. The other user has to be able to pass
        // through this one to reach the file.
        QCOMPARE(::chmod(path8(m_dir.path()).constData(), 0755), 0);
        const QString folder = path("shared"), target = folder + "/list.txt";
        QVERIFY(QDir().mkpath(folder));
        writeFile(target, "old text\r\n");
        // The user's own file can be 0644. The file left to root needs 0666, or the other user
        // could not write it at all.
        QCOMPARE(::chmod(path8(target).constData(), ownFile ? 0644 : 0666), 0);
        if (ownFile) QCOMPARE(::chown(path8(target).constData(), nobodyUid(), nogroupGid()), 0);
        if (folderWritable)
            QCOMPARE(::chown(path8(folder).constData(), nobodyUid(), nogroupGid()), 0);
        QCOMPARE(::chmod(path8(folder).constData(), 0755), 0);
        const struct stat before = statOf(target);

        // Giving up root cannot be undone, so it happens in a child. The group has to go first:
        // once the user has changed, the process may no longer change its group.
        const ChildResult child = runChild([&](int out) {
            if (::setgid(nogroupGid()) != 0 || ::setuid(nobodyUid()) != 0) return 2;
            try {
                // Calls the writer directly, since the window is not the point here. Any message
                // of a failure goes out through the pipe, and the parent expects to receive
                // nothing.
                files::writeTextFile(target, cp("новый текст\r\n"));
            } catch (const std::exception& e) {
                say(out, QString::fromUtf8(e.what()));
            }
            return 0;
        });
        const struct stat after = statOf(target);
        // The listing is taken before the folder is removed, and the removal comes before the
        // checks, so a failed one leaves nothing behind.
        const QStringList left = filesIn(folder);
        QDir(folder).removeRecursively();
        QCOMPARE(child.exitCode, 0);
        QCOMPARE(QString::fromUtf8(child.output), QString());
        QCOMPARE(left, QStringList{"list.txt"});
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
        QCOMPARE(after.st_mode, before.st_mode);
    }

    // A lock held by another program keeps the file from being replaced under it.
    void saveHonoursLocks_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("flock, exclusive") << int(HeldLock::flockExclusive);
        QTest::newRow("flock, shared") << int(HeldLock::flockShared);
        QTest::newRow("fcntl write lock") << int(HeldLock::fcntlWrite);
        QTest::newRow("fcntl read lock") << int(HeldLock::fcntlRead);
        QTest::newRow("lockf on a region") << int(HeldLock::lockfRegion);
    }
    void saveHonoursLocks() {
        QFETCH(int, kind);
        const QString target = path("locked.txt");
        writeFile(target, "old text\r\n");
        // Shared locks are in the table too: a reader that holds the file is enough to refuse a
        // save, although it would not keep the file from being opened.
        Form1->Memo2->Lines->SetText("new\n");
        DialogLog dialogs;
        {
            const HeldLock lock(target, HeldLock::Kind(kind));
            QVERIFY(lock.held());
            dialogs = save(target, path("never.txt"));
        }
        QCOMPARE(m_messages, QStringList{QStringLiteral("Cannot create file %1.").arg(target)});
        QCOMPARE(readFile(target), QByteArray("old text\r\n"));
        QCOMPARE(dialogs.proposedNames.size(), 1);
        // Once the lock is gone the same save goes through.
        m_messages.clear();
        // Shows that the refusal came from the lock alone and that the failed save left nothing in
        // the way of the next one.
        save(target, std::nullopt);
        QCOMPARE(m_messages, QStringList());
        QCOMPARE(readFile(target), QByteArray("new\r\n"));
    }

    // A link planted in a sticky folder that anyone may write, under the name a save proposes,
    // leads nowhere: it is followed only when its owner owns the folder or saves, as the
    // kernel's own rule has it, whatever that rule is set to.
    void linksInStickyFolders_data() {
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<bool>("folderOfNobody");
        QTest::addColumn<bool>("linkOfNobody");
        QTest::addColumn<bool>("toMissingFile");
        QTest::addColumn<int>("kernelRule");  // -1: as the machine has it
        QTest::addColumn<bool>("followed");
        // The refusal must be the program's own. With the kernel's rule at 0 nothing else would
        // stop the link from being followed, and with 1 the message has to be the same.
        for (const int rule : {-1, 0, 1}) {
            const QString as = rule < 0 ? QStringLiteral("kernel rule as set")
                                        : QStringLiteral("kernel rule %1").arg(rule);
            QTest::addRow("sticky folder, another user's link, %s", qPrintable(as))
                << 01777 << false << true << false << rule << false;
            QTest::addRow("sticky folder, another user's link to a missing file, %s",
                          qPrintable(as))
                << 01777 << false << true << true << rule << false;
        }
        QTest::newRow("sticky folder, own link") << 01777 << false << false << false << -1 << true;
        QTest::newRow("sticky folder, own link to a missing file")
            << 01777 << false << false << true << 1 << true;
        // The folder and the link both belong to the other user. The owner of the folder could
        // change anything in it anyway, so the link is followed although the one who saves does
        // not own it.
        QTest::newRow("sticky folder, the folder owner's link")
            << 01777 << true << true << false << 1 << true;
        QTest::newRow("folder anyone may write, not sticky")
            << 0777 << false << true << false << -1 << true;
        // The sticky bit matters only together with write permission for others. In a folder of
        // mode 01755 only the owner can add names, so the rule does not apply.
        QTest::newRow("sticky folder only its owner may write")
            << 01755 << false << true << false << -1 << true;
    }
    void linksInStickyFolders() {
        QFETCH(int, folderMode);
        QFETCH(bool, folderOfNobody);
        QFETCH(bool, linkOfNobody);
        QFETCH(bool, toMissingFile);
        QFETCH(int, kernelRule);
        QFETCH(bool, followed);
        if (::geteuid() != 0) QSKIP("needs root to give a link away");
        const KernelLinkRule rule(kernelRule);
        // The object above restores the machine's value when the test function ends, by a failed
        // check as much as by the last line.
        if (!rule.set()) QSKIP("cannot set fs.protected_symlinks here");
        const QString folder = path("public"), privateFolder = path("private");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QDir().mkpath(privateFolder));
        const QString victim = privateFolder + "/victim.conf", missing = privateFolder + "/made";
        writeFile(victim, "secret\n");
        QCOMPARE(::chmod(path8(victim).constData(), 0600), 0);
        const QString link = folder + "/Результат list.txt";
        QVERIFY(QFile::link(toMissingFile ? missing : victim, link));
        // Gives away the link itself; chown would follow it and change the file it leads to.
        if (linkOfNobody) QCOMPARE(::lchown(path8(link).constData(), nobodyUid(), nogroupGid()), 0);
        if (folderOfNobody)
            QCOMPARE(::chown(path8(folder).constData(), nobodyUid(), nogroupGid()), 0);
        // Set with chmod and not at creation, because mkdir applies the umask, which would usually
        // take the write permission for others away.
        QCOMPARE(::chmod(path8(folder).constData(), mode_t(folderMode)), 0);

        Form1->Memo2->Lines->SetText("new\n");
        save(link, std::nullopt);
        // Read before the folders are removed, since the checks come last. For the link to a
        // missing file the marker "<missing>" shows that nothing was created through it.
        const QByteArray reached = readFile(toMissingFile ? missing : victim);
        const struct stat victimInfo = statOf(victim);
        QDir(folder).removeRecursively();
        QDir(privateFolder).removeRecursively();
        if (followed) {
            QCOMPARE(m_messages, QStringList());
            QCOMPARE(reached, QByteArray("new\r\n"));
        } else {
            QCOMPARE(m_messages, QStringList{QStringLiteral("Cannot create file %1.").arg(link)});
            QCOMPARE(reached, toMissingFile ? QByteArray("<missing>") : QByteArray("secret\n"));
        }
        // The mode of the private file must stay 0600 in each row, whether the link was followed
        // or not.
        QCOMPARE(victimInfo.st_mode & 07777, mode_t(0600));
    }

    // The rename way gives the new file every extended attribute of the old, access lists
    // included; where one cannot be set, the file is written in place and keeps them all.
    void keepsAccessListsAndAttributes_data() {
        QTest::addColumn<QStringList>("commands");  // %1 the file, %2 its folder
        QTest::addColumn<bool>("asNobody");
        QTest::newRow("a user denied") << QStringList{"setfacl -m u:nobody:--- %1"} << false;
        QTest::newRow("a user and a group granted")
            << QStringList{"setfacl -m u:nobody:rw-,g:nogroup:r-- %1"} << false;
        QTest::newRow("user attributes")
            << QStringList{"setfattr -n user.origin -v clients %1", "setfattr -n user.empty %1"}
            << false;
        QTest::newRow("access list and attribute")
            << QStringList{"setfacl -m u:nobody:--- %1", "setfattr -n user.origin -v x %1"}
            << false;
        QTest::newRow("none, in a folder with a default access list")
            << QStringList{"setfacl -d -m u:nobody:rwx %2"} << false;
        QTest::newRow("one its user may not set, written in place")
            << QStringList{"setfattr -n security.veltran -v kept %1"} << true;
    }
    void keepsAccessListsAndAttributes() {
        QFETCH(QStringList, commands);
        QFETCH(bool, asNobody);
        if (asNobody && ::geteuid() != 0) QSKIP("needs root to act as another user");
        QCOMPARE(::chmod(path8(m_dir.path()).constData(), 0755), 0);
        const QString folder = path("attributes"), target = folder + "/list.txt";
        QVERIFY(QDir().mkpath(folder));
        writeFile(target, "old text\r\n");
        for (const QString& command : commands) {
            // The paths are put in first and the command is split at the spaces afterwards, so a
            // name with a space would fall apart. The folder and the file here are named without
            // one.
            QStringList words =
                QString(command).replace("%1", target).replace("%2", folder).split(' ');
            const QString program = words.takeFirst();
            QByteArray out;
            const int code = runTool(program, words, &out);
            if (code < 0) QSKIP(qPrintable(program + " is missing (packages acl and attr)"));
            if (code != 0) QSKIP(qPrintable(program + " failed here: " + out));
        }
        // The folder and the file change hands after the attributes are set, because the last
        // row's attribute takes root to set. The save then runs as a user who could not set it on
        // a new file.
        if (asNobody) {
            QCOMPARE(::chown(path8(folder).constData(), nobodyUid(), nogroupGid()), 0);
            QCOMPARE(::chown(path8(target).constData(), nobodyUid(), nogroupGid()), 0);
        }
        // The state just before the save, with the new owner already in place. In the row with a
        // default access list this map must not gain the list a newly made file would inherit from
        // its folder.
        const QMap<QByteArray, QByteArray> before = attributesOf(target);
        const struct stat old = statOf(target);
        const ChildResult child = runChild([&](int out) {
            if (asNobody && (::setgid(nogroupGid()) != 0 || ::setuid(nobodyUid()) != 0)) return 2;
            try {
                files::writeTextFile(target, "new text\r\n");
            } catch (const std::exception& e) {
                say(out, QString::fromUtf8(e.what()));
            }
            return 0;
        });
        QCOMPARE(child.exitCode, 0);
        QCOMPARE(QString::fromUtf8(child.output), QString());
        QCOMPARE(readFile(target), QByteArray("new text\r\n"));
        QCOMPARE(attributesOf(target), before);
        QCOMPARE(statOf(target).st_mode, old.st_mode);
        // An unchanged inode number proves the file was written in place, the one way to keep an
        // attribute that its user may not set.
        if (asNobody) QCOMPARE(statOf(target).st_ino, old.st_ino);
        QCOMPARE(filesIn(folder), QStringList{"list.txt"});
        QDir(folder).removeRecursively();
    }

    // Written in place on a copy-on-write file system, where even an overwritten block needs a
    // new one: without room for all of the new text, nothing is touched.
    void copyOnWriteFileSystemInPlace_data() {
        QTest::addColumn<bool>("asNobody");
        QTest::newRow("second link") << false;
        QTest::newRow("read-only folder, another user's file") << true;
    }
    void copyOnWriteFileSystemInPlace() {
        QFETCH(bool, asNobody);
        if (::geteuid() != 0) QSKIP("needs root to mount");
        const LoopBtrfs disk;
        if (!disk.mounted()) QSKIP(qPrintable(disk.why()));
        const QString folder = disk.path("lists"), target = folder + "/list.txt";
        QVERIFY(QDir().mkpath(folder));
        // 8 << 20 is 8 MiB. The old and the new text have the same length and differ in each byte,
        // so even a single overwritten byte makes the comparison fail.
        const qsizetype size = qsizetype(8) << 20;
        const QByteArray old(size, 'o'), text(size, 'n');
        writeFile(target, old);
        if (asNobody) {
            QCOMPARE(::chown(path8(target).constData(), nobodyUid(), nogroupGid()), 0);
            QCOMPARE(::chmod(path8(folder).constData(), 0755), 0);
        } else {
            QCOMPARE(::link(path8(target).constData(), path8(folder + "/other.txt").constData()),
                     0);
        }
        // Leaves less room than the text needs.
        ::sync();
        const uint64_t room = freeBytes(folder);
        // Leaves six tenths of the text's size, 5,033,164 of 8,388,608 bytes. The sync before
        // measuring makes the file system account for what is still in memory, and the one after
        // the filler does the same for it.
        const uint64_t keep = uint64_t(size) * 6 / 10;
        if (room > keep) {
            const int fd = ::open(path8(disk.path("filler")).constData(), O_WRONLY | O_CREAT, 0644);
            QVERIFY(fd >= 0);
            ::posix_fallocate(fd, 0, off_t(room - keep));
            ::close(fd);
            ::sync();
        }
        const QStringList before = filesIn(folder);
        const ChildResult child = runChild([&](int out) {
            if (asNobody && (::setgid(nogroupGid()) != 0 || ::setuid(nobodyUid()) != 0)) return 2;
            try {
                // An overwrite in place needs new blocks here, so having the file's old size is no
                // help. The lack of room must be found out before the first block of the target is
                // touched.
                files::writeTextFile(target, std::string_view(text.constData(), text.size()));
            } catch (const std::exception& e) {
                say(out, QString::fromUtf8(e.what()));
            }
            return 0;
        });
        QCOMPARE(child.exitCode, 0);
        QCOMPARE(filesIn(folder), before);
        const QByteArray now = readFile(target);
        QVERIFY2(now == old, "the old text is not whole");
        QCOMPARE(QString::fromUtf8(child.output), QStringLiteral("Stream write error\n"));
        if (!asNobody) QVERIFY(readFile(folder + "/other.txt") == old);
    }

    // Killed at any system call of a save, the file holds its old text or its new one; a crash
    // while it is written in place leaves the copy of the new text beside it.
    void killedAtAnyCall_data() {
        QTest::addColumn<int>("way");
        QTest::newRow("replaced by rename") << 0;
        QTest::newRow("in place, second link") << 1;
        QTest::newRow("in place, a file its user may not give away") << 2;
        QTest::newRow("a new file") << 3;
    }
    void killedAtAnyCall() {
        QFETCH(int, way);
        if (way == 2 && ::geteuid() != 0) QSKIP("needs root to act as another user");
        QCOMPARE(::chmod(path8(m_dir.path()).constData(), 0755), 0);
        const QString folder = path("crash"), target = folder + "/list.txt";
        // 3 << 19 is 1.5 MiB and 5 << 19 is 2.5 MiB. Both take more than one piece of a megabyte,
        // so there are moments when a part of the text has been written and the rest has not.
        QByteArray old, text;
        while (old.size() < (qsizetype(3) << 19)) old += "old line\r\n";
        while (text.size() < (qsizetype(5) << 19)) text += "the new text\r\n";
        int calls = 0;
        // Each turn builds the folder afresh and kills the save one call later than the turn
        // before. The loop ends with the first save that is not killed.
        for (int killAt = 1;; ++killAt) {
            QDir(folder).removeRecursively();
            QVERIFY(QDir().mkpath(folder));
            if (way != 3) writeFile(target, old);
            if (way == 1)
                QCOMPARE(::link(path8(target).constData(), path8(folder + "/other").constData()),
                         0);
            if (way == 2) {
                // The file stays root's but anyone may write it, and the folder belongs to the
                // saving user. That user could replace the file, yet could not give the new one
                // back to root, so it is written in place.
                QCOMPARE(::chmod(path8(target).constData(), 0666), 0);
                QCOMPARE(::chown(path8(folder).constData(), nobodyUid(), nogroupGid()), 0);
            }
            const ChildResult child = runChild([&](int) {
                if (way == 2 && (::setgid(nogroupGid()) != 0 || ::setuid(nobodyUid()) != 0))
                    return 2;
                int call = 0;
                // The hook runs ahead of each system call of the save and gets its name. Returning
                // 0 lets the call go on; other tests return an error number to make it fail. It is
                // set in the child, so the parent's saves are not affected.
                files::testing::setCallHook([&](const char*) {
                    if (++call == killAt) ::raise(SIGKILL);
                    return 0;
                });
                files::writeTextFile(target, std::string_view(text.constData(), text.size()));
                return 0;
            });
            const QByteArray now = readFile(target);
            const QStringList copies = copiesIn(folder);
            // A new file has no old text, so it may also be missing or empty after a kill. For the
            // other ways only the complete old or the complete new text will do.
            const bool whole =
                now == old || now == text || (way == 3 && (now == "<missing>" || now.isEmpty()));
            // While the file is half written there must be exactly one copy, and it must hold the
            // complete new text. A copy still being written therefore has to come before the first
            // change to the file.
            const bool recoverable =
                copies.size() == 1 && readFile(folder + '/' + copies.first()) == text;
            QVERIFY2(whole || recoverable,
                     qPrintable(QStringLiteral("killed at call %1: %2 bytes, copies %3")
                                    .arg(killAt)
                                    .arg(now.size())
                                    .arg(copies.join(' '))));
            // Both names lead to one inode, so they must agree after any kill. A difference would
            // mean that the save had replaced one of the names.
            if (way == 1) QCOMPARE(readFile(folder + "/other"), now);
            if (child.exitCode == 0) {
                QCOMPARE(now, text);
                QCOMPARE(copies, QStringList());
                // The last turn was not killed, so the save makes one call fewer than killAt: if
                // the kill meant for call 21 does not come, there were 20.
                calls = killAt - 1;
                break;
            }
            QCOMPARE(child.exitCode, -1);
            // Keeps the loop finite should saves stop succeeding altogether.
            QVERIFY(killAt < 500);
        }
        // The save went through its calls, each one killed once.
        QVERIFY(calls > 5);
        QDir(folder).removeRecursively();
    }

    // Temporary files that a crash left are ours to remove once nobody holds them; a copy kept
    // for recovery and other files stay.
    void removesTemporariesLeftBehind() {
        writeFile(path(".veltran-AbC123"), "left by a crash");
        writeFile(path(".veltran-Zz9999"), "still being written");
        writeFile(path(".veltran-copy-Q1w2E3"), "kept for recovery");
        writeFile(path(".veltran-notes"), "not ours");
        Form1->Memo2->Lines->SetText("new\n");
        {
            // The lock marks the file as still in use by another program. It is the one thing that
            // sets this file apart from the first, which is removed.
            const HeldLock held(path(".veltran-Zz9999"), HeldLock::flockExclusive);
            QVERIFY(held.held());
            save(path("r.txt"), std::nullopt);
        }
        QCOMPARE(m_messages, QStringList());
        // The last name stays because it does not have the form of a temporary: what follows its
        // prefix is shorter than the six characters of the others.
        QCOMPARE(filesIn(m_dir.path()), (QStringList{".veltran-Zz9999", ".veltran-copy-Q1w2E3",
                                                     ".veltran-notes", "r.txt"}));
    }

    // The program goes on ignoring a file-size limit's signal only while it saves.
    void fileSizeSignalIgnoredOnlyWhileSaving() {
        // Starts from the default action and reads it back afterwards. With a null second argument
        // sigaction() changes nothing and only reports.
        struct sigaction now {};
        ::signal(SIGXFSZ, SIG_DFL);
        Form1->Memo2->Lines->SetText("new\n");
        save(path("r.txt"), std::nullopt);
        QCOMPARE(m_messages, QStringList());
        ::sigaction(SIGXFSZ, nullptr, &now);
        QVERIFY(now.sa_handler == SIG_DFL);
    }

    // Once the new file has replaced the old, a folder sync that fails is tried again, and
    // is no lost save if it keeps failing.
    void folderSyncFailsAfterRename_data() {
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("reported");
        QTest::newRow("fails once") << 1 << false;
        QTest::newRow("fails every time") << 1000 << true;
    }
    void folderSyncFailsAfterRename() {
        QFETCH(int, failures);
        QFETCH(bool, reported);
        const QString target = path("synced.txt");
        writeFile(target, "old\r\n");
        // The hook sees "rename" before the call is made and from then on fails each "fsync" up to
        // the given number. The sync of the file's own data, which comes earlier, is left to
        // succeed, so only the folder's sync is hit.
        bool renamed = false;
        int failed = 0;
        files::testing::setCallHook([&](const char* call) {
            if (std::strcmp(call, "rename") == 0) renamed = true;
            if (renamed && std::strcmp(call, "fsync") == 0 && failed < failures) {
                ++failed;
                return EIO;
            }
            return 0;
        });
        Form1->Memo2->Lines->SetText("new\n");
        save(target, std::nullopt);
        // The hook refers to local variables of this function, so it has to be taken out before
        // they go.
        files::testing::setCallHook(nullptr);
        // The new text must be in place in both rows. A sync that keeps failing gives a message
        // that begins by saying the file was saved, not the one for a failed write.
        QCOMPARE(readFile(target), QByteArray("new\r\n"));
        QCOMPARE(
            m_messages,
            reported
                ? QStringList{QStringLiteral("File saved, but its folder could not be synced: %1.")
                                  .arg(target)}
                : QStringList());
        QCOMPARE(filesIn(m_dir.path()), QStringList{"synced.txt"});
    }

    // Two programs saving the same new file at once: the second finds it taken, the first one's
    // text stays.
    void secondSaveOfNewFileFails() {
        const QString target = path("new.txt");
        // One pipe tells the parent that the child is in the middle of its save, the other holds
        // the child there until the parent's own save is over. Without them the order of the two
        // saves would be left to chance.
        int ready[2], release[2];
        QCOMPARE(::pipe(ready), 0);
        QCOMPARE(::pipe(release), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const std::string text = "first\r\n";
            int code = 0;
            try {
                // The writer asks for the text through this function, giving the offset reached
                // and a buffer. The first request waits for the other save before it fills the
                // buffer; a later one, at an offset past 0, returns 0 because the text is
                // complete.
                files::writeTextFile(target, text.size(), [&](uint64_t at, char* out, size_t) {
                    if (at > 0) return size_t(0);
                    // Half-way through: the other save runs now.
                    char c = '1';
                    (void)!::write(ready[1], &c, 1);
                    (void)!::read(release[0], &c, 1);
                    std::memcpy(out, text.data(), text.size());
                    return text.size();
                });
            } catch (...) {
                code = 1;
            }
            ::_exit(code);
        }
        ::close(ready[1]);
        ::close(release[0]);
        char c = 0;
        // Blocks until the child has begun its save. When the parent goes on the name is already
        // taken, though the first text has not been written yet.
        QCOMPARE(::read(ready[0], &c, 1), ssize_t(1));
        QString second;
        try {
            // Must fail, and with the same message as any other name that cannot be created. The
            // child is released only after this, so its text is the one that remains.
            files::writeTextFile(target, "second\r\n");
        } catch (const std::exception& e) {
            second = QString::fromUtf8(e.what());
        }
        ::close(release[1]);
        ::close(ready[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        QCOMPARE(second, QStringLiteral("Cannot create file %1").arg(target));
        QCOMPARE(readFile(target), QByteArray("first\r\n"));
        QCOMPARE(filesIn(m_dir.path()), QStringList{"new.txt"});
    }

    // Kernel files make their text as they are read, whatever their size says (0 in /proc, a
    // page in /sys): read to the end, as `cat` does.
    void opensFilesWhoseSizeReadsZero_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("/proc/version") << "/proc/version";
        QTest::newRow("/proc/filesystems") << "/proc/filesystems";
        QTest::newRow("/sys/devices/system/cpu/online") << "/sys/devices/system/cpu/online";
    }
    void opensFilesWhoseSizeReadsZero() {
        QFETCH(QString, name);
        if (!QFile::exists(name)) QSKIP("no such kernel file here");
        // Read separately to have something to compare with. The files in the table keep their
        // content between two reads, which many others under /proc do not.
        const QByteArray text = readFile(name);
        open(name);
        QCOMPARE(m_messages, QStringList());
        QVERIFY(!text.isEmpty());
        QCOMPARE(QByteArray::fromStdString(Form1->Memo1->Lines->Text()),
                 QByteArray(text).replace("\n", "\r\n"));
    }

    // A name in any bytes, here Windows-1251 as lists from other systems arrive, is opened,
    // shown, proposed and saved as those bytes.
    void namesInAnyBytes() {
        const QByteArray folder = path8(m_dir.path()) + '/';
        // These bytes are not valid UTF-8, so an ordinary conversion to a Qt string would lose
        // them. fileNameFromBytes() has to give a name that leads back to the same bytes.
        const QByteArray bare("\xf1\xef\xe8\xf1\xee\xea.txt");
        const int fd = ::open((folder + bare).constData(), O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "b\na\nb\n", 6), ssize_t(6));
        ::close(fd);
        const QString name = fileNameFromBytes(folder + bare);
        open(name);
        QCOMPARE(m_messages, QStringList());
        QCOMPARE(Form1->Memo1->Lines->Text(), std::string("b\r\na\r\nb\r\n"));
        // The caption shows the bytes that are no UTF-8 as \x and two hex digits, while the
        // extension stays as it is.
        QCOMPARE(Form1->Caption(), QStringLiteral("Вельтран\\xF1\\xEF\\xE8\\xF1\\xEE\\xEA.txt"));
        filter();
        const QString result = fileNameFromBytes(folder + "Результат " + bare);
        const DialogLog dialogs = save(result, std::nullopt);
        QCOMPARE(dialogs.proposedNames.value(0), fileNameFromBytes("Результат " + bare));
        QCOMPARE(m_messages, QStringList());
        struct stat info {};
        // Looks for the saved file by its raw bytes, past any conversion of names, so an error
        // made the same way in both directions could not hide.
        QCOMPARE(::stat((folder + "Результат " + bare).constData(), &info), 0);
        QCOMPARE(info.st_size, off_t(6));  // "b\r\na\r\n"
        // A name that cannot be opened is shown readably.
        open(fileNameFromBytes(folder + "\xff.txt"));
        QCOMPARE(
            m_messages,
            QStringList{
                QStringLiteral("Cannot open file %1\\xFF.txt.").arg(QString::fromUtf8(folder))});
    }

    void longNames_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("saved");
        QTest::newRow("249 bytes, replaced") << 249 << true << true;
        QTest::newRow("255 bytes, replaced") << 255 << true << true;
        QTest::newRow("255 bytes, new") << 255 << false << true;
        // The limit for one name is 255 bytes on Linux file systems in common use. A temporary
        // name made by adding to the target's name would already be too long for the rows at or
        // just below that limit.
        QTest::newRow("256 bytes, new") << 256 << false << false;
    }
    void longNames() {
        QFETCH(int, length);
        QFETCH(bool, exists);
        QFETCH(bool, saved);
        // Two-byte letters: the limit is on bytes, not characters.
        QString name = QString(length / 2, QChar(0x0436));
        // The letter takes two bytes, so odd lengths need one more of a single byte: 255 / 2 gives
        // 127 letters, 254 bytes, and the x makes 255.
        if (length % 2) name += 'x';
        const QString target = path(name);
        QCOMPARE(path8(name).size(), qsizetype(length));
        if (exists) writeFile(target, "old");
        Form1->Memo2->Lines->SetText("new\n");
        const DialogLog dialogs = save(target, path("never.txt"));
        if (saved) {
            QCOMPARE(m_messages, QStringList());
            QCOMPARE(readFile(target), QByteArray("new\r\n"));
            QStringList expected{name, "never.txt"};
            // The listing comes back in order of name, so the expected names are sorted as well
            // before the two are compared.
            expected.sort();
            QCOMPARE(filesIn(m_dir.path()), expected);
        } else {
            QCOMPARE(m_messages,
                     QStringList{QStringLiteral("File name too long: %1.").arg(target)});
            QCOMPARE(dialogs.proposedNames.size(), 1);
            QCOMPARE(filesIn(m_dir.path()), QStringList());
        }
    }

    // A write that fails half-way through an in-place save is mended: the file is finished from
    // the synced copy, or its old text put back where no copy could be made; where neither
    // works, the message names the copy that holds the new text. No copy of a save that went
    // through stays behind.
    void inPlaceFailureIsMended_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("failFrom");  // the first call of that name that fails, from 1
        QTest::addColumn<int>("failTo");
        QTest::addColumn<bool>("withCopy");  // else saved by a user who may not write the folder
        QTest::addColumn<QString>("outcome");
        // The text below is 224,695 lines of 14 bytes, 3,145,730 in all and just over 3 MiB. In
        // pieces of a megabyte that makes four writes for the copy, so the fifth pwrite is the
        // first one into the file itself.
        QTest::newRow("a write fails: finished from the copy")
            << "pwrite" << 5 << 5 << true << "new";
        QTest::newRow("the final cut fails: finished from the copy")
            << "ftruncate" << 1 << 1 << true << "new";
        QTest::newRow("the sync fails: finished from the copy")
            << "fsync" << 3 << 3 << true << "new";
        // A thousand is far more than the save makes, so both the file and the attempt to finish
        // it fail. The copy is then the only place with the new text.
        QTest::newRow("every write from then on fails: the copy named")
            << "pwrite" << 5 << 1000 << true << "copy";
        // With no copy to write first, the second pwrite is already in the middle of the file, and
        // its first piece has been overwritten.
        QTest::newRow("no copy, a write fails: the old text put back")
            << "pwrite" << 2 << 2 << false << "old";
        QTest::newRow("no copy, the final cut fails: the old text put back")
            << "ftruncate" << 1 << 1 << false << "old";
    }
    void inPlaceFailureIsMended() {
        QFETCH(QString, call);
        QFETCH(int, failFrom);
        QFETCH(int, failTo);
        QFETCH(bool, withCopy);
        QFETCH(QString, outcome);
        if (!withCopy && ::geteuid() != 0) QSKIP("needs root to act as another user");
        QCOMPARE(::chmod(path8(m_dir.path()).constData(), 0755), 0);
        const QString folder = path("mended"), target = folder + "/list.txt";
        QVERIFY(QDir().mkpath(folder));
        QByteArray old, text;
        while (old.size() < (qsizetype(3) << 19)) old += "old line\r\n";
        while (text.size() < (qsizetype(3) << 20)) text += "the new text\r\n";
        writeFile(target, old);
        // With a second link root saves in place and can make a copy in the folder. Otherwise the
        // folder is root's and closed to others for writing, so the other user can change the file
        // but not put anything beside it.
        if (withCopy) {
            QCOMPARE(::link(path8(target).constData(), path8(folder + "/other").constData()), 0);
        } else {
            QCOMPARE(::chmod(path8(target).constData(), 0666), 0);
            QCOMPARE(::chmod(path8(folder).constData(), 0755), 0);
        }
        const QByteArray name = call.toLatin1();
        const ChildResult child = runChild([&](int out) {
            if (!withCopy && (::setgid(nogroupGid()) != 0 || ::setuid(nobodyUid()) != 0)) return 2;
            int calls = 0;
            // Counts only the calls with the row's name and fails those from failFrom to failTo,
            // both included, with an I/O error. The count is the child's own and starts at 0 for
            // each row.
            files::testing::setCallHook([&](const char* made) {
                if (name != made) return 0;
                ++calls;
                return calls >= failFrom && calls <= failTo ? EIO : 0;
            });
            try {
                files::writeTextFile(target, std::string_view(text.constData(), text.size()));
            } catch (const std::exception& e) {
                say(out, QString::fromUtf8(e.what()));
            }
            return 0;
        });
        // Everything is read while the folder still exists; the folder is then removed, so that a
        // failing check leaves nothing behind.
        const QByteArray now = readFile(target);
        const QStringList copies = copiesIn(folder);
        const QByteArray copy =
            copies.isEmpty() ? QByteArray() : readFile(folder + '/' + copies[0]);
        QDir(folder).removeRecursively();
        QCOMPARE(child.exitCode, 0);
        const QString said = QString::fromUtf8(child.output).trimmed();
        // A mended save is silent, even though a call failed on the way. When the old text is put
        // back, the message is the ordinary one for a failed write.
        if (outcome == "new") {
            QCOMPARE(said, QString());
            QVERIFY2(now == text, "the file is not the new text");
            QCOMPARE(copies, QStringList());
        } else if (outcome == "old") {
            QCOMPARE(said, QStringLiteral("Stream write error"));
            QVERIFY2(now == old, "the file is not the old text");
            QCOMPARE(copies, QStringList());
        } else {
            // The message gives the full path of the copy, since without it nobody would know
            // where the new text is. This is the one outcome that may leave a copy.
            QCOMPARE(copies.size(), 1);
            QCOMPARE(said, QStringLiteral("Stream write error. The new text is kept in %1/%2")
                               .arg(folder, copies[0]));
            QVERIFY2(copy == text, "the copy is not the new text");
        }
    }

    // A recovery copy of a save that went through is removed by the next save of that file.
    void staleCopiesAreCleaned() {
        const QString target = path("list.txt"), other = path("other.txt");
        writeFile(target, "old\r\n");
        QCOMPARE(::link(path8(target).constData(), path8(other).constData()), 0);
        // The name of a copy holds the inode number of the file it belongs to. That number is how
        // the next save knows this copy as its own and leaves the one marked with 1 alone.
        const QString stale =
            path(QStringLiteral(".veltran-copy-%1-AbC123").arg(statOf(target).st_ino));
        writeFile(stale, "an older new text\r\n");
        writeFile(path(".veltran-copy-1-Zz9999"), "another file's\r\n");
        // The second link makes this save work in place, so the file keeps the inode number the
        // old copy was named after.
        files::writeTextFile(target, "new\r\n");
        QCOMPARE(readFile(target), QByteArray("new\r\n"));
        QCOMPARE(copiesIn(m_dir.path()), QStringList{".veltran-copy-1-Zz9999"});
    }

    // Every name on the way, not only the last, is a link followed in a sticky folder others
    // may write only when its owner owns the folder or is the one saving; and a file planted
    // there by another user is not written. As the kernel's own rules have it, with them off.
    void stickyFoldersOnTheWay_data() {
        QTest::addColumn<bool>("byNobody");
        QTest::addColumn<bool>("linkToFolder");  // else a file under the output's name
        QTest::addColumn<bool>("refused");
        QTest::newRow("another user's link to a folder") << true << true << true;
        QTest::newRow("own link to a folder") << false << true << false;
        QTest::newRow("another user's file") << true << false << true;
        QTest::newRow("own file") << false << false << false;
    }
    void stickyFoldersOnTheWay() {
        QFETCH(bool, byNobody);
        QFETCH(bool, linkToFolder);
        QFETCH(bool, refused);
        if (::geteuid() != 0) QSKIP("needs root to plant as another user");
        // Turns off the kernel's rules for links and for existing files alike. A refusal can then
        // come only from the program itself.
        const KernelLinkRule links(0), regular(0, "/proc/sys/fs/protected_regular");
        if (!links.set() || !regular.set()) QSKIP("cannot set the kernel's rules here");
        const QString sticky = path("S"), hidden = path("R");
        QVERIFY(QDir().mkpath(sticky) && QDir().mkpath(hidden));
        QCOMPARE(::chmod(path8(sticky).constData(), 01777), 0);
        QCOMPARE(::chmod(path8(hidden).constData(), 0700), 0);
        writeFile(hidden + "/l.txt", "secret\n");
        QString saved, read;
        // With a link both a save and a read go through it, since the link is a folder on the way.
        // With a planted file only the save is tried, and the empty second name skips the read.
        if (linkToFolder) {
            QVERIFY(QFile::link(hidden, sticky + "/out"));
            if (byNobody)
                QCOMPARE(::lchown(path8(sticky + "/out").constData(), nobodyUid(), nogroupGid()),
                         0);
            saved = sticky + "/out/r.txt";
            read = sticky + "/out/l.txt";
        } else {
            saved = sticky + "/Результат l.txt";
            writeFile(saved, "planted\n");
            QCOMPARE(::chmod(path8(saved).constData(), 0666), 0);
            if (byNobody) QCOMPARE(::chown(path8(saved).constData(), nobodyUid(), nogroupGid()), 0);
        }
        // Collects the messages in the order of the two attempts, the save first. An empty list
        // means that both went through.
        QStringList said;
        try {
            files::writeTextFile(saved, "root's lines\r\n");
        } catch (const std::exception& e) {
            said << QString::fromUtf8(e.what());
        }
        if (!read.isEmpty()) {
            try {
                files::readTextFile(read);
            } catch (const std::exception& e) {
                said << QString::fromUtf8(e.what());
            }
        }
        const QByteArray reached = readFile(linkToFolder ? hidden + "/r.txt" : saved);
        const struct stat planted = statOf(saved);
        if (refused) {
            QStringList expected{QStringLiteral("Cannot create file %1").arg(saved)};
            if (!read.isEmpty()) expected << QStringLiteral("Cannot open file %1").arg(read);
            QCOMPARE(said, expected);
            QCOMPARE(reached, linkToFolder ? QByteArray("<missing>") : QByteArray("planted\n"));
            // The planted file must still belong to the other user: it was neither written nor
            // replaced by a new file of root's.
            if (!linkToFolder) QCOMPARE(planted.st_uid, nobodyUid());
        } else {
            QCOMPARE(said, QStringList());
            QCOMPARE(reached, QByteArray("root's lines\r\n"));
        }
    }

    // Names are the kernel's: ".." after a link is the parent of where the link leads, and
    // paths longer than the kernel takes whole are walked a folder at a time.
    void namesResolvedByTheKernel() {
        // The link leads to sub/deep, so the kernel takes lnk/.. as sub. Shortening the path as
        // text would take it as the folder the link is in; each of the two places has a list with
        // its own text, which shows the one used.
        QVERIFY(QDir().mkpath(path("sub/deep")));
        QVERIFY(QFile::link(path("sub/deep"), path("lnk")));
        writeFile(path("sub/list.txt"), "the kernel's\r\n");
        writeFile(path("list.txt"), "folded as text\r\n");
        QCOMPARE(QByteArray::fromStdString(files::readTextFile(path("lnk/../list.txt"))),
                 QByteArray("the kernel's\r\n"));
        files::writeTextFile(path("lnk/../r.txt"), "saved\r\n");
        QCOMPARE(readFile(path("sub/r.txt")), QByteArray("saved\r\n"));
        QVERIFY(!QFile::exists(path("r.txt")));

        // Folders of 200-byte names down to a list at 4,090 bytes, then a list past 5,000.
        const QByteArray folderName(200, 'd');
        // A descriptor for the folder reached so far. The folders are made relative to it, because
        // the whole path soon grows past the 4,096 bytes a single call accepts.
        int at = ::open(path8(m_dir.path()).constData(), O_PATH | O_DIRECTORY);
        QString deep = m_dir.path();
        // Goes one folder down and extends the path by 201 bytes, a slash and the name. The old
        // descriptor is closed only once the next folder has been opened through it.
        const auto deeper = [&] {
            QCOMPARE(::mkdirat(at, folderName.constData(), 0755), 0);
            const int next = ::openat(at, folderName.constData(), O_PATH | O_DIRECTORY);
            ::close(at);
            at = next;
            deep += '/' + QString::fromLatin1(folderName);
        };
        while (path8(deep).size() + 256 < 4090) deeper();
        // Fills the path up to exactly 4,090 bytes: the folder, one slash and the rest as x's. The
        // loop above stops with a folder path of 3,834 to 4,034 bytes, provided it started
        // shorter, so the name has 55 to 255 letters and is not too long itself.
        const QString nearLimit = deep + '/' + QString(4090 - path8(deep).size() - 1, 'x');
        while (path8(deep).size() < 5000) deeper();
        ::close(at);
        for (const QString& far : {nearLimit, deep + "/l.txt"}) {
            files::writeTextFile(far, "far\r\n");
            QCOMPARE(QByteArray::fromStdString(files::readTextFile(far)), QByteArray("far\r\n"));
        }
    }

    // A file swapped for a link between the look and the open is never opened through the link:
    // the file looked at is the one opened.
    void swapBetweenLookAndOpenFollowsNothing() {
        const QString target = path("list.txt"), victim = path("victim.conf");
        writeFile(target, "old\r\n");
        writeFile(victim, "secret\n");
        QVERIFY(QFile::link(victim, path("planted")));
        // The watch reports each opening of the private file. It does not block, so reading it
        // when nothing has happened gives -1 instead of waiting. The file was written before the
        // watch was set, so that does not count.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        QVERIFY(::inotify_add_watch(watch, path8(victim).constData(), IN_OPEN) >= 0);
        bool swapped = false;
        files::testing::setCallHook([&](const char* call) {
            // At the first "open" of the save, after the file has been looked at, the prepared
            // link is moved over its name. rename() moves the link itself and does it in one step,
            // so at no moment is the name missing.
            if (!swapped && std::strcmp(call, "open") == 0)
                swapped =
                    ::rename(path8(path("planted")).constData(), path8(target).constData()) == 0;
            return 0;
        });
        // Whether this save succeeds or fails is left open. What counts is that the link was put
        // in place in time and that the file behind it was not opened.
        try {
            files::writeTextFile(target, "new\r\n");
        } catch (const std::exception&) {
        }
        files::testing::setCallHook({});
        char events[4096];
        // Taken before the file's text is checked, since reading the file for that check would be
        // an opening too.
        const ssize_t opened = ::read(watch, events, sizeof events);
        ::close(watch);
        QVERIFY(swapped);
        QCOMPARE(opened, ssize_t(-1));
        QCOMPARE(readFile(victim), QByteArray("secret\n"));
    }

    // Where a file system says a call is not supported and nothing needs it, the save goes on.
    void unsupportedCallsThatChangeNothing_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("secondLink");
        QTest::newRow("no rename without replacing (FUSE), in place")
            << "renameat2" << EINVAL << true;
        QTest::newRow("no change of mode (FUSE FAT), the same mode") << "fchmod" << ENOSYS << false;
        QTest::newRow("no links either, in place") << "linkat" << EPERM << true;
    }
    void unsupportedCallsThatChangeNothing() {
        QFETCH(QString, call);
        QFETCH(int, error);
        QFETCH(bool, secondLink);
        const QString target = path("list.txt");
        writeFile(target, "old\r\n");
        if (secondLink)
            QCOMPARE(::link(path8(target).constData(), path8(path("b")).constData()), 0);
        const QByteArray name = call.toLatin1();
        // This row stands for a file system with neither call, so the rename without replacing has
        // to fail as well. Otherwise the save could use that one and would not come to linkat at
        // all.
        const bool alsoRenameat2 = name == "linkat";
        files::testing::setCallHook([&](const char* made) {
            if (name == made) return error;
            return alsoRenameat2 && std::strcmp(made, "renameat2") == 0 ? EINVAL : 0;
        });
        QString said;
        try {
            files::writeTextFile(target, "new\r\n");
        } catch (const std::exception& e) {
            said = QString::fromUtf8(e.what());
        }
        files::testing::setCallHook({});
        QCOMPARE(said, QString());
        QCOMPARE(readFile(target), QByteArray("new\r\n"));
        // Exactly the original names remain. With a call missing the save may take another way,
        // but it must still clear up its temporary files.
        const QStringList expected =
            secondLink ? QStringList{"b", "list.txt"} : QStringList{"list.txt"};
        QCOMPARE(filesIn(m_dir.path()), expected);
    }

    // A file that changes while it is read is said so, never taken half old and half new.
    void changedWhileRead_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("shrunk") << "shrunk";
        QTest::newRow("grown") << "grown";
        QTest::newRow("written over") << "written";
    }
    void changedWhileRead() {
        QFETCH(QString, change);
        const QString name = path("big.txt");
        QByteArray text;
        while (text.size() < (qsizetype(3) << 20)) text += "a line of the list\r\n";
        writeFile(name, text);
        QString said;
        try {
            // The object is created before the change and read after it, with the size it found at
            // first. The change goes through a second handle, as another program's would.
            const files::SourceFile file(name);
            QFile f(name);
            QVERIFY(f.open(QIODevice::ReadWrite));
            if (change == "shrunk") QVERIFY(f.resize(qint64(1) << 20));
            if (change == "grown") QVERIFY(f.seek(f.size()) && f.write("more\r\n") == 6);
            if (change == "written") {
                // The size stays the same in this row, so only the file's times can give the
                // change away. Their clock moves in steps, and the wait puts the write into a
                // later step than the last one before it.
                QTest::qWait(20);
                QVERIFY(f.write("A") == 1);
            }
            f.close();
            std::string out(size_t(file.size()), '\0');
            file.readInto(out.data(), 0, file.size());
        } catch (const std::exception& e) {
            said = QString::fromUtf8(e.what());
        }
        QCOMPARE(said, QStringLiteral("File changed while it was read: %1").arg(name));
    }

    // Privileges never pass to a new text; inode flags stay with the file the rename replaces.
    void privilegesDroppedFlagsKept_data() {
        QTest::addColumn<bool>("secondLink");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("replaced by rename, empty") << false << QByteArray();
        QTest::newRow("replaced by rename") << false << QByteArray("new\r\n");
        QTest::newRow("in place, empty") << true << QByteArray();
    }
    void privilegesDroppedFlagsKept() {
        // In place the capability has to be taken off the same inode; by rename it must not be
        // copied to the new one. An empty text brings no write, so the row cannot pass just
        // because the kernel drops capabilities when a file is written.
        QFETCH(bool, secondLink);
        QFETCH(QByteArray, text);
        if (::geteuid() != 0) QSKIP("needs root to give a file privileges");
        const QString target = path("tool");
        writeFile(target, "old\r\n");
        if (secondLink)
            QCOMPARE(::link(path8(target).constData(), path8(path("b")).constData()), 0);
        // cap_net_raw=ep, as setcap writes it.
        const unsigned char capability[20] = {0x01, 0, 0, 0x02, 0, 0x20, 0, 0};
        if (::setxattr(path8(target).constData(), "security.capability", capability,
                       sizeof capability, 0) != 0)
            QSKIP("no file capabilities here");
        const int fd = ::open(path8(target).constData(), O_RDONLY);
        int flags = 0;
        // Reads the flags, adds one and writes them back, keeping those already there. If either
        // call fails the flag part is skipped later, while the check of the capability still runs.
        const bool withFlags = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                               (flags |= FS_NODUMP_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
        ::close(fd);
        files::writeTextFile(target, std::string_view(text.constData(), size_t(text.size())));
        QCOMPARE(readFile(target), text);
        QCOMPARE(attributesOf(target).value("security.capability", "<none>"), QByteArray("<none>"));
        if (secondLink) return;  // the same inode, flags and all
        if (!withFlags) QSKIP("no inode flags on this file system");
        const int after = ::open(path8(target).constData(), O_RDONLY);
        // Cleared first, so the flag found below can only come from the new file and not from the
        // value left by the code above.
        flags = 0;
        QCOMPARE(::ioctl(after, FS_IOC_GETFLAGS, &flags), 0);
        ::close(after);
        QVERIFY(flags & FS_NODUMP_FL);
    }

    // New outputs give no one more than the list did, and take the umask as well.
    void newFilesGiveNoMoreThanTheList_data() {
        QTest::addColumn<int>("listMode");
        QTest::addColumn<int>("made");
        QTest::newRow("private list") << 0600 << 0600;
        QTest::newRow("group may read") << 0640 << 0640;
        QTest::newRow("anyone may read") << 0644 << 0644;
        QTest::newRow("anyone may write: the umask") << 0666 << 0644;
    }
    void newFilesGiveNoMoreThanTheList() {
        QFETCH(int, listMode);
        QFETCH(int, made);
        // The umask belongs to the whole process. It is set to a known value here and put back
        // right after the saves, before any check can leave the function.
        const mode_t mask = ::umask(022);
        const QString list = path("l.txt");
        writeFile(list, "b\na\nb\n");
        QCOMPARE(::chmod(path8(list).constData(), mode_t(listMode)), 0);
        open(list);
        filter();
        // Both outputs take their mode from the list opened before, then the umask is applied:
        // 0666 without the bits of 022 is 0644, while 0600 stays as it is.
        save(path("Результат l.txt"), path("Информация l.txt"));
        ::umask(mask);
        QCOMPARE(m_messages, QStringList());
        QCOMPARE(int(statOf(path("Результат l.txt")).st_mode & 07777), made);
        QCOMPARE(int(statOf(path("Информация l.txt")).st_mode & 07777), made);
    }

    void commaMaximumResetOnlyByOpen() {
        // Four commas set the maximum to 4. The second text has one, which leaves the panel at 4,
        // and neither the new text nor the filter resets it. Opening a file does, and after that
        // the same text gives 1.
        Form1->Memo1->Lines->SetText("a,b,c,d,e\n");
        commas();
        Form1->Memo1->Lines->SetText("a,b\n");
        commas();
        filter();
        QCOMPARE(panel(CommaCountPanel), std::string("4"));
        writeFile(path("c.txt"), "a,b\n");
        open(path("c.txt"));
        QCOMPARE(panel(CommaCountPanel), std::string("0"));
        commas();
        QCOMPARE(panel(CommaCountPanel), std::string("1"));
    }

    void utf8Lists_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("shown");      // what the source pane shows
        QTest::addColumn<QByteArray>("result");  // the saved result file
        QTest::addColumn<QStringList>("report");
        QTest::addColumn<bool>("utf8");  // the report's encoding
        QTest::addColumn<bool>("mark");

        // Upper and lower case make different lines, so яблоко and Яблоко are both kept: five
        // lines, four of them distinct. The longest has six letters, counted as characters and not
        // as their twelve bytes.
        QTest::newRow("the example, no mark")
            << QByteArray("яблоко\nгруша\nяблоко\nЯблоко\nёж,ёж\n")
            << "яблоко\r\nгруша\r\nяблоко\r\nЯблоко\r\nёж,ёж\r\n"
            << QByteArray("яблоко\r\nгруша\r\nЯблоко\r\nёж,ёж\r\n")
            << report(5, 6, 4, {"яблоко (2 повт.)"}) << true << false;
        QTest::newRow("mark, Cyrillic")
            << kMark + "яблоко\r\nгруша\rяблоко"
            << "яблоко\r\nгруша\r\nяблоко" << kMark + "яблоко\r\nгруша\r\n"
            << report(3, 6, 2, {"яблоко (2 повт.)"}) << true << true;
        // The longest line, "naïve Straße", has 12 characters in 14 bytes, which tells the two
        // ways of counting apart.
        QTest::newRow("Cyrillic and accented Latin")
            << QByteArray("Ёлка, café\nnaïve Straße\nЁлка, café\nёлка, café")
            << "Ёлка, café\r\nnaïve Straße\r\nЁлка, café\r\nёлка, café"
            << QByteArray("Ёлка, café\r\nnaïve Straße\r\nёлка, café\r\n")
            << report(4, 12, 3, {"Ёлка, café (2 повт.)"}) << true << false;
        QTest::newRow("CJK") << QByteArray("漢字\n中文字\n漢字\n") << "漢字\r\n中文字\r\n漢字\r\n"
                             << QByteArray("漢字\r\n中文字\r\n")
                             << report(3, 3, 2, {"漢字 (2 повт.)"}) << true << false;
        // A character of four bytes counts as one: the sign, a space and four letters make 6.
        // Counted in the units of a Qt string it would be 7.
        QTest::newRow("four-byte characters") << kMark + "😀\n𝄞 clef\n😀"
                                              << "😀\r\n𝄞 clef\r\n😀" << kMark + "😀\r\n𝄞 clef\r\n"
                                              << report(3, 6, 2, {"😀 (2 повт.)"}) << true << true;
        // The text alone could be in either encoding. The mark decides for UTF-8, and the result
        // and the report both carry it on.
        QTest::newRow("mark before ASCII only") << kMark + "abc\n"
                                                << "abc\r\n"
                                                << kMark + "abc\r\n"
                                                << report(1, 3, 1, {}) << true << true;
        // An empty pane is an empty file, mark or no mark.
        QTest::newRow("mark alone")
            << kMark << "" << QByteArray() << report(0, 0, 0, {}) << true << true;

        // Windows-1251 as ever: the same bytes come back.
        const QByteArray privet = b(cp("Привет"));
        QTest::newRow("Windows-1251 Cyrillic")
            << privet + "\n" + privet << "Привет\r\nПривет" << privet + "\r\n"
            << report(2, 6, 1, {"Привет (2 повт.)"}) << false << false;
        // Six letters of two bytes and one stray byte are read as Windows-1251, so the line counts
        // 13 characters, one for each byte. The saved bytes are still those of the file.
        QTest::newRow("UTF-8 with one stray byte")
            << QByteArray("Привет\xFF\n") << "РџСЂРёРІРµС‚я\r\n"
            << QByteArray("Привет\xFF\r\n") << report(1, 13, 1, {}) << false << false;
        // The file ends in the middle of a character and holds no complete one, so nothing speaks
        // for UTF-8. The last byte becomes a letter of the code page.
        QTest::newRow("sequence cut at the end")
            << QByteArray("ab\xD0") << "abР" << QByteArray("ab\xD0\r\n") << report(1, 3, 1, {})
            << false << false;
        QTest::newRow("ASCII only")
            << QByteArray("abc\nabc") << "abc\r\nabc" << QByteArray("abc\r\n")
            << report(2, 3, 1, {"abc (2 повт.)"}) << false << false;
        // A NUL is a character: UTF-8 is told over the whole file.
        QTest::newRow("NUL before the first UTF-8 character")
            << QByteArray("ab\0Привет\n", 15) << QString::fromUtf8("ab\0Привет", 15)
            << QByteArray("ab\0Привет\r\n", 17) << report(1, 9, 1, {}) << true << false;
        // Two stray bytes stand against six letters of two bytes, which is too many for UTF-8. The
        // line has 12 + 1 + 2 = 15 bytes and as many characters.
        QTest::newRow("NUL after UTF-8, stray bytes past it")
            << QByteArray("Привет\0\xFF\xFE", 15)
            << QString::fromUtf8("РџСЂРёРІРµС‚") + QChar(0) + QString::fromUtf8("яю")
            << QByteArray("Привет\0\xFF\xFE\r\n", 17) << report(1, 15, 1, {}) << false << false;
        // Almost UTF-8: each stray byte is kept as it is and counts as one character.
        const QByteArray words = "яблоко\r\nгруша\r\nяблоко\r\n";  // 16 two-byte characters
        // One bad byte no longer turns the whole list into Windows-1251 when enough good
        // characters surround it. The next row allows two of them beside the same words, and the
        // last one, with three, falls back to the code page.
        QTest::newRow("UTF-8 with one stray byte among many characters")
            << words + "ab\xFF\r\n"
            << QString::fromUtf8(words + "ab\xFF\r\n")
            << QByteArray("яблоко\r\nгруша\r\nab\xFF\r\n") << report(4, 6, 3, {"яблоко (2 повт.)"})
            << true << false;
        // The stray bytes stand in the middle of the line, which then counts 2 + 2 + 4 = 8
        // characters. The literal is split because the letters after the escape would be read as
        // more hex digits.
        QTest::newRow("UTF-8 with two stray continuation bytes")
            << words +
                   "ab\x80\x80"
                   "cdef\r\n"
            << QString::fromUtf8(words +
                                 "ab\x80\x80"
                                 "cdef\r\n")
            << QByteArray(
                   "яблоко\r\nгруша\r\nab\x80\x80"
                   "cdef\r\n")
            << report(4, 8, 3, {"яблоко (2 повт.)"}) << true << false;
        // One stray byte more is too many for so few characters.
        QTest::newRow("UTF-8 with three stray bytes among few characters")
            << words + "ab\x80\x80\x80\r\n"
            << QString::fromUtf8(b(cp1251::toUtf8(s(words + "ab\x80\x80\x80\r\n"))))
            << words.left(words.size() - 14) + "ab\x80\x80\x80\r\n"
            << report(4, 12, 3, {QString::fromUtf8(b(cp1251::toUtf8("яблоко"))) + " (2 повт.)"})
            << false << false;
    }
    void utf8Lists() {
        QFETCH(QByteArray, file);
        QFETCH(QString, shown);
        QFETCH(QByteArray, result);
        QFETCH(QStringList, report);
        QFETCH(bool, utf8);
        QFETCH(bool, mark);
        writeFile(path("list.txt"), file);
        open(path("list.txt"));
        QCOMPARE(m_messages, QStringList());
        // Asks the pane for its text as a Qt string over its whole length, so the check sees what
        // is displayed and not the stored bytes.
        TMemo& pane = *Form1->Memo1;
        QCOMPARE(pane.toQString(0, pane.buffer().size()), shown);
        filter();
        save(path("r.txt"), path("i.txt"));
        QCOMPARE(readFile(path("r.txt")), result);
        QCOMPARE(readFile(path("i.txt")), reportFile(report, utf8, mark));
    }

    void utf8RoundTrip_data() {
        QTest::addColumn<bool>("mark");
        QTest::newRow("no mark") << false;
        QTest::newRow("mark") << true;
    }
    void utf8RoundTrip() {
        // Characters of every UTF-8 length across the whole range, each line distinct.
        QFETCH(bool, mark);
        QString text;
        int onLine = 0;
        // Steps of 7, 97 and 4,099 give a sample from each length of UTF-8 without going through a
        // million characters. The start at 0x20 leaves the break characters out.
        for (char32_t u = 0x20; u <= 0x10FFFF; u += u < 0x800 ? 7 : u < 0x10000 ? 97 : 4099) {
            // The surrogates are no characters and have no UTF-8 form. The step of the loop is
            // still taken, so the walk goes on behind them.
            if (u >= 0xD800 && u <= 0xDFFF) continue;
            text += QString::fromUcs4(&u, 1);
            // Forty characters to a line, none of them used twice, so the filter finds nothing to
            // drop and the saved file must equal the original.
            if (++onLine == 40) text += QStringLiteral("\r\n"), onLine = 0;
        }
        const QByteArray file = (mark ? kMark : QByteArray()) + text.toUtf8() + "\r\n";
        writeFile(path("all.txt"), file);
        open(path("all.txt"));
        QCOMPARE(Form1->Memo1->Lines->Text(), text.toStdString() + "\r\n");
        filter();
        save(path("r.txt"), std::nullopt);
        QCOMPARE(readFile(path("r.txt")), file);
    }

    void encodingFollowsTheList() {
        // Result and report keep the encoding of the list they came from until the next run.
        writeFile(path("u.txt"), kMark + "ёж\nёж\n");
        // The same two lines in the other encoding. The lists differ in their bytes alone, so the
        // saved files show which encoding was used.
        writeFile(path("w.txt"), b(cp("ёж\nёж\n")));
        open(path("u.txt"));
        filter();
        open(path("w.txt"));
        // The second list is open by now, but the result and the report were made from the first
        // and are written as it was, in UTF-8 with the mark. The next filter run takes over the
        // new list's encoding.
        save(path("r1.txt"), path("i1.txt"));
        QCOMPARE(readFile(path("r1.txt")), kMark + "ёж\r\n");
        QVERIFY(readFile(path("i1.txt")).startsWith(kMark + "Общее"));
        filter();
        save(path("r2.txt"), path("i2.txt"));
        QCOMPARE(readFile(path("r2.txt")), b(cp("ёж\r\n")));
        QVERIFY(readFile(path("i2.txt")).startsWith(b(cp("Общее"))));
        // Typed into a Windows-1251 pane, a character the code page lacks makes it UTF-8.
        QTest::sendKeyEvent(QTest::Click, Form1->Memo2, Qt::Key_unknown, QStringLiteral("漢"),
                            Qt::NoModifier);
        QVERIFY(QByteArray::fromStdString(Form1->Memo2->Lines->Text()).contains("漢"));
    }

    // Text the code page lacks, typed, pasted or dropped into the source pane, empty or holding a
    // Windows-1251 list: nothing becomes "?", F2 runs in UTF-8 and both files are UTF-8
    // without the mark.
    void foreignTextFiltersAsUtf8_data() {
        QTest::addColumn<int>("way");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("characters");
        // The number is that of Unicode characters: the emoji is 1 although Qt stores two units,
        // and the accent that joins the letter before it counts by itself, which makes 4.
        const struct {
            const char* name;
            QString text;
            int characters;
        } texts[] = {
            {"Greek", QString::fromUtf8("Ζωή"), 3},
            {"CJK", QString::fromUtf8("日本語"), 3},
            {"emoji", QString::fromUtf8("😀"), 1},
            {"combining accent", QString::fromUtf8("Zoe\u0301"), 4},
        };
        const char* ways[] = {"typed", "pasted", "dropped"};
        for (int way = 0; way < 3; ++way)
            for (bool loaded : {false, true})
                for (const auto& t : texts)
                    QTest::addRow("%s into %s pane, %s", ways[way],
                                  loaded ? "a loaded" : "an empty", t.name)
                        << way << loaded << t.text << t.characters;
    }
    void foreignTextFiltersAsUtf8() {
        QFETCH(int, way);
        QFETCH(bool, loaded);
        QFETCH(QString, text);
        QFETCH(int, characters);
        TMemo& source = *Form1->Memo1;
        // The list ends in a break, so the text added at the end becomes a line of its own and
        // does not extend the last one.
        if (loaded) {
            writeFile(path("list.txt"), b(cp("Ёж\r\nЁж\r\n")));
            open(path("list.txt"));
        }
        source.setCaret(source.buffer().size());
        source.ensureCaretVisible();
        if (way == 0) {
            for (qsizetype i = 0; i < text.size(); ++i) {
                // A character outside the basic plane takes two units and is sent in one key
                // event, as an input method would. The loop then moves on by both of them.
                const qsizetype n = text[i].isHighSurrogate() ? 2 : 1;
                QTest::sendKeyEvent(QTest::Click, &source, Qt::Key_unknown, text.mid(i, n),
                                    Qt::NoModifier);
                i += n - 1;
            }
        } else if (way == 1) {
            QApplication::clipboard()->setText(text);
            QTest::sendKeyEvent(QTest::Click, &source, Qt::Key_V, QString(QChar(0x16)),
                                Qt::ControlModifier);
        } else {
            QMimeData data;
            data.setText(text);
            // A point four pixels inside the lower right corner lies behind and below the short
            // text, so the drop is expected at its end, where the caret was put for the other two
            // ways.
            const QPoint at = source.viewport()->rect().bottomRight() - QPoint(4, 4);
            // The pane must accept the drag before the drop, as in a real one. Both events point
            // to the same data object, which lives until the end of this block.
            QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(source.viewport(), &enter);
            QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(source.viewport(), &drop);
        }
        const QByteArray given = text.toUtf8();
        const QByteArray before = loaded ? QByteArray("Ёж\r\nЁж\r\n") : QByteArray();
        QCOMPARE(b(source.Lines->Text()), before + given);

        filter();
        save(path("r.txt"), path("i.txt"));
        QCOMPARE(m_messages, QStringList());
        QCOMPARE(readFile(path("r.txt")),
                 (loaded ? QByteArray("Ёж\r\n") : QByteArray()) + given + "\r\n");
        // Only the loaded list brings a repeated line. With it there are three lines, two of them
        // distinct, and the longest has at least the two letters of Ёж: for the emoji that is
        // max(1, 2) = 2.
        const QStringList repeats =
            loaded ? QStringList{QStringLiteral("Ёж (2 повт.)")} : QStringList{};
        QCOMPARE(readFile(path("i.txt")),
                 reportFile(report(loaded ? 3 : 1, std::max(characters, loaded ? 2 : 0),
                                   loaded ? 2 : 1, repeats),
                            true, false));
    }

    // A NUL is a character of its line: opened, compared, counted and saved like any other.
    void nulBytesRoundTrip_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<QStringList>("report");
        QTest::addColumn<bool>("utf8");
        const QByteArray nul(1, '\0');
        // The first three lines differ only in where the NUL stands, and the fourth has none.
        // Comparing up to the NUL would make some of them equal; the report expects four distinct
        // lines of at most three characters.
        QTest::newRow("NUL at the start, middle and end of lines")
            << "\0ab\r\na\0b\r\nab\0\r\nab\r\n"_bytes
            << "\0ab\r\na\0b\r\nab\0\r\nab\r\n"_bytes << report(4, 3, 4, {}) << false;
        QTest::newRow("NULs only") << "\0\0\0"_bytes
                                   << "\0\0\0\r\n"_bytes << report(1, 3, 1, {}) << false;
        // Text after a NUL must not be lost: the longest line is "th", the NUL and "ree", 6
        // characters, and the repeat comes two lines further on.
        QTest::newRow("the lines after a NUL count")
            << "one\ntwo\nth\0ree\nfour\nfive\nfive\n"_bytes
            << "one\r\ntwo\r\nth\0ree\r\nfour\r\nfive\r\n"_bytes
            << report(6, 6, 5, {"five (2 повт.)"}) << false;
        QTest::newRow("NUL compared as a byte")
            << "a\0\r\na\0\r\na\r\n"_bytes
            << "a\0\r\na\r\n"_bytes
            << report(3, 2, 2, {QStringLiteral("a") + QChar(0) + " (2 повт.)"}) << false;
        // The NUL separates the two bytes of a letter, so both are stray, and the list is read as
        // Windows-1251. The second line then has 3 + 4 = 7 characters, one for each byte.
        QTest::newRow("NUL inside a UTF-8 character")
            << "Жук\r\n\xD0\0\x96ук\r\n"_bytes
            << "Жук\r\n\xD0\0\x96ук\r\n"_bytes << report(2, 7, 2, {}) << false;
        QTest::newRow("NULs in a UTF-8 list")
            << "Жук\0\r\n\0Жук\r\n"_bytes
            << "Жук\0\r\n\0Жук\r\n"_bytes << report(2, 4, 2, {}) << true;
    }
    void nulBytesRoundTrip() {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, result);
        QFETCH(QStringList, report);
        QFETCH(bool, utf8);
        // The NULs pass through each stage in turn: file to pane, pane to result and report, and
        // both back to files. A stage that treated them as the end of a string would shorten one
        // of the outputs.
        writeFile(path("nul.txt"), file);
        open(path("nul.txt"));
        filter();
        save(path("r.txt"), path("i.txt"));
        QCOMPARE(m_messages, QStringList());
        QCOMPARE(readFile(path("r.txt")), result);
        QCOMPARE(readFile(path("i.txt")), reportFile(report, utf8, false));
    }

    // UTF-16 lists with the mark: opened, filtered, counted and saved in UTF-16 with the mark
    // and CR LF; a lone surrogate and an odd final byte are kept exactly.
    void utf16Lists_data() {
        QTest::addColumn<bool>("little");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("shown");
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<QStringList>("report");
        QTest::addColumn<int>("mostCommas");
        for (bool l : {true, false}) {
            const QByteArray mark = l ? "\xFF\xFE"_bytes : "\xFE\xFF"_bytes;
            const char* order = l ? "LE" : "BE";
            // The last line holds nothing but two commas, which is the most in one line and the
            // number expected in the panel. The longest line is яблоко,1 with 8 characters.
            QTest::addRow("%s, repeats", order)
                << l << mark + utf16(u"яблоко,1\r\nгруша\r\nяблоко,1\r\n,,\r\n", l)
                << QByteArray("яблоко,1\r\nгруша\r\nяблоко,1\r\n,,\r\n")
                << mark + utf16(u"яблоко,1\r\nгруша\r\n,,\r\n", l)
                << report(4, 8, 3, {"яблоко,1 (2 повт.)"}) << 2;
            // No line repeats and the breaks are CR LF already, so the result must be the file
            // itself, with its mark.
            const QByteArray distinct = mark + utf16(u"Ζωή, 日本\r\n😀,𝄞\r\nabc\r\n", l);
            QTest::addRow("%s, only filtered", order)
                << l << distinct << QByteArray("Ζωή, 日本\r\n😀,𝄞\r\nabc\r\n") << distinct
                << report(3, 7, 3, {}) << 1;
            QTest::addRow("%s, LF breaks", order)
                << l << mark + utf16(u"a\nb\na\n", l) << QByteArray("a\r\nb\r\na\r\n")
                << mark + utf16(u"a\r\nb\r\n", l) << report(3, 1, 2, {"a (2 повт.)"}) << 0;
            // A high surrogate before "b" and a low one alone; 0x41 is an odd final byte.
            const QByteArray odd = mark + utf16(u"x\r\n", l) + utf16(u"\xD800", l) +
                                   utf16(u"b\r\n", l) + utf16(u"\xDC00\r\n", l) + "\x41"_bytes;
            // Four lines with at most two characters: x, the lone high unit with b, the lone low
            // unit, and the odd byte, which counts as one. The result adds a whole break after the
            // odd byte, so its units start at an odd offset there.
            QTest::addRow("%s, lone surrogates and an odd final byte", order)
                << l << odd
                << "x\r\n\xED\xA0\x80"
                   "b\r\n\xED\xB0\x80\r\n\xF4\x90\x81\x81"_bytes
                << odd + utf16(u"\r\n", l) << report(4, 2, 4, {}) << 0;
            // The pane is empty, and so is the result, without even a mark. The report has lines
            // of its own and is written in UTF-16 with the mark.
            QTest::addRow("%s, mark alone", order)
                << l << mark << QByteArray() << QByteArray() << report(0, 0, 0, {}) << 0;
        }
    }
    void utf16Lists() {
        QFETCH(bool, little);
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, shown);
        QFETCH(QByteArray, result);
        QFETCH(QStringList, report);
        QFETCH(int, mostCommas);
        writeFile(path("u16.txt"), file);
        open(path("u16.txt"));
        QCOMPARE(m_messages, QStringList());
        QCOMPARE(b(Form1->Memo1->bytes()), shown);
        commas();
        QCOMPARE(panel(CommaCountPanel), std::to_string(mostCommas));
        filter();
        save(path("r.txt"), path("i.txt"));
        QCOMPARE(m_messages, QStringList());
        QCOMPARE(readFile(path("r.txt")), result);
        // The first two bytes of the list are its mark, and the expected report starts with the
        // same two. Its lines follow in the same byte order, each with CR LF.
        QByteArray reportFile = file.left(2);
        for (const QString& line : report)
            reportFile += utf16((line + "\r\n").toStdU16String(), little);
        QCOMPARE(readFile(path("i.txt")), reportFile);
    }

    void commaCountSameInBoth_data() {
        QTest::addColumn<QByteArray>("file");
        // The first line has three commas and is the maximum. The signs in the last line look like
        // commas but must not be counted, whichever encoding the list comes in.
        const char* list = "ёж,ёж,,\n漢,字\n‚„，\n";  // low quotes and a full-width comma
        QTest::newRow("UTF-8") << QByteArray(list);
        QTest::newRow("UTF-8 with mark") << kMark + list;
        QTest::newRow("Windows-1251") << b(cp(list));
    }
    void commaCountSameInBoth() {
        QFETCH(QByteArray, file);
        writeFile(path("c.txt"), file);
        open(path("c.txt"));
        commas();
        QCOMPARE(panel(CommaCountPanel), std::string("3"));
    }
};

QTEST_MAIN(TestFiles)
#include "tst_files.moc"
