// SPDX-License-Identifier: GPL-3.0-or-later
// The batch's lists read in runs of lines give the bytes the lists read whole give.
#include <QtTest>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"
#include "app/batch.h"
#include "core/code_page.h"

// Runs runBatch on one list under two ways of reading and compares everything a run leaves behind:
// exit code, standard output, standard error and the two saved files. The way of reading is a
// process-wide setting changed through batchTesting, which cleanup() puts back after each row.
// TestBatch::run empties the output folder, catches the output through Captured and returns it all
// as an Outcome. Two further tests cover failures: a list that cannot be opened, and memory
// running out, which is tried in a forked child.
Q_DECLARE_METATYPE(Choices)

namespace {

// Starts with the byte order mark and writes each unit as it stands, so lone surrogates pass
// through unchanged. The euro sign, 0x20AC, becomes AC 20 in little-endian order and 20 AC in
// big-endian order.
std::string utf16(std::u16string_view text, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t unit : text) {
        const char high = char(unit >> 8), low = char(unit & 0xFF);
        out += bigEndian ? high : low;
        out += bigEndian ? low : high;
    }
    return out;
}

std::string repeated(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// The marker keeps a file that was never saved apart from one that was saved empty.
QByteArray readAll(const QString& name) {
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) return "<missing>";
    return file.readAll();
}

// What a run printed and saved.
struct Outcome {
    int exitCode = -1;
    QByteArray out, err, result, report;
};

// Standard output and error go to files for the length of a run.
class Captured {
public:
    Captured(const QString& folder)
        : m_out(folder + QStringLiteral("/stdout")), m_err(folder + QStringLiteral("/stderr")) {
        // Text already buffered by stdio must leave before descriptor 1 is redirected, or it would
        // land in the file and count as the run's output.
        std::fflush(stdout);
        m_savedOut = ::dup(STDOUT_FILENO);
        m_savedErr = ::dup(STDERR_FILENO);
        redirect(m_out, STDOUT_FILENO);
        redirect(m_err, STDERR_FILENO);
    }
    ~Captured() { restore(); }
    // Restoring comes first because it flushes the run's last buffered output into the file that
    // is read next.
    std::pair<QByteArray, QByteArray> take() {
        restore();
        return {readAll(m_out), readAll(m_err)};
    }

private:
    // O_TRUNC starts every run with an empty file, so nothing of the run before is read again.
    static void redirect(const QString& name, int fd) {
        const int file = ::open(QFile::encodeName(name).constData(),
                                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(file, fd);
        ::close(file);
    }
    void restore() {
        // take() and the destructor both come here; the -1 left by the first call makes the second
        // do nothing.
        if (m_savedOut < 0) return;
        // Flushed while descriptor 1 still leads to the file; after the dup2 below the rest would
        // go to the real output.
        std::fflush(stdout);
        ::dup2(m_savedOut, STDOUT_FILENO);
        ::dup2(m_savedErr, STDERR_FILENO);
        ::close(m_savedOut);
        ::close(m_savedErr);
        m_savedOut = m_savedErr = -1;
    }
    QString m_out, m_err;
    int m_savedOut = -1, m_savedErr = -1;
};

}  // namespace

class TestBatch : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_folder;

    QString path(const QString& name) const { return m_folder.path() + u'/' + name; }

    // The list, run in a folder of its own, its files taken and removed.
    Outcome run(const QString& list, const Choices& choices) {
        const QString out = path(QStringLiteral("out"));
        // Files left by an earlier run would otherwise be read as this run's, hiding that it saved
        // nothing.
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        Outcome outcome;
        {
            // The block ends the capture before the files are read. The captured output lies in
            // m_folder, outside `out`, so clearing that folder does not touch it.
            Captured captured(m_folder.path());
            outcome.exitCode = runBatch({list}, out, choices);
            std::tie(outcome.out, outcome.err) = captured.take();
        }
        outcome.result = readAll(out + QStringLiteral("/Результат list.txt"));
        outcome.report = readAll(out + QStringLiteral("/Информация list.txt"));
        return outcome;
    }

