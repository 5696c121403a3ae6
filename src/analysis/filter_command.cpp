// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/filter_command.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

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
// Lines the second thread writes between two words to the first.
constexpr size_t kTellEvery = size_t(1) << 12;

size_t decimalSize(uint32_t value) {
    size_t n = 1;
    while (value >= 10) value /= 10, ++n;
    return n;
}

// A run of the distinct lines and where its lines go in the two panes.
struct FillPart {
    size_t from = 0, to = 0;
    // Its own bytes and repeated lines.
    size_t resultBytes = 0, reportBytes = 0, repeats = 0;
    // Those of the report's head and the parts before it.
    size_t resultAt = 0, reportAt = 0, breaksBefore = 0;
};

void measure(const core::DistinctLines& distinct, FillPart& part, size_t phraseBytes) {
    for (size_t i = part.from; i < part.to; ++i) {
        const size_t size = distinct.line(i).size();
        part.resultBytes += size + 2;
        if (const uint32_t count = distinct.count(i); count > 1) {
            part.reportBytes += size + phraseBytes + decimalSize(count);
            ++part.repeats;
        }
    }
}

// Writes a part's lines into both panes' rooms and gives the table's memory back behind it;
// written(n) hears of every line, and the part ends early when it returns false.
template <class Written>
void fill(core::DistinctLines& distinct, const FillPart& part, const core::ReportPhrases& phrases,
          const core::TextBuffer::LinesRoom& result, const core::TextBuffer::LinesRoom& report,
          Written written) {
    char* r = result.text + part.resultAt;
    char* p = report.text + part.reportAt;
    size_t reportBreak = part.breaksBefore;
    size_t released = part.from;
    std::string repeat;
    for (size_t i = part.from; i < part.to; ++i) {
        // The lines lie scattered over the source text: fetch them early.
        if (const size_t ahead = i + kFetchAhead; ahead < part.to)
            __builtin_prefetch(distinct.line(ahead).data());
        const std::string_view line = distinct.line(i);
        std::memcpy(r, line.data(), line.size());
        r += line.size();
        *r++ = '\r';
        *r++ = '\n';
        result.setStart(i, size_t(r - result.text));
        if (const uint32_t count = distinct.count(i); count > 1) {
            repeat.clear();
            core::appendRepeatLine(repeat, phrases, line, count);
            std::memcpy(p, repeat.data(), repeat.size());
            p += repeat.size();
            report.setStart(reportBreak++, size_t(p - report.text));
        }
        if ((i + 1 - part.from) % kReleaseEvery == 0) {
            distinct.releaseBetween(released, i + 1);
            released = i + 1;
        }
        if (!written(i + 1 - part.from)) return;
    }
}

// Runs work(0) here and work(1) on a second thread when `two` and one is to be had.
template <class Work>
void onBoth(bool two, Work work) {
    if (!two) return work(0), work(1);
    std::thread other;
    try {
        other = std::thread([&] { work(1); });
    } catch (const std::system_error&) {
        return work(0), work(1);
    }
    work(0);
    other.join();
}

}  // namespace

