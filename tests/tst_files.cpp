// SPDX-License-Identifier: GPL-3.0-or-later
#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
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

namespace {

// The address sanitizer reserves address space of its own and ends the program on a failed
// allocation instead of throwing: an address-space limit tells nothing there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

const QByteArray kMark("\xEF\xBB\xBF");

// Report lines written as UTF-8, as its file holds them: in UTF-8 or Windows-1251, each line
// ending in CR LF, after the byte-order mark when there is one.
QByteArray reportFile(const QStringList& lines, bool utf8, bool mark) {
    QByteArray out = mark ? kMark : QByteArray();
    for (const QString& line : lines)
        out += (utf8 ? line.toUtf8() : b(cp(line.toUtf8().constData()))) + "\r\n";
    return out;
}

QStringList report(int total, int longest, int distinct, const QStringList& repeats) {
    return QStringList{QStringLiteral("Общее количество записей: %1 шт.").arg(total),
                       QStringLiteral("Максимальная строка: %1 символов").arg(longest),
                       QStringLiteral("Уникальных записей: %1 шт.").arg(distinct), QString(),
                       QStringLiteral("Повторы:")} +
           repeats;
}

QByteArray path8(const QString& name) {
    return QFile::encodeName(name);
}

// A regression that blocks in a system call ends the test program instead of hanging it.
class Deadline {
public:
    explicit Deadline(unsigned seconds) { ::alarm(seconds); }
    ~Deadline() { ::alarm(0); }
};

struct ChildResult {
    int exitCode = -1;  // -1: killed, or still running at the deadline
    QByteArray output;
};

// Runs `body` in a forked child and collects what it writes to the descriptor it gets. The
// test process has a single thread, so the child may use everything the parent had.
ChildResult runChild(const std::function<int(int out)>& body, int seconds = 60) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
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
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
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
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

void say(int out, const QString& text) {
    const QByteArray b = text.toUtf8() + '\n';
    (void)!::write(out, b.constData(), size_t(b.size()));
}

// Another process holding a lock on a file, until this object goes.
class HeldLock {
public:
    enum Kind { flockExclusive, flockShared, fcntlWrite, fcntlRead, lockfRegion };

