// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/batch.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <limits.h>
#include <unistd.h>

#include "app/desktop_collation.h"
#include "analysis/filter_command.h"
#include "files/file_commands.h"
#include "files/text_file.h"
#include "toolkit/application.h"
#include "toolkit/file_name.h"
#include "core/errors.h"
#include "core/plain_text.h"

namespace {

using Clock = std::chrono::steady_clock;

// A line on a terminal that shows how far a list is, once it has taken a second: long lists
// take minutes, and a silent terminal looks like a hung one.
class TerminalProgress : public core::Progress {
public:
    TerminalProgress(const QString& list)
        : m_on(isatty(STDERR_FILENO) == 1), m_list(fileNameBytes(list)) {}
    ~TerminalProgress() override { clear(); }

    void stage(const char* what, uint64_t lines = 0) {
        m_stage = what;
        m_lines = lines;
        m_marks = 0;
        show();
    }
    void mark() override {
        // The clock is read once in many lines.
        if (m_on && ++m_marks % 4096 == 0) show();
    }
    void reset() override { m_marks = 0; }
    // Takes the line off the terminal, so the next output starts clean.
    void clear() {
        if (m_shown) std::fputs("\r\033[K", stderr);
        m_shown = false;
    }

private:
    void show() {
        if (!m_on) return;
        const Clock::time_point now = Clock::now();
        if (now - m_start < std::chrono::seconds(1) ||
            (m_shown && now - m_last < std::chrono::milliseconds(100)))
            return;
        m_last = now;
        m_shown = true;
        if (m_lines == 0)
            std::fprintf(stderr, "\r\033[K%s: %s", m_list.constData(), m_stage);
        else if (m_marks <= m_lines)
            std::fprintf(stderr, "\r\033[K%s: %s, line %" PRIu64 " of %" PRIu64, m_list.constData(),
                         m_stage, m_marks, m_lines);
        else
            std::fprintf(stderr, "\r\033[K%s: %s, distinct line %" PRIu64, m_list.constData(),
                         m_stage, m_marks - m_lines);
        std::fflush(stderr);
    }

    bool m_on;
    QByteArray m_list;
    const char* m_stage = "";
    uint64_t m_lines = 0, m_marks = 0;
    Clock::time_point m_start = Clock::now(), m_last;
    bool m_shown = false;
};

void writeBytes(std::FILE* out, const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
}

// A name as one field of a tab-separated line.
QByteArray field(const QString& name) {
    QByteArray out;
    for (const char c : fileNameBytes(name)) {
        if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

// The files of a run: its lists, and what it wrote, so that nothing of its own is replaced.
struct RunFiles {
    std::vector<files::FileIdentity> lists, written;
};

bool contains(const std::vector<files::FileIdentity>& files, const files::FileIdentity& file) {
    return std::find(files.begin(), files.end(), file) != files.end();
}

// One list, as the window's road does it; raises the window's error for what fails.
void runList(const QString& list, const std::optional<QString>& outputDir, RunFiles& run,
             const Choices& choices) {
    TerminalProgress progress(list);
    core::PlainText source, result, report;
    const QString name = absoluteFileName(list);
    progress.stage("reading");
    files::loadTextFile(name, source);
    progress.stage("filtering", source.lineCount());
    DesktopCollation collation;
    analysis::filterDuplicates(source, result, report, progress, choices.filter, &collation);
    // Named as the window's save dialogs propose, beside the list or in the output folder.
    QString folder = files::folderOf(list);
    if (outputDir) folder = outputDir->endsWith(u'/') ? *outputDir : *outputDir + u'/';
    const QString bare = files::bareFileName(name);
    const QString resultFile = folder + files::resultName(bare);
    const QString reportFile = folder + files::reportName(bare);
    const QString outputs[] = {absoluteFileName(resultFile), absoluteFileName(reportFile)};
    // Both looked at before either is written: a list fails whole or is done whole.
    for (const QString& output : outputs) {
        if (fileNameBytes(files::bareFileName(output)).size() > NAME_MAX)
            throw core::EFCreateError("File name too long: " +
                                      displayFileName(output).toStdString());
        if (const std::optional<files::FileIdentity> file = files::identityOf(output)) {
            const char* why = contains(run.lists, *file)     ? ": it is a list of this run"
                              : contains(run.written, *file) ? ": this run wrote it already"
                                                             : nullptr;
            if (why)
                throw core::EFCreateError("Cannot create file " +
                                          displayFileName(output).toStdString() + why);
        }
    }
    progress.stage("saving");
    const unsigned mode = files::newFileModeFor(name);
    files::savePane(outputs[0], result, choices.save, mode);
    if (const auto file = files::identityOf(outputs[0])) run.written.push_back(*file);
    files::savePane(outputs[1], report, choices.save, mode);
    if (const auto file = files::identityOf(outputs[1])) run.written.push_back(*file);
    progress.clear();

    QByteArray line = field(list);
    line += '\t' + QByteArray::number(qulonglong(source.lineCount()));
    line += '\t' + QByteArray::number(qulonglong(result.lineCount()));
    line += '\t' + field(resultFile) + '\t' + field(reportFile) + '\n';
    writeBytes(stdout, line);
    std::fflush(stdout);
}

}  // namespace

int runBatch(const QStringList& lists, const std::optional<QString>& outputDir,
             const Choices& choices) {
    if (outputDir && (outputDir->isEmpty() || !files::isFolder(absoluteFileName(*outputDir)))) {
        const QString message =
            outputDir->isEmpty()
                ? QStringLiteral("--output-dir names no folder")
                : QStringLiteral("Cannot find folder ") + displayFileName(*outputDir);
        writeBytes(stderr, "veltran: " + errorDisplayText(message).toLocal8Bit() + '\n');
        return 1;
    }
    RunFiles run;
    for (const QString& list : lists)
        if (const auto file = files::identityOf(absoluteFileName(list))) run.lists.push_back(*file);
    int failed = 0;
    for (const QString& list : lists) {
        QString message;
        try {
            runList(list, outputDir, run, choices);
            continue;
        } catch (const std::bad_alloc&) {
            message = QStringLiteral("Out of memory");
        } catch (const std::exception& error) {
            message = QString::fromUtf8(error.what());
        }
        ++failed;
        writeBytes(stderr, "veltran: " + errorDisplayText(message).toLocal8Bit() + '\n');
    }
    return failed ? 1 : 0;
}