void filterDuplicates(const core::PaneText& source, core::PaneText& result, core::PaneText& report,
                      core::Progress& progress, unsigned threads) {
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
    if (threads == 0) threads = core::DistinctLines::threadsFor(text.size());
    // Only sizes the table.
    const auto expected = size_t(source.lineCount());

    core::DistinctLines distinct(held, expected, core::isUtf16(source.fileEncoding()));
    int32_t lineCount = 0;
    distinct.addAll(
        text,
        [&] {
            ++lineCount;
            progress.mark();
        },
        threads);
    // Only the lines and their counts are needed from here on.
    distinct.finishAdding();

    const std::string head = headText(
        core::reportHead(phrases, lineCount, distinct.longest(), int32_t(distinct.size())));
    const size_t headBreaks = size_t(std::count(head.begin(), head.end(), '\n'));
    const size_t phraseBytes = phrases.open.size() + phrases.close.size() + 2;
    // Two halves of the lines, each measured and then written by a thread of its own.
    const bool two = threads >= 2;
    std::array<FillPart, 2> parts;
    // The first is the smaller: this thread also marks every line.
    parts[0].to = parts[1].from = two ? (distinct.size() * 7 + 15) / 16 : distinct.size();
    parts[1].to = distinct.size();
    onBoth(two, [&](int k) { measure(distinct, parts[size_t(k)], phraseBytes); });
    parts[0].reportAt = head.size();
    parts[0].breaksBefore = headBreaks;
    parts[1].resultAt = parts[0].resultBytes;
    parts[1].reportAt = parts[0].reportAt + parts[0].reportBytes;
    parts[1].breaksBefore = parts[0].breaksBefore + parts[0].repeats;
    const size_t resultBytes = parts[1].resultAt + parts[1].resultBytes;
    const size_t reportBytes = parts[1].reportAt + parts[1].reportBytes;

    // Both panes are filled in one pass over the table, whose memory is given back behind
    // it: the table and the panes' new text never add up. The progress row is painted as the
    // lines go, the panes only once they are full.
    const core::DrawingHeld resultStill(result), reportStill(report);
    const std::unique_ptr<core::LinesFill> resultFill =
        result.fillLines(resultBytes, distinct.size());
    const std::unique_ptr<core::LinesFill> reportFill =
        report.fillLines(reportBytes, parts[1].breaksBefore + parts[1].repeats);
    const core::TextBuffer::LinesRoom resultOut = resultFill->room(),
                                      reportOut = reportFill->room();
    std::memcpy(reportOut.text, head.data(), head.size());
    for (size_t at = 0, k = 0; at < head.size(); ++at)
        if (head[at] == '\n') reportOut.setStart(k++, at + 1);

    const auto markHere = [&](size_t) {
        progress.mark();
        return true;
    };
    if (!two) {
        fill(distinct, parts[0], phrases, resultOut, reportOut, markHere);
    } else {
        // The second half is written on a thread of its own, which tells how far it got now
        // and then; its lines are marked here, where the progress row lives.
        std::atomic<size_t> written{0};
        std::atomic<bool> stop{false};
        std::exception_ptr failed;
        const size_t otherLines = parts[1].to - parts[1].from;
        std::thread other;
        try {
            other = std::thread([&] {
                try {
                    fill(distinct, parts[1], phrases, resultOut, reportOut, [&](size_t n) {
                        if (n % kTellEvery != 0) return true;
                        written.store(n, std::memory_order_release);
                        written.notify_one();
                        return !stop.load(std::memory_order_relaxed);
                    });
                } catch (...) {
                    failed = std::current_exception();
                }
                written.store(otherLines, std::memory_order_release);
                written.notify_one();
            });
        } catch (const std::system_error&) {
        }
        // A cancelled run stops the other thread before the rooms go.
        struct Joined {
            std::thread& thread;
            std::atomic<bool>& stop;
            ~Joined() {
                if (!thread.joinable()) return;
                stop = true;
                thread.join();
            }
        } joined{other, stop};
        // The other thread's lines are marked as it tells of them, so the row grows with both.
        size_t marked = 0;
        const auto catchUp = [&](size_t now) {
            for (; marked < now; ++marked) progress.mark();
        };
        fill(distinct, parts[0], phrases, resultOut, reportOut, [&](size_t n) {
            progress.mark();
            if (n % kTellEvery == 0) catchUp(written.load(std::memory_order_acquire));
            return true;
        });
        if (!other.joinable()) {
            // No thread to be had: the work goes on here alone.
            fill(distinct, parts[1], phrases, resultOut, reportOut, markHere);
        } else {
            while (marked < otherLines) {
                const size_t now = written.load(std::memory_order_acquire);
                if (now == marked)
                    written.wait(marked, std::memory_order_acquire);
                else
                    catchUp(now);
            }
            other.join();
            if (failed) std::rethrow_exception(failed);
        }
    }
    resultFill->finish();
    reportFill->finish();

    progress.reset();
}

void filterDuplicates(const core::PaneText& source, core::PaneText& result, core::PaneText& report,
                      core::Progress& progress, const core::FilterChoices& choices,
                      core::Collation* collation) {
    if (choices.isDefault()) return filterDuplicates(source, result, report, progress, 0);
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
