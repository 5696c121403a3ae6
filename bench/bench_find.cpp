// SPDX-License-Identifier: GPL-3.0-or-later
// Finding in a pane (offscreen): the one match at the end of a big list found from its start,
// selected, scrolled to and painted, as F3 does; then the bar's count of every match of a
// frequent text, in its steps. Windows-1251 and UTF-8 lists, with and without case. CPU and
// wall per step.
//
//   bench_find              10M lines
//   bench_find --lines N    another size
#include <QApplication>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench_support.h"
#include "core/find_text.h"
#include "core/text_buffer.h"
#include "toolkit/text_pane.h"

namespace {

void report(const char* what, const bench::Usage& u) {
    std::printf("  %-44s %9.1f ms wall %9.1f ms CPU\n", what, u.wall * 1000, u.cpu * 1000);
    std::fflush(stdout);
}

void findAtEnd(TextPane& pane, const char* what, const QString& pattern, bool matchCase) {
    pane.setCaret(0);
    pane.ensureCaretVisible();
    pane.viewport()->repaint();
    const bench::Usage start = bench::usageNow();
    const core::TextFinder finder(pattern.toStdString(), pane.encoding(), matchCase);
    const std::string_view text = pane.buffer().view();
    const auto found = core::findForward(finder, text, pane.caret());
    if (found) pane.setSelection(found->match.start, found->match.end);
    pane.ensureCaretVisible();
    pane.viewport()->repaint();
    report(what, bench::usageNow() - start);
    if (!found || found->match.end != text.size())
        std::printf("  (the match was not the last line's)\n");
}

void countAll(TextPane& pane, const char* what, const QString& pattern) {
    const bench::Usage start = bench::usageNow();
    const core::TextFinder finder(pattern.toStdString(), pane.encoding(), false);
    core::MatchCount count(0);
    int steps = 1;
    while (!count.step(finder, pane.buffer().view(), 8 << 20)) ++steps;
    const bench::Usage used = bench::usageNow() - start;
    report(what, used);
    std::printf("  %-44s %9llu matches, %d steps, %.1f ms CPU a step at most on average\n", "",
                static_cast<unsigned long long>(count.total()), steps, used.cpu * 1000 / steps);
}

void lines(long count, bool utf8) {
    std::printf("%ld lines (%s, 30 %% repeats), one match in the last line\n", count,
                utf8 ? "UTF-8" : "Windows-1251");
    std::string list = bench::makeList(count, bench::Shape::Repeats, utf8);
    const QString last = QStringLiteral("Zebrafish Ёлка");
    list += utf8 ? last.toStdString() : std::string("Zebrafish \xA8\xEB\xEA\xE0");
    TextPane pane;
    pane.resize(800, 600);
    pane.show();
    if (!QTest::qWaitForWindowExposed(&pane)) std::printf("  (window not exposed)\n");
    core::TextBuffer text;
    std::memcpy(text.appendRoom(list.size()), list.data(), list.size());
    text.commit(list.size());
    pane.swapText(text);
    if (utf8) pane.readAs(core::Encoding::Utf8);
    list.clear();
    list.shrink_to_fit();
    pane.viewport()->repaint();
    findAtEnd(pane, "Latin, match case", QStringLiteral("Zebrafish Ёлка"), true);
    findAtEnd(pane, "Latin, any case", QStringLiteral("zebrafish ёлка"), false);
    findAtEnd(pane, "Cyrillic, any case", QStringLiteral("ёлка"), false);
    countAll(pane, "count of a frequent text, any case", QStringLiteral("а"));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    long count = 10'000'000;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--lines") == 0) count = std::atol(argv[i + 1]);
    lines(count, false);
    lines(count, true);
    return 0;
}