    HeldLock(const QString& file, Kind kind) {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(path8(file).constData(),
                                  kind == flockShared || kind == fcntlRead ? O_RDONLY : O_RDWR);
            char c = fd >= 0 && take(fd, kind) ? '1' : '0';
            (void)!::write(ready[1], &c, 1);
            (void)!::read(release[0], &c, 1);  // until the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char c = 0;
        m_held = ::read(ready[0], &c, 1) == 1 && c == '1';
        ::close(ready[0]);
    }
    ~HeldLock() {
        if (m_release >= 0) ::close(m_release);
        if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
    }
    bool held() const { return m_held; }

private:
    static bool take(int fd, Kind kind) {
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
        m_mounted = ::mount("tmpfs", path8(m_dir.path()).constData(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallDisk() {
        if (m_mounted) ::umount2(path8(m_dir.path()).constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString folder() const { return m_dir.path(); }
    // Takes every free block.
    void fill() {
        const int fd = ::open(path8(path("filler")).constData(), O_WRONLY | O_CREAT, 0644);
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

struct stat statOf(const QString& name) {
    struct stat info {};
    ::lstat(path8(name).constData(), &info);
    return info;
}

uid_t nobodyUid() {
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
    if (fd < 0 || size_t(p.size()) >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, p.constData(), size_t(p.size()));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    return fd;
}

// Makes the named kind of node that is not a regular file.
bool makeNode(const QString& name, const QString& kind, int& socketFd) {
    const QByteArray p = path8(name);
    if (kind == "fifo") return ::mkfifo(p.constData(), 0644) == 0;
    if (kind == "socket") return (socketFd = bindSocket(name)) >= 0;
    if (kind == "symlink loop") return ::symlink(p.constData(), p.constData()) == 0;
    if (kind == "folder") return QDir().mkdir(name);
    // A second name for the null device, which a save must not replace.
    if (kind == "device") return ::mknod(p.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    return false;
}

}  // namespace

class TestFiles : public QObject, MainWindowFixture {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString path(const QString& name) const {
        return name.startsWith('/') ? name : m_dir.filePath(name);
    }

    void open(std::optional<QString> answer) { runCommand(Form1->N3, {answer}); }
    void filter() { runCommand(Form1->N7); }
    void commas() { runCommand(Form1->N8); }
    DialogLog save(std::optional<QString> result, std::optional<QString> report) {
        return runCommand(Form1->N4, {result, report});
    }

private slots:
    void init() {
        // Each test starts with an empty folder.
        for (const QFileInfo& f : QDir(m_dir.path())
                                      .entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                     QDir::System | QDir::NoDotAndDotDot)) {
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
        QTest::addColumn<int>("lines");
        QTest::newRow("CR LF") << QByteArray("a\r\nb\r\nc") << QByteArray("a\r\nb\r\nc") << 3;
        QTest::newRow("LF only") << QByteArray("a\nb\nc\n") << QByteArray("a\r\nb\r\nc\r\n") << 3;
        QTest::newRow("CR only") << QByteArray("a\rb\rc") << QByteArray("a\r\nb\r\nc") << 3;
        QTest::newRow("mixed") << QByteArray("a\n\rb\r\r\nc") << QByteArray("a\r\n\r\nb\r\n\r\nc")
                               << 5;
        QTest::newRow("final break") << QByteArray("a\r\n") << QByteArray("a\r\n") << 1;
        QTest::newRow("NUL ends the text")
            << QByteArray("ab\ncd\0ef\n", 9) << QByteArray("ab\r\ncd") << 2;
        QTest::newRow("empty") << QByteArray() << QByteArray() << 0;
        QTest::newRow("UTF-8 mark is no part of the text")
            << QByteArray("\xEF\xBB\xBFx\n") << QByteArray("x\r\n") << 1;
    }
    void opensFileBytes() {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, pane);
        QFETCH(int, lines);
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
        writeFile(path("first.txt"), "one\ntwo\n");
        open(path("first.txt"));
        Form1->StatusBar1->panel(CommaCountPanel).SetText("3");
        const QString full = path(name);
        int socketFd = -1;
        if (!node.isEmpty()) QVERIFY(makeNode(full, node, socketFd));
        {
            const Deadline deadline(20);
            open(full);
        }
        if (socketFd >= 0) ::close(socketFd);
        if (!node.isEmpty()) QFile::remove(full);
        QCOMPARE(m_messages, QStringList{message.arg(full)});
        QCOMPARE(Form1->Memo1->Lines->Text(), std::string("one\r\ntwo\r\n"));
        QCOMPARE(Form1->Caption(), QStringLiteral("Вельтранfirst.txt"));
        QCOMPARE(panel(CommaCountPanel), std::string("3"));
        // The failed name is the source name from now on.
        QCOMPARE(Form1->OpenDialog1->FileName, full);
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
        QTest::newRow("flock, shared") << int(HeldLock::flockShared) << true;
        QTest::newRow("fcntl read lock") << int(HeldLock::fcntlRead) << true;
    }
    void openHonoursWritersLocks() {
        QFETCH(int, kind);
        QFETCH(bool, opens);
        writeFile(path("locked.txt"), "new\n");
        Form1->Memo1->Lines->SetText("old\n");
        {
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
        if (kAddressSanitizer) QSKIP("no address-space limit under the address sanitizer");
        QByteArray line = QByteArray(cp("Строка списка, в которой одна кириллица\r\n").c_str());
        QByteArray big;
        big.reserve(64 << 20);
        while (big.size() < (48 << 20)) big += line;
        writeFile(path("big.txt"), big);
        big.clear();
        big.squeeze();
        writeFile(path("small.txt"), "old\n");
        open(path("small.txt"));

        const ChildResult child = runChild([this](int out) {
            // Room for a few more megabytes, not for 90 MB of new text.
            const long vm = [] {
                QFile status("/proc/self/status");
                if (!status.open(QIODevice::ReadOnly)) return 0L;
                for (const QByteArray& l : status.readAll().split('\n'))
                    if (l.startsWith("VmSize:")) return l.mid(7).trimmed().split(' ')[0].toLong();
                return 0L;
            }();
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
        Form1->N8->OnClick = [](TObject*) { throw std::bad_alloc(); };
        commas();
        QCOMPARE(m_messages, QStringList{QStringLiteral("Out of memory.")});
    }

    void refusesHugeFile() {
        const QString huge = path("huge.bin");
        {
            QFile f(huge);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(qint64(1) << 31));  // sparse: takes no disk
        }
        open(huge);
        QCOMPARE(m_messages, QStringList{QStringLiteral("File too large: %1.").arg(huge)});
        QCOMPARE(Form1->Memo1->Lines->Count(), 0);
        QCOMPARE(Form1->Caption(), QStringLiteral("Вельтран"));
    }

    void shortReadChangesNothing() {
        // Kernel attribute files claim a page and yield a few bytes: a file that gives fewer
        // bytes than its size.
        QString shortFile;
        for (const char* candidate : {"/sys/kernel/mm/transparent_hugepage/enabled",
                                      "/sys/power/state", "/sys/kernel/profiling"}) {
            QFile f(QString::fromLatin1(candidate));
            if (f.size() > 0 && f.open(QIODevice::ReadOnly) && f.readAll().size() < f.size()) {
                shortFile = f.fileName();
                break;
            }
        }
        if (shortFile.isEmpty()) QSKIP("no file here yields fewer bytes than its size");
        open(shortFile);
        QCOMPARE(m_messages, QStringList{QStringLiteral("Cannot read file %1.").arg(shortFile)});
        QCOMPARE(Form1->Memo1->Lines->Count(), 0);
        QCOMPARE(Form1->Caption(), QStringLiteral("Вельтран"));
        QCOMPARE(panel(LineCountPanel), std::string("0"));
    }

    void cancelKeepsEverything() {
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
        for (int b = 1; b < 256; ++b)
            if (b != '\r' && b != '\n') all += char(b);
        all += "\r\n" + cp("Иванов, Пётр\r\nёЁ№\x98\r\n");
        QTest::newRow("every byte") << b(all);
        std::string big;
        for (int i = 0; big.size() < (3u << 20); ++i)
            big += cp("строка № ") + std::to_string(i) + cp(" — «кавычки», ё\r\n");
        QTest::newRow("three megabytes") << b(big);
    }
    void cyrillicRoundTrip() {
        QFETCH(QByteArray, text);
        writeFile(path("clients.txt"), text);
        open(path("clients.txt"));
        filter();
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
        std::string expected;
        for (size_t i = 0; i < all.size() && all[i] != '\0'; ++i) {
            if (all[i] == '\r' || all[i] == '\n') {
                expected += "\r\n";
                if (all[i] == '\r' && i + 1 < all.size() && all[i + 1] == '\n') ++i;
            } else {
                expected += utf8 ? std::string(1, all[i]) : core::cp1251::toUtf8(all.substr(i, 1));
            }
        }
        for (size_t cut1 = 0; cut1 <= all.size(); ++cut1)
            for (size_t cut2 = cut1; cut2 <= all.size(); ++cut2) {
                core::TextDecoder measuring(encoding), decoding(measuring);
                const std::string_view pieces[] = {all.substr(0, cut1),
                                                   all.substr(cut1, cut2 - cut1), all.substr(cut2)};
                uint64_t size = 0;
                std::string made;
                for (std::string_view piece : pieces) {
                    size += measuring.measure(piece);
                    std::string out(core::TextDecoder::maxDecoded(piece.size()), '\0');
                    made.append(out.data(), decoding.decode(piece, out.data()));
                }
                QCOMPARE(made, expected);
                QCOMPARE(size, uint64_t(expected.size()));
            }

        // And back, into pieces of any size.
        if (utf8) return;
        const std::string codePage = core::cp1251::fromUtf8(expected);
        for (size_t room = 1; room <= 4; ++room) {
            core::TextEncoder encoder(expected, core::Encoding::SingleByte);
            QCOMPARE(encoder.size(), uint64_t(codePage.size()));
            std::string made;
            char out[4];
            while (const size_t n = encoder.next(out, room)) made.append(out, n);
            QCOMPARE(made, codePage);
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
        Form1->OpenDialog1->FileName = source;
        const DialogLog s = save(std::nullopt, std::nullopt);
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
        save(result ? std::optional(r) : std::nullopt, report ? std::optional(i) : std::nullopt);
        QCOMPARE(QFileInfo::exists(r), result);
        QCOMPARE(QFileInfo::exists(i), report);
        if (result) QCOMPARE(readFile(r), QByteArray("b\r\na\r\n"));
        if (report) QCOMPARE(readFile(i), b(Form1->Memo3->Lines->Text()));
        QCOMPARE(m_messages, QStringList());
    }

    void saveReplacesAndSameFileKeepsReport() {
        const QString target = path("same.txt");
        writeFile(target, QByteArray(10000, 'z'));
        QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner));
        const auto permissions = QFile::permissions(target);
        Form1->Memo1->Lines->SetText("q\n");
        filter();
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
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<bool>("fits");
        for (bool tmpfs : {false, true})
            for (int size : {10, 10000, 200000})
                for (bool inPlace : {false, true}) {
                    const QString row = QStringLiteral("%1, %2 bytes%3")
                                            .arg(tmpfs ? "full tmpfs" : "file-size limit")
                                            .arg(size)
                                            .arg(inPlace ? ", second link" : "");
                    // Written in place, a short text needs no block the old file lacks.
                    QTest::newRow(qPrintable(row))
                        << tmpfs << size << inPlace << (tmpfs && inPlace && size == 10);
                }
    }
    void fullDiskKeepsOldFile() {
        QFETCH(bool, tmpfs);
        QFETCH(int, size);
        QFETCH(bool, inPlace);
        QFETCH(bool, fits);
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
            const rlimit limit{rlim_t(size / 2), saved.rlim_max};
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        }
        const DialogLog dialogs = save(target, path("never.txt"));
        ::setrlimit(RLIMIT_FSIZE, &saved);

        QCOMPARE(filesIn(folder), before);
        if (fits) {
            QCOMPARE(m_messages, QStringList());
            QCOMPARE(readFile(target), b(text));
            QCOMPARE(readFile(folder + "/other.txt"), b(text));
            return;
        }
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
        if (node == "device" && ::geteuid() != 0) QSKIP("needs root to make a device node");
        QVERIFY(makeNode(target, node, socketFd));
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
        QCOMPARE(::chmod(path8(m_dir.path()).constData(), 0755), 0);
        const QString folder = path("shared"), target = folder + "/list.txt";
        QVERIFY(QDir().mkpath(folder));
        writeFile(target, "old text\r\n");
        QCOMPARE(::chmod(path8(target).constData(), ownFile ? 0644 : 0666), 0);
        if (ownFile) QCOMPARE(::chown(path8(target).constData(), nobodyUid(), nogroupGid()), 0);
        if (folderWritable)
            QCOMPARE(::chown(path8(folder).constData(), nobodyUid(), nogroupGid()), 0);
        QCOMPARE(::chmod(path8(folder).constData(), 0755), 0);
        const struct stat before = statOf(target);

        const ChildResult child = runChild([&](int out) {
            if (::setgid(nogroupGid()) != 0 || ::setuid(nobodyUid()) != 0) return 2;
            try {
                files::writeTextFile(target, cp("новый текст\r\n"));
            } catch (const std::exception& e) {
                say(out, QString::fromUtf8(e.what()));
            }
            return 0;
        });
        const struct stat after = statOf(target);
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
        save(target, std::nullopt);
        QCOMPARE(m_messages, QStringList());
        QCOMPARE(readFile(target), QByteArray("new\r\n"));
    }

    void longNames_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("saved");
        QTest::newRow("249 bytes, replaced") << 249 << true << true;
        QTest::newRow("255 bytes, replaced") << 255 << true << true;
        QTest::newRow("255 bytes, new") << 255 << false << true;
        QTest::newRow("256 bytes, new") << 256 << false << false;
    }
    void longNames() {
        QFETCH(int, length);
        QFETCH(bool, exists);
        QFETCH(bool, saved);
        // Two-byte letters: the limit is on bytes, not characters.
        QString name = QString(length / 2, QChar(0x0436));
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
            expected.sort();
            QCOMPARE(filesIn(m_dir.path()), expected);
        } else {
            QCOMPARE(m_messages, QStringList{QStringLiteral("Cannot create file %1.").arg(target)});
            QCOMPARE(dialogs.proposedNames.size(), 1);
            QCOMPARE(filesIn(m_dir.path()), QStringList());
        }
    }

    void commaCount_data() {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("per-line maximum") << QByteArray("a,b,\n,,,,,\nx,y,z,\n") << "0"
                                          << "5";
        QTest::newRow("only commas") << QByteArray(",,,,,,,") << "0"
                                     << "7";
        QTest::newRow("no commas keep the number") << QByteArray("abc\n") << "0"
                                                   << "0";
        QTest::newRow("never lowered") << QByteArray("a,b\n") << "4"
                                       << "4";
        QTest::newRow("empty source changes nothing") << QByteArray() << "9"
                                                      << "9";
        QTest::newRow("commas past 4096 count") << QByteArray(5000, 'a') + QByteArray(3, ',') << "0"
                                                << "3";
    }
    void commaCount() {
        QFETCH(QByteArray, source);
        QFETCH(QString, before);
        QFETCH(QString, after);
        Form1->Memo1->Lines->SetText(source.toStdString());
        Form1->StatusBar1->panel(CommaCountPanel).SetText(before.toStdString());
        commas();
        QCOMPARE(QString::fromStdString(panel(CommaCountPanel)), after);
        commas();
        QCOMPARE(QString::fromStdString(panel(CommaCountPanel)), after);
    }

    void commaMaximumResetOnlyByOpen() {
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

        QTest::newRow("the example, no mark")
            << QByteArray("яблоко\nгруша\nяблоко\nЯблоко\nёж,ёж\n")
            << "яблоко\r\nгруша\r\nяблоко\r\nЯблоко\r\nёж,ёж\r\n"
            << QByteArray("яблоко\r\nгруша\r\nЯблоко\r\nёж,ёж\r\n")
            << report(5, 6, 4, {"яблоко (2 повт.)"}) << true << false;
        QTest::newRow("mark, Cyrillic")
            << kMark + "яблоко\r\nгруша\rяблоко"
            << "яблоко\r\nгруша\r\nяблоко" << kMark + "яблоко\r\nгруша\r\n"
            << report(3, 6, 2, {"яблоко (2 повт.)"}) << true << true;
        QTest::newRow("Cyrillic and accented Latin")
            << QByteArray("Ёлка, café\nnaïve Straße\nЁлка, café\nёлка, café")
            << "Ёлка, café\r\nnaïve Straße\r\nЁлка, café\r\nёлка, café"
            << QByteArray("Ёлка, café\r\nnaïve Straße\r\nёлка, café\r\n")
            << report(4, 12, 3, {"Ёлка, café (2 повт.)"}) << true << false;
        QTest::newRow("CJK") << QByteArray("漢字\n中文字\n漢字\n") << "漢字\r\n中文字\r\n漢字\r\n"
                             << QByteArray("漢字\r\n中文字\r\n")
                             << report(3, 3, 2, {"漢字 (2 повт.)"}) << true << false;
        QTest::newRow("four-byte characters") << kMark + "😀\n𝄞 clef\n😀"
                                              << "😀\r\n𝄞 clef\r\n😀" << kMark + "😀\r\n𝄞 clef\r\n"
                                              << report(3, 6, 2, {"😀 (2 повт.)"}) << true << true;
        QTest::newRow("mark before ASCII only") << kMark + "abc\n"
                                                << "abc\r\n"
                                                << kMark + "abc\r\n"
                                                << report(1, 3, 1, {}) << true << true;
        QTest::newRow("mark alone") << kMark << "" << kMark << report(0, 0, 0, {}) << true << true;

        // Windows-1251 as ever: the same bytes come back.
        const QByteArray privet = b(cp("Привет"));
        QTest::newRow("Windows-1251 Cyrillic")
            << privet + "\n" + privet << "Привет\r\nПривет" << privet + "\r\n"
            << report(2, 6, 1, {"Привет (2 повт.)"}) << false << false;
        QTest::newRow("UTF-8 with one stray byte")
            << QByteArray("Привет\xFF\n") << "РџСЂРёРІРµС‚я\r\n"
            << QByteArray("Привет\xFF\r\n") << report(1, 13, 1, {}) << false << false;
        QTest::newRow("sequence cut at the end")
            << QByteArray("ab\xD0") << "abР" << QByteArray("ab\xD0\r\n") << report(1, 3, 1, {})
            << false << false;
        QTest::newRow("ASCII only")
            << QByteArray("abc\nabc") << "abc\r\nabc" << QByteArray("abc\r\n")
            << report(2, 3, 1, {"abc (2 повт.)"}) << false << false;
        QTest::newRow("NUL before the first UTF-8 character")
            << QByteArray("ab\0Привет\n", 15) << "ab" << QByteArray("ab\r\n") << report(1, 2, 1, {})
            << false << false;
        QTest::newRow("NUL after UTF-8, invalid bytes past it")
            << QByteArray("Привет\0\xFF\xFE", 15) << "Привет" << QByteArray("Привет\r\n")
            << report(1, 6, 1, {}) << true << false;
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
        const std::string_view held = Form1->Memo1->utf8View();
        QCOMPARE(QString::fromUtf8(held.data(), qsizetype(held.size())), shown);
        filter();
        save(path("r.txt"), path("i.txt"));
        QCOMPARE(readFile(path("r.txt")), result);
        QCOMPARE(readFile(path("i.txt")), reportFile(report, utf8, mark));
    }

    void detectsEncoding_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("utf8");
        const QByteArray ascii = "0123456789abcdef0123";  // past the eight-byte steps
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("mark") << kMark << true;
        QTest::newRow("mark before invalid bytes") << kMark + "\xFF\xC0" << true;
        QTest::newRow("mark cut short") << QByteArray("\xEF\xBB") << false;
        QTest::newRow("ASCII") << ascii << false;
        QTest::newRow("U+0080") << QByteArray("\xC2\x80") << true;
        QTest::newRow("U+07FF") << QByteArray("\xDF\xBF") << true;
        QTest::newRow("U+0800") << QByteArray("\xE0\xA0\x80") << true;
        QTest::newRow("U+FFFF") << QByteArray("\xEF\xBF\xBF") << true;
        QTest::newRow("U+10000") << QByteArray("\xF0\x90\x80\x80") << true;
        QTest::newRow("U+10FFFF") << QByteArray("\xF4\x8F\xBF\xBF") << true;
        QTest::newRow("overlong two bytes") << QByteArray("\xC1\xBF") << false;
        QTest::newRow("overlong three bytes") << QByteArray("\xE0\x9F\xBF") << false;
        QTest::newRow("overlong four bytes") << QByteArray("\xF0\x8F\xBF\xBF") << false;
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
        QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
        QTest::newRow("F5 lead") << QByteArray("\xF5\x80\x80\x80") << false;
        QTest::newRow("lone continuation") << QByteArray("a\x80") << false;
        QTest::newRow("continuation missing") << QByteArray(
                                                     "\xD0"
                                                     "a")
                                              << false;
        QTest::newRow("cut at the end") << ascii + "\xE2\x82" << false;
        QTest::newRow("valid, then invalid far on") << "Ж" + ascii + ascii + "\xFF" << false;
        QTest::newRow("ASCII, then UTF-8 far on") << ascii + ascii + "Ж" << true;
        QTest::newRow("NUL inside an eight-byte step")
            << QByteArray("abcde\0gh\xD0\x96", 10) << false;
        QTest::newRow("NUL right after a step")
            << ascii.left(8) + QByteArray(1, '\0') + "Ж" << false;
        QTest::newRow("NUL, then invalid bytes") << QByteArray("Ж\0\xFF", 4) << true;
        QTest::newRow("Windows-1251 Cyrillic") << b(cp("Съешь же ещё этих булок")) << false;
        QTest::newRow("Windows-1251 that looks like UTF-8")
            << b(cp("Рё")) << true;  // "Р" "ё" are D0 B8: the UTF-8 of "и"
    }
    void detectsEncoding() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, utf8);
        const core::Encoding e =
            core::utf8::detectEncoding({bytes.constData(), size_t(bytes.size())});
        QCOMPARE(e == core::Encoding::Utf8, utf8);
    }

    void detectionAgreesWithQt() {
        // Random runs of ASCII, two-, three- and four-byte characters and broken pieces, long
        // enough to cross the sixteen-byte steps, held against Qt's own UTF-8 decoder.
        const char* const pieces[] = {"a",
                                      " ",
                                      "\r\n",
                                      "Ж",
                                      "é",
                                      "漢",
                                      "😀",
                                      "\x80",
                                      "\xC1",
                                      "\xD0",
                                      "\xE0\x80",
                                      "\xED\xA0\x80",
                                      "\xF4\x90\x80\x80",
                                      "\xF0\x90",
                                      "\xFF",
                                      "\xEF\xBB\xBF"};
        std::mt19937 rng(5);
        for (int run = 0; run < 20000; ++run) {
            QByteArray text;
            for (int n = int(rng() % 80); n > 0; --n) {
                const unsigned w = rng() % 100;
                text += w < 35 ? "a" : w < 60 ? "Ж" : w < 70 ? " " : pieces[rng() % 16];
                if (rng() % 500 == 0) text += '\0';
            }
            const QByteArray cut =
                text.left(text.indexOf('\0') < 0 ? text.size() : text.indexOf('\0'));
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString decoded = decoder(cut);
            const bool nonAscii =
                std::any_of(cut.begin(), cut.end(), [](char c) { return c & 0x80; });
            const bool expected = text.startsWith(kMark) || (!decoder.hasError() && nonAscii);
            const bool got = core::utf8::detectEncoding({text.constData(), size_t(text.size())}) ==
                             core::Encoding::Utf8;
            if (got != expected) qInfo() << "text" << text.toHex(' ');
            QCOMPARE(got, expected);
        }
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
        for (char32_t u = 0x20; u <= 0x10FFFF; u += u < 0x800 ? 7 : u < 0x10000 ? 97 : 4099) {
            if (u >= 0xD800 && u <= 0xDFFF) continue;
            text += QString::fromUcs4(&u, 1);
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
        writeFile(path("w.txt"), b(cp("ёж\nёж\n")));
        open(path("u.txt"));
        filter();
        open(path("w.txt"));
        save(path("r1.txt"), path("i1.txt"));
        QCOMPARE(readFile(path("r1.txt")), kMark + "ёж\r\n");
        QVERIFY(readFile(path("i1.txt")).startsWith(kMark + "Общее"));
        filter();
        save(path("r2.txt"), path("i2.txt"));
        QCOMPARE(readFile(path("r2.txt")), b(cp("ёж\r\n")));
        QVERIFY(readFile(path("i2.txt")).startsWith(b(cp("Общее"))));
        // Typed into a Windows-1251 pane, a character the code page lacks is still "?".
        QTest::sendKeyEvent(QTest::Click, Form1->Memo2, Qt::Key_unknown, QStringLiteral("漢"),
                            Qt::NoModifier);
        QVERIFY(QByteArray::fromStdString(Form1->Memo2->Lines->Text()).contains('?'));
    }

    void commaCountSameInBoth_data() {
        QTest::addColumn<QByteArray>("file");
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

    void commaPanelNotANumber() {
        Form1->Memo1->Lines->SetText("a,b\n");
        Form1->StatusBar1->panel(CommaCountPanel).SetText(cp("пять"));
        commas();
        QCOMPARE(m_messages, QStringList{QStringLiteral("'пять' is not a valid integer value.")});
        QCOMPARE(panel(CommaCountPanel), cp("пять"));
    }
};

QTEST_MAIN(TestFiles)
#include "tst_files.moc"
