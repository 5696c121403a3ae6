// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/filter_command.h"

#include <algorithm>

#include "toolkit/memo.h"
#include "toolkit/status_bar.h"
#include "core/filter_core.h"

namespace analysis {
namespace {

constexpr size_t kFetchAhead = 16;
// Lines whose memory is given back at a time: 1 MiB of the table.
constexpr size_t kReleaseEvery = size_t(1) << 16;

size_t decimalSize(uint32_t value) {
    size_t n = 1;
    while (value >= 10) value /= 10, ++n;
    return n;
}

}  // namespace

void filterDuplicates(TMemo& source, TMemo& result, TMemo& report, TStatusPanel& progress,
                      TStatusBar& bar) {
    // The panes' documents are UTF-8 (of code-page characters only in a Windows-1251 pane),
    // so lines are compared, counted and copied as they stand, without converting the text.
    const core::ReportPhrases& phrases = core::ReportPhrases::utf8();

    result.Lines->clear();
    report.Lines->clear();
    // Both are written in the encoding of the list they come from, the mark included.
    result.setEncoding(source.encoding(), source.byteOrderMark());
    report.setEncoding(source.encoding(), source.byteOrderMark());
    progress.SetText({});
    bar.repaintNow();

    const std::string_view text = source.utf8View();
    // Only sizes the table; the pane keeps its own line count.
    const auto expected = size_t(std::max(0, source.Lines->Count()));

    core::DistinctLines distinct(core::Encoding::Utf8, expected);
    int32_t lineCount = 0;
    distinct.addAll(text, [&] {
        ++lineCount;
        progress.appendText({&kProgressMark, 1});
        bar.repaintNow();
    });
    // Only the lines and their counts are needed from here on.
    distinct.finishAdding();

    std::string head = core::totalLine(phrases, lineCount) + "\r\n";
    head += core::longestLine(phrases, distinct.longest()) + "\r\n";
    head += core::distinctLine(phrases, int32_t(distinct.size())) + "\r\n";
    head += "\r\n" + phrases.repeats + "\r\n";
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
    const TMemo::RedrawOff resultStill(result), reportStill(report);
    TMemo::Writer resultOut(result, resultBytes, TMemo::Writer::Append);
    TMemo::Writer reportOut(report, reportBytes, TMemo::Writer::Append);
    reportOut.write(head);
    std::string repeat;
    for (size_t i = 0; i < distinct.size(); ++i) {
        // The lines lie scattered over the source text: fetch them early.
        if (const size_t ahead = i + kFetchAhead; ahead < distinct.size())
            __builtin_prefetch(distinct.line(ahead).data());
        const std::string_view line = distinct.line(i);
        resultOut.write(line);
        resultOut.write("\r\n");
        progress.appendText({&kProgressMark, 1});
        bar.repaintNow();
        if (const uint32_t count = distinct.count(i); count > 1) {
            repeat.clear();
            core::appendRepeatLine(repeat, phrases, line, count);
            reportOut.write(repeat);
        }
        if ((i + 1) % kReleaseEvery == 0) distinct.releaseBefore(i + 1);
    }
    resultOut.finish();
    reportOut.finish();

    progress.SetText({});
}

}  // namespace analysis
