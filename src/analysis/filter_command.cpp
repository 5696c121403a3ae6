// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/filter_command.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "core/filter_core.h"

namespace analysis {
namespace {

// The report's first lines as its pane holds them, each ended by CR LF.
std::string headText(const std::array<std::string, 5>& lines) {
    std::string text;
    for (const std::string& line : lines) text.append(line).append("\r\n");
    return text;
}

constexpr size_t kFetchAhead = 16;
// Lines whose memory is given back at a time: 1 MiB of the table.
constexpr size_t kReleaseEvery = size_t(1) << 16;

size_t decimalSize(uint32_t value) {
    size_t n = 1;
    while (value >= 10) value /= 10, ++n;
    return n;
}

}  // namespace

void filterDuplicates(const core::PaneText& source, core::PaneText& result, core::PaneText& report,
                      core::Progress& progress) {
    result.clear();
    report.clear();
    // Both are written in the encoding of the list they come from, the mark included.
    result.setFileEncoding(source.fileEncoding());
    report.setFileEncoding(source.fileEncoding());
    progress.reset();

    // Lines are compared, counted and copied as the panes hold them, without converting the
    // text: a Windows-1251 list shown through UTF-8 holds code-page characters only, so its
    // lines are equal exactly when their code-page bytes are. The report's phrases go in as
    // the panes hold text, and are saved in their file encoding.
    const core::Encoding held = source.heldEncoding();
    if (result.heldEncoding() != held || report.heldEncoding() != held)
        throw std::logic_error("filterDuplicates: panes that hold text differently");
    const core::ReportPhrases& phrases = held == core::Encoding::Utf8
                                             ? core::ReportPhrases::utf8()
                                             : core::ReportPhrases::singleByte();

    const std::string_view text = source.bytes();
    // Only sizes the table.
    const auto expected = size_t(source.lineCount());

    core::DistinctLines distinct(held, expected, core::isUtf16(source.fileEncoding()));
    int32_t lineCount = 0;
    distinct.addAll(text, [&] {
        ++lineCount;
        progress.mark();
    });
    // Only the lines and their counts are needed from here on.
    distinct.finishAdding();

    const std::string head = headText(
        core::reportHead(phrases, lineCount, distinct.longest(), int32_t(distinct.size())));
    size_t resultBytes = 0;
    size_t reportBytes = head.size();
    const size_t phraseBytes = phrases.open.size() + phrases.close.size() + 2;
    for (size_t i = 0; i < distinct.size(); ++i) {
        resultBytes += distinct.line(i).size() + 2;
        if (distinct.count(i) > 1)
            reportBytes += distinct.line(i).size() + phraseBytes + decimalSize(distinct.count(i));
    }

    // Both panes are filled in one pass over the table, whose memory is given back behind
    // it: the table and the panes' new text never add up. The progress row is painted as the
    // lines go, the panes only once they are full.
    const core::DrawingHeld resultStill(result), reportStill(report);
    const std::unique_ptr<core::TextAppend> resultOut = result.append(resultBytes);
    const std::unique_ptr<core::TextAppend> reportOut = report.append(reportBytes);
    reportOut->write(head);
    std::string repeat;
    for (size_t i = 0; i < distinct.size(); ++i) {
        // The lines lie scattered over the source text: fetch them early.
        if (const size_t ahead = i + kFetchAhead; ahead < distinct.size())
            __builtin_prefetch(distinct.line(ahead).data());
        const std::string_view line = distinct.line(i);
        resultOut->write(line);
        resultOut->write("\r\n");
        progress.mark();
        if (const uint32_t count = distinct.count(i); count > 1) {
            repeat.clear();
            core::appendRepeatLine(repeat, phrases, line, count);
            reportOut->write(repeat);
        }
        if ((i + 1) % kReleaseEvery == 0) distinct.releaseBefore(i + 1);
    }
    resultOut->finish();
    reportOut->finish();

    progress.reset();
}

void filterDuplicates(const core::PaneText& source, core::PaneText& result, core::PaneText& report,
                      core::Progress& progress, const core::FilterChoices& choices,
                      core::Collation* collation) {
    if (choices.isDefault()) return filterDuplicates(source, result, report, progress);
    result.clear();
    report.clear();
    result.setFileEncoding(source.fileEncoding());
    report.setFileEncoding(source.fileEncoding());
    const core::Encoding held = source.heldEncoding();
    if (result.heldEncoding() != held || report.heldEncoding() != held)
        throw std::logic_error("filterDuplicates: panes that hold text differently");
    progress.reset();
    const core::ReportPhrases& phrases = held == core::Encoding::Utf8
                                             ? core::ReportPhrases::utf8()
                                             : core::ReportPhrases::singleByte();

    const bool singleByteList = source.encoding() == core::Encoding::SingleByte;
    const core::ChosenLines chosen =
        core::chooseLines(source.bytes(), held, singleByteList, choices, progress, collation,
                          size_t(source.lineCount()), core::isUtf16(source.fileEncoding()));

    const std::string head = headText(
        core::reportHead(phrases, chosen.lineCount, chosen.longest, int32_t(chosen.groups.size())));
    size_t resultBytes = 0;
    size_t reportBytes = head.size();
    const size_t phraseBytes = phrases.open.size() + phrases.close.size() + 2;
    for (const core::LineGroup& g : chosen.groups) {
        if (chosen.inResult(g, choices.only)) resultBytes += g.kept.size() + 2;
        if (g.count > 1) reportBytes += g.kept.size() + phraseBytes + decimalSize(g.count);
    }

    const core::DrawingHeld resultStill(result), reportStill(report);
    const std::unique_ptr<core::TextAppend> resultOut = result.append(resultBytes);
    const std::unique_ptr<core::TextAppend> reportOut = report.append(reportBytes);
    reportOut->write(head);
    std::string repeat;
    for (size_t i = 0; i < chosen.groups.size(); ++i) {
        // A sorted or last-kept result reads its lines from all over the source: fetch them
        // early.
        if (const size_t ahead = i + kFetchAhead; ahead < chosen.groups.size())
            __builtin_prefetch(chosen.groups[ahead].kept.data());
        const core::LineGroup& g = chosen.groups[i];
        if (chosen.inResult(g, choices.only)) {
            resultOut->write(g.kept);
            resultOut->write("\r\n");
            progress.mark();
        }
        if (g.count > 1) {
            repeat.clear();
            core::appendRepeatLine(repeat, phrases, g.kept, g.count);
            reportOut->write(repeat);
        }
    }
    resultOut->finish();
    reportOut->finish();
    progress.reset();
}

}  // namespace analysis
