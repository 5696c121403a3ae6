// SPDX-License-Identifier: GPL-3.0-or-later
// Replace text, line count, read line and the filter against a plain model of the pane rules.
#include <QApplication>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/panel_roles.h"
#include "analysis/filter_command.h"
#include "toolkit/memo.h"
#include "toolkit/status_bar.h"
#include "core/code_page.h"
#include "core/filter_core.h"

namespace {

struct Panes {
    TMemo source, result, report;
    TStatusBar bar;
    Panes() {
        for (int i = 0; i < 6; ++i) bar.addPanel({}, 50);
    }
};

Panes* panes = nullptr;

// The model: every CR LF, lone CR and lone LF becomes CR LF; the first NUL ends the text.
std::string modelText(const std::string& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '\0') break;
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<std::string> modelLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string current;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {  // always followed by LF in a normalised text
            lines.push_back(current);
            current.clear();
            ++i;
        } else {
            current += text[i];
        }
    }
    if (!current.empty()) lines.push_back(current);
    return lines;
}

void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "mismatch: %s\n", what);
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication app(*argc, *argv);
    panes = new Panes;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string text = modelText(input);
    const std::vector<std::string> lines = modelLines(text);

    panes->source.Lines->SetText(input);
    check(panes->source.Lines->Text() == text, "whole text");
    check(panes->source.Lines->Count() == int(lines.size()), "line count");
    for (size_t i = 0; i <= lines.size(); ++i)
        check(panes->source.Lines->strings(int(i)) == (i < lines.size() ? lines[i] : ""),
              "read line");

    // Distinct lines in order of first appearance, with counts and the longest length.
    std::vector<std::string> order;
    std::map<std::string, int> counts;
    int longest = 0;
    for (const auto& line : lines) {
        if (counts[line]++ == 0) order.push_back(line);
        longest = std::max(longest, int(line.size()));
    }
    std::string result, report;
    for (const auto& line : order) result += line + "\r\n";
    const auto& p = core::ReportPhrases::singleByte();
    report = core::totalLine(p, int(lines.size())) + "\r\n" + core::longestLine(p, longest) +
             "\r\n" + core::distinctLine(p, int(order.size())) + "\r\n\r\n" + p.repeats + "\r\n";
    for (const auto& line : order)
        if (counts[line] > 1)
            report += line + p.open + std::to_string(counts[line]) + p.close + "\r\n";

    analysis::filterDuplicates(panes->source, panes->result, panes->report,
                               panes->bar.panel(ProgressPanel), panes->bar);
    check(panes->result.Lines->Text() == result, "result pane");
    check(panes->report.Lines->Text() == report, "report pane");
    check(panes->bar.panel(ProgressPanel).Text().empty(), "progress emptied");
    return 0;
}
