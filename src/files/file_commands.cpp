// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/file_commands.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "files/text_file.h"
#include "toolkit/dialogs.h"
#include "toolkit/file_name.h"
#include "core/errors.h"
#include "core/code_page.h"
#include "core/errors.h"
#include "core/system_memory.h"
#include "core/text_codec.h"

namespace files {
QString bareFileName(const QString& name) {
    return name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
}

QString folderOf(const QString& name) {
    return name.left(name.size() - bareFileName(name).size());
}

void loadTextFile(const QString& name, core::PaneText& pane, const std::function<void()>& between) {
    const SourceFile file(name);
    // A list of 2 GiB or more that memory cannot hold is refused before a byte is read, the
    // pane's text kept: filling the memory would have the system end the program part way.
    // Its text takes at least half its size (UTF-16 of ASCII), mostly all of it.
    constexpr uint64_t kCheckedFrom = uint64_t(1) << 31;
    if (file.size() >= kCheckedFrom && file.size() / 2 > core::availableMemory())
        throw core::EOutOfMemory("Not enough memory");
    char head[4] = {};
    const size_t headSize = size_t(std::min<uint64_t>(file.size(), sizeof head));
    file.readInto(head, 0, headSize);
    const core::FileEncoding marked = core::markedEncoding({head, headSize});
    const size_t markSize = core::byteOrderMark(marked).size();
    // One paint of the pane after the whole text is in, also when taking it fails.
    const core::DrawingHeld drawingOff(pane);
    if (core::isUtf16(marked)) {
        // Decoded to UTF-8 in pieces; a pane that cannot take the most the file can make sizes
        // the text in a first pass.
        const std::unique_ptr<core::TextLoad> load = pane.load(marked);
        const auto pass = [&](bool measure) {
            bool start = true;
            file.read([&](std::string_view piece) {
                if (start) piece.remove_prefix(markSize);
                start = false;
                if (between) between();
                return measure ? load->measure(piece) : load->add(piece);
            });
        };
        if (!load->expect(file.size() - markSize)) pass(true);
        pass(false);
        load->finish();
        return;
    }
    // Windows-1251 and UTF-8 keep their bytes: read once into the pane's room, where the
    // encoding is told.
    const std::unique_ptr<core::TextIntake> intake = pane.intake();
    const uint64_t size = file.size() - markSize;
    char* room = intake->room(size);
    if (!between) {
        file.readInto(room, markSize, size);
    } else {
        constexpr uint64_t kReadPiece = uint64_t(16) << 20;
        for (uint64_t at = 0; at < size; at += kReadPiece) {
            file.readInto(room + at, markSize + at, std::min(kReadPiece, size - at));
            between();
        }
    }
    core::FileEncoding encoding = marked;
    if (marked == core::FileEncoding::SingleByte) {
        core::EncodingDetector detector(size);
        constexpr uint64_t kPiece = uint64_t(1) << 20;
        for (uint64_t at = 0; at < size; at += kPiece) {
            if (!detector.add({room + at, size_t(std::min(kPiece, size - at))})) break;
            if (between && at % (uint64_t(16) << 20) == 0) between();
        }
        encoding = detector.result();
    }
    intake->finish(size, encoding);
}

// The text is converted piece by piece: no copy of the pane is made. An empty pane makes an
// empty file: a mark alone would be a text of its own.
void savePane(const QString& name, const core::PaneText& pane, unsigned newMode) {
    const std::string_view text = pane.bytes();
    const core::FileEncoding encoding = pane.fileEncoding();
    // A pane that holds Windows-1251 bytes holds its file's bytes.
    const bool asHeld = pane.heldEncoding() == core::Encoding::SingleByte;
    if (asHeld && encoding != core::FileEncoding::SingleByte)
        throw std::logic_error("savePane: Windows-1251 bytes for a UTF-8 file");
    const std::string_view mark = text.empty() ? std::string_view() : core::byteOrderMark(encoding);
    std::optional<core::TextEncoder> encoder;
    size_t copied = 0;
    const uint64_t size = asHeld ? text.size() : core::TextEncoder(text, encoding).size();
    writeTextFile(
        name, mark.size() + size,
        [&](uint64_t at, char* out, size_t room) -> size_t {
            if (at == 0) {
                encoder.emplace(text, encoding);
                copied = 0;
                if (!mark.empty()) {
                    std::memcpy(out, mark.data(), mark.size());
                    return mark.size();
                }
            }
            if (!asHeld) return encoder->next(out, room);
            const size_t n = std::min(room, text.size() - copied);
            std::memcpy(out, text.data() + copied, n);
            copied += n;
            return n;
        },
        newMode);
}

namespace {

[[noreturn]] void cannotSaveIn1251(const QString& name, const core::Unencodable& bad) {
    const QString character =
        bad.codePoint == core::utf8::kStray
            ? QStringLiteral("a byte of no character")
            : QStringLiteral("U+") +
                  QString::number(uint(bad.codePoint), 16).toUpper().rightJustified(4, u'0');
    throw core::EFCreateError(
        QStringLiteral("Cannot save %1 in Windows-1251: line %2 holds %3, which it lacks")
            .arg(displayFileName(name))
            .arg(bad.line)
            .arg(character)
            .toStdString());
}

// Lines turned into a file's bytes a run at a time, from the first line again when asked.
class SavedRuns {
public:
    SavedRuns(core::FileEncoding list, const core::SaveChoices& choices, const LineSource& lines)
        : m_list(list), m_choices(choices), m_lines(lines) {}