private slots:
    // Qt Test calls this after every row, also when a failed comparison has left the test function
    // early.
    void cleanup() {
        batchTesting::setReadWhole(false);
        batchTesting::setBlockBytes(size_t(1) << 20);
    }

    void streamedAsWhole_data() {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<Choices>("choices");

        // The list with NULs is given its length, 12, because a plain literal would end at the
        // first NUL. The list told at the end opens with 40 ASCII lines of 6 bytes, so 240 bytes
        // pass before the first byte that shows its encoding.
        const std::vector<std::pair<const char*, std::string>> lists = {
            {"LF", "b\na\nb\n\nc\na\n"},
            {"CR LF, no final break", "x\r\ny\r\nx\r\n\r\nY\r\nx"},
            {"lone CR, LF CR", "a\rb\r\na\n\rb\r\r\n"},
            {"only breaks", "\n\n\r\n\r"},
            {"empty", ""},
            {"NUL kept", std::string("a\0b\nz\na\0b\na\n", 12)},
            {"Windows-1251", cp("Дом\r\nдом\r\nДОМ\r\nкот\r\nДом\r\n ёж ,1\r\nЁЖ,2\r\n")},
            {"Windows-1251 told at the end",
             repeated("ab, c\n", 40) + cp("Ъ\nab, c\n") + "\xFF\n\x98\n"},
            {"ASCII spaces and fields", "  Foo \nfoo\nFOO\n bar\nbar,1\nbar,2\n\t\nfoo,1\n"},
            {"UTF-8", "Ёлка\nёлка\n日本\n日本\n😀\nЁЛКА\n😀\ne\xCC\x81\n\xC3\xA9\n"},
            {"UTF-8 with a mark",
             "\xEF\xBB\xBF"
             "a\r\nb\r\na\r\nÄ\r\nä\r\n"},
            {"UTF-8 with a stray byte", repeated("é\n", 20) + "x\xFF\né\n"},
            {"UTF-16 LE", utf16(u"a\r\nb\r\na\r\n€\r\n€\n\xD800x\r\nB\r\n", false) + "\x41"},
            {"UTF-16 BE", utf16(u"Ф\nф\r\n\xDC00\n𝄞\n𝄞\rФ", true)},
            {"lines past 4,096 characters", repeated("q", 5000) + "\n" + repeated("я", 4100) +
                                                "\n" + repeated("q", 5000) + "\nshort"},
        };

        // Sets only the filter part of the choices; how the result is saved stays at its default.
        const auto filter = [](auto set) {
            Choices c;
            set(c.filter);
            return c;
        };
        using F = core::FilterChoices;
        const std::vector<std::pair<const char*, Choices>> choiceSets = {
            {"default", {}},
            {"ignore case", filter([](F& f) { f.ignoreCase = true; })},
            {"trim, squeeze", filter([](F& f) { f.trim = f.squeezeSpaces = true; })},
            {"field 2", filter([](F& f) { f.field = 2; })},
            {"NFC, case", filter([](F& f) { f.nfc = f.ignoreCase = true; })},
            {"keep last", filter([](F& f) { f.keep = F::Keep::Last; })},
            {"keep last, case", filter([](F& f) {
                 f.keep = F::Keep::Last;
                 f.ignoreCase = true;
             })},
            {"only unique, bytes", filter([](F& f) {
                 f.only = F::Only::Unique;
                 f.order = F::Order::Bytes;
             })},
            {"only repeated, collation", filter([](F& f) {
                 f.only = F::Only::Repeated;
                 f.order = F::Order::Collation;
             })},
            {"drop empty, trim", filter([](F& f) { f.dropEmpty = f.trim = true; })},
        };
        // Every list meets every set of choices: 15 lists by 10 sets make 150 rows, and the three
        // ways of saving below add 45.
        for (const auto& [listName, bytes] : lists)
            for (const auto& [choiceName, choices] : choiceSets)
                QTest::addRow("%s, %s", listName, choiceName) << b(bytes) << choices;

        // These rows vary how the result is written, with the filter at its defaults.
        Choices lf, utf16Le, windows1251;
        lf.save.lfBreaks = true;
        utf16Le.save.encoding = core::SaveChoices::Target::Utf16Le;
        windows1251.save.encoding = core::SaveChoices::Target::Windows1251;
        for (const auto& [listName, bytes] : lists) {
            QTest::addRow("%s, saved with LF", listName) << b(bytes) << lf;
            QTest::addRow("%s, saved as UTF-16", listName) << b(bytes) << utf16Le;
            QTest::addRow("%s, saved as Windows-1251", listName) << b(bytes) << windows1251;
        }
    }

    // Runs as small as a byte put their edges inside every CR LF, every character, every
    // UTF-16 unit, right after the mark, and inside every long line.
    void streamedAsWhole() {
        QFETCH(QByteArray, list);
        QFETCH(Choices, choices);
        const QString name = path(QStringLiteral("list.txt"));
        QFile file(name);
        // All rows use one file name, so the list of the row before has to be cut off.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(list), list.size());
        // Closed before the run, so that all its bytes are on disk when runBatch opens it.
        file.close();

        batchTesting::setReadWhole(true);
        const Outcome whole = run(name, choices);
        batchTesting::setReadWhole(false);
        // The last size is larger than any list here, the longest being about 18 KB, so it covers
        // the case where one block holds everything.
        for (const size_t block : {size_t(1), size_t(2), size_t(3), size_t(1) << 20}) {
            batchTesting::setBlockBytes(block);
            const Outcome streamed = run(name, choices);
            QCOMPARE(streamed.exitCode, whole.exitCode);
            QCOMPARE(streamed.out, whole.out);
            QCOMPARE(streamed.err, whole.err);
            QCOMPARE(streamed.result, whole.result);
            QCOMPARE(streamed.report, whole.report);
        }
    }

    // Memory that runs out while a list is read ends that list with the window's message and
    // leaves nothing of it saved; the run goes on with the next list.
    void memoryRunningOut() {
        if (kAddressSanitizer) QSKIP("no address-space limit under the address sanitizer");
        // Both lists are written in a scope of their own, so the big string is freed before the
        // fork and does not enlarge the child's measured size. The million lines come to
        // 35,888,890 bytes.
        const QString big = path(QStringLiteral("big.txt")), small = path(QStringLiteral("s.txt"));
        {
            std::string lines;
            for (int i = 0; i < 1000000; ++i)
                lines += "distinct line number " + std::to_string(i) + " of many\n";
            QFile file(big);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(lines.data(), qint64(lines.size())), qint64(lines.size()));
            QFile other(small);
            QVERIFY(other.open(QIODevice::WriteOnly | QIODevice::Truncate));
            other.write("b\na\nb\n");
        }
        const QString out = path(QStringLiteral("oom"));
        QVERIFY(QDir().mkpath(out));
        // Carries the child's standard error to the parent, which checks the message.
        int pipeFds[2];
        QVERIFY(::pipe(pipeFds) == 0);
        std::fflush(stdout);
        // The limit is set in a child because it holds for a whole process, and an unprivileged
        // one cannot raise its hard limit again. The child leaves through _exit, so it never
        // returns into Qt Test.
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(pipeFds[1], STDERR_FILENO);
            ::dup2(::open("/dev/null", O_WRONLY), STDOUT_FILENO);
            // Room for what the process holds now and little more: the list's lines take 60 MB.
            long sizeKb = 0;
            QFile status(QStringLiteral("/proc/self/status"));
            if (status.open(QIODevice::ReadOnly))
                for (const QByteArray& line : status.readAll().split('\n'))
                    if (line.startsWith("VmSize:"))
                        sizeKb = line.mid(7).trimmed().split(' ')[0].toLong();
            // VmSize is in kB, and 24 * 1024 kB more are allowed before turning the sum into
            // bytes: 200,000 kB gives 224,576 kB, or 229,965,824 bytes.
            const rlim_t limit = rlim_t(sizeKb + 24 * 1024) * 1024;
            const rlimit room{limit, limit};
            ::setrlimit(RLIMIT_AS, &room);
            ::_exit(runBatch({big, small}, out));
        }
        ::close(pipeFds[1]);
        // Reading ends only when no write end is open, which is why the parent closed its own copy
        // first. The pipe is drained before waitpid, since a child blocked on a full pipe would
        // never exit.
        QByteArray err;
        char buffer[4096];
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) err.append(buffer, n);
        ::close(pipeFds[0]);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        // One failed list makes the exit code 1, although the list after it succeeded.
        QCOMPARE(WEXITSTATUS(status), 1);
        QCOMPARE(err, QByteArray("veltran: Not enough memory.\n"));
        // Hidden files are listed too, so a leftover with a dotted name would fail the test. Only
        // the two files of the small list may be there.
        QCOMPARE(
            QDir(out).entryList(QDir::Files | QDir::Hidden),
            QStringList({QStringLiteral("Информация s.txt"), QStringLiteral("Результат s.txt")}));
    }

    // A list that cannot be read fails alike, with the window's message.
    void failuresAsWhole() {
        const QString missing = path(QStringLiteral("missing.txt"));
        batchTesting::setReadWhole(true);
        const Outcome whole = run(missing, {});
        batchTesting::setReadWhole(false);
        const Outcome streamed = run(missing, {});
        // The whole reading is first shown to fail as expected; comparing the two runs alone would
        // also pass if both succeeded.
        QCOMPARE(whole.exitCode, 1);
        QVERIFY(whole.err.startsWith("veltran: Cannot open file"));
        QCOMPARE(streamed.exitCode, whole.exitCode);
        QCOMPARE(streamed.err, whole.err);
        QCOMPARE(streamed.result, QByteArray("<missing>"));
    }
};

QTEST_MAIN(TestBatch)
#include "tst_batch.moc"
