// SPDX-License-Identifier: GPL-3.0-or-later
#include "filter_command.h"

#include "filter_core.h"
#include "memo.h"
#include "status_bar.h"

namespace analysis {

void filterDuplicates(TMemo& source, TMemo& result, TMemo& report, TStatusBar& bar) {
    // The panes hold UTF-8 of code-page characters only, so their lines are compared,
    // counted and copied as they stand, without converting the text.
    const ReportPhrases& phrases = ReportPhrases::utf8();
    TStatusPanel& progress = bar.Panel(kProgressPanel);

    result.Lines->Clear();
    report.Lines->Clear();
    progress.SetText({});
    bar.Repaint();

    const std::vector<std::string_view> lines = splitLines(source.utf8View());
    const auto lineCount = int32_t(lines.size());
    std::string reportText = totalLine(phrases, lineCount) + "\r\n";

    DistinctLines distinct(Encoding::Utf8, lines.size());
    size_t resultBytes = 0;
    for (std::string_view line : lines) {
        if (distinct.add(line)) resultBytes += line.size() + 2;
        progress.AppendText({&kProgressMark, 1});
        bar.Repaint();
    }

    std::string resultText;
    resultText.reserve(resultBytes);
    for (size_t i = 0; i < distinct.size(); ++i) resultText.append(distinct.line(i)).append("\r\n");
    result.appendUtf8(resultText);
    std::string().swap(resultText);

    reportText += longestLine(phrases, distinct.longest()) + "\r\n";
    reportText += distinctLine(phrases, int32_t(distinct.size())) + "\r\n";
    reportText += "\r\n" + phrases.repeats + "\r\n";
    for (size_t i = 0; i < distinct.size(); ++i) {
        progress.AppendText({&kProgressMark, 1});
        bar.Repaint();
        if (distinct.count(i) > 1)
            appendRepeatLine(reportText, phrases, distinct.line(i), distinct.count(i));
    }
    report.appendUtf8(reportText);

    progress.SetText({});
}

}  // namespace analysis