    void restart() {
        m_index = 0;
        m_lineCount = 0;
        m_bytes.clear();
    }
    // The next run's bytes, without the mark; empty at the end.
    std::string_view next(const QString& name) {
        m_held.clear();
        uint64_t lines = 0;
        std::string_view line;
        while (m_held.size() < kRunBytes && m_lines(m_index, line)) {
            m_held.append(line).append("\r\n");
            ++m_index;
            ++lines;
        }
        m_bytes.clear();
        if (m_held.empty()) return {};
        if (m_choices.isDefault()) {
            core::TextEncoder encoder(m_held, m_list);
            m_bytes.resize(size_t(encoder.size()));
            for (size_t at = 0; at < m_bytes.size();)
                at += encoder.next(m_bytes.data() + at, m_bytes.size() - at);
        } else {
            core::Unencodable bad;
            if (!core::savedBytes(m_held, core::Encoding::Utf8, m_list, m_choices, m_bytes, bad)) {
                bad.line += m_lineCount;
                cannotSaveIn1251(name, bad);
            }
            m_bytes.erase(0, core::byteOrderMark(m_choices.fileEncoding(m_list)).size());
        }
        m_lineCount += lines;
        return m_bytes;
    }

private:
    static constexpr size_t kRunBytes = size_t(1) << 20;
    core::FileEncoding m_list;
    core::SaveChoices m_choices;
    const LineSource& m_lines;
    uint64_t m_index = 0, m_lineCount = 0;
    std::string m_held, m_bytes;
};

}  // namespace

void savePane(const QString& name, const core::PaneText& pane, const core::SaveChoices& choices,
              unsigned newMode) {
    if (choices.isDefault()) return savePane(name, pane, newMode);
    std::string bytes;
    core::Unencodable bad;
    if (!core::savedBytes(pane.bytes(), pane.heldEncoding(), pane.fileEncoding(), choices, bytes,
                          bad))
        cannotSaveIn1251(name, bad);
    writeTextFile(name, bytes, newMode);
}

void saveLines(const QString& name, core::FileEncoding list, const core::SaveChoices& choices,
               const LineSource& lines, unsigned newMode) {
    // A first pass sizes the file, and finds a character the encoding lacks before a byte is
    // written.
    SavedRuns runs(list, choices, lines);
    uint64_t size = 0;
    while (true) {
        const std::string_view run = runs.next(name);
        if (run.empty()) break;
        size += run.size();
    }
    const std::string_view mark =
        size == 0 ? std::string_view() : core::byteOrderMark(choices.fileEncoding(list));
    std::string_view pending;
    writeTextFile(
        name, mark.size() + size,
        [&](uint64_t at, char* out, size_t room) -> size_t {
            if (at == 0) {
                runs.restart();
                pending = {};
                if (!mark.empty()) {
                    std::memcpy(out, mark.data(), mark.size());
                    return mark.size();
                }
            }
            if (pending.empty()) pending = runs.next(name);
            const size_t n = std::min(room, pending.size());
            if (n == 0) return 0;  // an empty run has no bytes to copy from
            std::memcpy(out, pending.data(), n);
            pending.remove_prefix(n);
            return n;
        },
        newMode);
}

QString resultName(const QString& bareSourceName) {
    return QStringLiteral("Результат ") + bareSourceName;
}

QString reportName(const QString& bareSourceName) {
    return QStringLiteral("Информация ") + bareSourceName;
}

bool openSourceFile(TOpenDialog& dialog, core::PaneText& source) {
    if (!dialog.Execute()) return false;
    loadSourceFile(dialog, source);
    return true;
}

void loadSourceFile(const TOpenDialog& dialog, core::PaneText& source,
                    const std::function<void()>& between) {
    loadTextFile(dialog.FileName, source, between);
}

void saveResults(TSaveDialog& dialog, const TOpenDialog& source, const core::PaneText& result,
                 const core::PaneText& report, const core::SaveChoices& choices) {
    const QString sourceName = source.FileName;
    const QString bare = bareFileName(sourceName);
    dialog.SetInitialDir(folderOf(sourceName));

    const unsigned mode = newFileModeFor(sourceName);

    dialog.FileName = resultName(bare);
    if (dialog.Execute()) savePane(dialog.FileName, result, choices, mode);

    dialog.FileName = reportName(bare);
    if (dialog.Execute()) savePane(dialog.FileName, report, choices, mode);
}

}  // namespace files
