// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/batch.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <limits.h>
#include <unistd.h>

#include "app/desktop_collation.h"
#include "analysis/filter_command.h"
#include "files/file_commands.h"
#include "files/text_file.h"
#include "files/text_stream.h"
#include "toolkit/application.h"
#include "toolkit/file_name.h"
#include "core/errors.h"
#include "core/filter_choices.h"
#include "core/filter_core.h"
#include "core/plain_text.h"
#include "core/system_memory.h"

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

bool& readWhole() {
    static bool whole = false;
    return whole;
}

size_t& blockBytes() {
    static size_t bytes = files::kStreamBlockBytes;
    return bytes;
}

// The memory a list's lines may leave the system at the least, and how often it is looked at.
constexpr uint64_t kMemoryMargin = uint64_t(64) << 20;
constexpr uint64_t kMemoryCheckBytes = uint64_t(64) << 20;

// What a list gives: its line count, and its two files.
class ListOutput {
public:
    virtual ~ListOutput() = default;
    virtual uint64_t lineCount() const = 0;
    // Saves the result; returns its line count.
    virtual uint64_t saveResult(const QString& name, const core::SaveChoices& save,
                                unsigned mode) = 0;
    virtual void saveReport(const QString& name, const core::SaveChoices& save, unsigned mode) = 0;
};

// The list read whole, as the window reads it.
class WholeList : public ListOutput {
public:
    WholeList(const QString& name, TerminalProgress& progress, const Choices& choices) {
        progress.stage("reading");
        files::loadTextFile(name, m_source);
        progress.stage("filtering", m_source.lineCount());
        DesktopCollation collation;
        analysis::filterDuplicates(m_source, m_result, m_report, progress, choices.filter,
                                   &collation);
    }
    uint64_t lineCount() const override { return m_source.lineCount(); }
    uint64_t saveResult(const QString& name, const core::SaveChoices& save,
                        unsigned mode) override {
        files::savePane(name, m_result, save, mode);
        return m_result.lineCount();
    }
    void saveReport(const QString& name, const core::SaveChoices& save, unsigned mode) override {
        files::savePane(name, m_report, save, mode);
    }

private:
    core::PlainText m_source, m_result, m_report;
};

// The list read in runs of lines: only its groups are kept, and the files are written from
// them, so its memory grows with its distinct lines, not with the list.
class StreamedList : public ListOutput {
public:
    StreamedList(const QString& name, TerminalProgress& progress, const Choices& choices)
        : m_choices(choices.filter) {
        progress.stage("filtering");
        uint64_t sinceCheck = 0;
        m_file = files::streamTextFile(
            name,
            [&](core::FileEncoding as) {
                m_chooser.reset();
                m_chooser = std::make_unique<core::LineChooser>(
                    core::Encoding::Utf8, m_choices, progress, 0, true, core::isUtf16(as));
            },
            [&](std::string_view lines) {
                m_chooser->add(lines);
                // Memory that runs out ends the list here, before the system ends the program.
                sinceCheck += lines.size();
                if (sinceCheck >= kMemoryCheckBytes) {
                    sinceCheck = 0;
                    if (core::availableMemory() < kMemoryMargin)
                        throw core::EOutOfMemory("Not enough memory");
                }
            },
            blockBytes());
        m_lines = m_chooser->linesSeen();
        DesktopCollation collation;
        m_chosen = m_chooser->finish(m_file == core::FileEncoding::SingleByte, &collation);
    }
    uint64_t lineCount() const override { return m_lines; }
    uint64_t saveResult(const QString& name, const core::SaveChoices& save,
                        unsigned mode) override {
        const std::vector<core::LineGroup>& groups = m_chosen.groups;
        size_t group = 0;
        uint64_t lines = 0;
        files::saveLines(
            name, m_file, save,
            [&](uint64_t index, std::string_view& line) {
                if (index == 0) group = 0;
                while (group < groups.size() && !m_chosen.inResult(groups[group], m_choices.only))
                    ++group;
                if (group == groups.size()) return false;
                line = groups[group++].kept;
                lines = std::max(lines, index + 1);
                return true;
            },
            mode);
        return lines;
    }
    void saveReport(const QString& name, const core::SaveChoices& save, unsigned mode) override {
        // As the window's report pane holds it, in UTF-8 as the batch's panes do.
        const core::ReportPhrases& phrases = core::ReportPhrases::utf8();
        const std::vector<core::LineGroup>& groups = m_chosen.groups;
        const std::array<std::string, 5> head =
            core::reportHead(phrases, m_chosen.lineCount, m_chosen.longest, int32_t(groups.size()));
        const uint64_t headLines = head.size();
        size_t group = 0;
        std::string repeat;
        files::saveLines(
            name, m_file, save,
            [&](uint64_t index, std::string_view& line) {
                if (index < headLines) {
                    group = 0;
                    line = head[index];
                    return true;
                }
                while (group < groups.size() && groups[group].count <= 1) ++group;
                if (group == groups.size()) return false;
                repeat.clear();
                core::appendRepeatLine(repeat, phrases, groups[group].kept, groups[group].count);
                // Without the break it ends in.
                line = std::string_view(repeat).substr(0, repeat.size() - 2);
                ++group;
                return true;
            },
            mode);
    }

private:
    core::FilterChoices m_choices;
    core::FileEncoding m_file = core::FileEncoding::SingleByte;
    std::unique_ptr<core::LineChooser> m_chooser;
    core::ChosenLines m_chosen;
    uint64_t m_lines = 0;
};

// One list, as the window's road does it; raises the window's error for what fails.
void runList(const QString& list, const std::optional<QString>& outputDir, RunFiles& run,
             const Choices& choices) {
    TerminalProgress progress(list);
    const QString name = absoluteFileName(list);
    std::unique_ptr<ListOutput> source;
    if (readWhole())
        source = std::make_unique<WholeList>(name, progress, choices);
    else
        source = std::make_unique<StreamedList>(name, progress, choices);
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
    const uint64_t resultLines = source->saveResult(outputs[0], choices.save, mode);
    if (const auto file = files::identityOf(outputs[0])) run.written.push_back(*file);
    source->saveReport(outputs[1], choices.save, mode);
    if (const auto file = files::identityOf(outputs[1])) run.written.push_back(*file);
    progress.clear();

    QByteArray line = field(list);
    line += '\t' + QByteArray::number(qulonglong(source->lineCount()));
    line += '\t' + QByteArray::number(qulonglong(resultLines));
    line += '\t' + field(resultFile) + '\t' + field(reportFile) + '\n';
    writeBytes(stdout, line);
    std::fflush(stdout);
}

}  // namespace

namespace batchTesting {
void setReadWhole(bool whole) {
    readWhole() = whole;
}
void setBlockBytes(size_t bytes) {
    blockBytes() = bytes;
}
}  // namespace batchTesting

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
            message = QStringLiteral("Not enough memory");
        } catch (const std::exception& error) {
            message = QString::fromUtf8(error.what());
        }
        ++failed;
        writeBytes(stderr, "veltran: " + errorDisplayText(message).toLocal8Bit() + '\n');
    }
    return failed ? 1 : 0;
}
