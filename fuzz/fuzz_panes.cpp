// SPDX-License-Identifier: GPL-3.0-or-later
// Replace text, line count, read line and the filter against a plain model of the pane rules;
// the panes' text buffer, edited and undone, against a plain string; and a pane typed into,
// deleted from and undone, against its own line index and its first and last text.
#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/panel_roles.h"
#include "analysis/filter_command.h"
#include "toolkit/memo.h"
#include "toolkit/status_bar.h"
#include "core/code_page.h"
#include "core/filter_core.h"
#include "core/text_buffer.h"
#include "core/text_codec.h"

namespace {

struct Panes {
    TMemo source, result, report, typing;
    TStatusBar bar;
    Panes() {
        for (int i = 0; i < 6; ++i) bar.addPanel({}, 50);
    }
};

Panes* panes = nullptr;

// The model: every CR LF, lone CR and lone LF becomes CR LF; a NUL is a character like any
// other.
std::string modelText(const std::string& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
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

// The input as a list of edits. Each starts with a byte for the kind and two for the position.
class EditReader {
public:
    EditReader(const uint8_t* data, size_t size) : m_p(data), m_end(data + size) {}
    bool done() const { return m_p == m_end; }
    unsigned byte() { return m_p < m_end ? *m_p++ : 0; }
    unsigned word() { return byte() | byte() << 8; }
    // Bytes to insert, one in eight an LF and one in eight a CR, so that edits meet lines.
    std::string bytes(size_t n) {
        std::string out;
        for (; n && m_p < m_end; --n, ++m_p) {
            const unsigned c = *m_p;
            out += (c & 7) == 0 ? '\n' : (c & 7) == 1 ? '\r' : char(c);
        }
        return out;
    }

private:
    const uint8_t* m_p;
    const uint8_t* m_end;
};

void checkBuffer(const core::TextBuffer& buffer, const std::string& model, bool everyPosition) {
    check(buffer.size() == model.size(), "buffer size");
    check(buffer.text(0, buffer.size()) == model, "buffer text");
    uint64_t line = 0, start = 0;
    for (size_t i = 0; i <= model.size(); ++i) {
        if (i == model.size() || model[i] == '\n') {
            const bool last = i == model.size();
            const uint64_t end = !last && i > start && model[i - 1] == '\r' ? i - 1 : i;
            check(buffer.lineStart(line) == start, "line start");
            check(buffer.lineEnd(line) == end, "line end");
            check(buffer.lineOf(start) == line && buffer.lineOf(i) == line, "line of a position");
            if (everyPosition)
                for (uint64_t pos = start; pos < i; ++pos)
                    check(buffer.lineOf(pos) == line, "line of every position");
            ++line;
            start = i + 1;
        }
    }
    check(buffer.lineCount() == line, "buffer line count");
}

// Inserts, erases and appends from the input, each undone now and then the way the pane's undo
// does it (erase what went in, put back what went out), checked against a string after each.
void driveBuffer(const uint8_t* data, size_t size) {
    EditReader in(data, size);
    // Half the inputs widen the index on the way.
    const unsigned first = in.byte();
    core::TextBuffer buffer(first & 1 ? 64 + first : uint64_t(1) << 32);
    std::string model;
    struct Undo {
        bool inserted;
        uint64_t pos;
        std::string bytes;
    };
    std::vector<Undo> undo;
    while (!in.done()) {
        const unsigned kind = in.byte() % 6;
        const uint64_t pos = in.word() % (model.size() + 1);
        if (kind == 0 || kind == 1) {
            const std::string bytes = in.bytes(in.byte() % 64);
            buffer.insert(pos, bytes);
            model.insert(size_t(pos), bytes);
            undo.push_back({true, pos, bytes});
        } else if (kind == 2) {
            const uint64_t to = std::min<uint64_t>(model.size(), pos + in.word() % 256);
            undo.push_back({false, pos, model.substr(size_t(pos), size_t(to - pos))});
            buffer.erase(pos, to);
            model.erase(size_t(pos), size_t(to - pos));
        } else if (kind == 3 && !undo.empty()) {
            const Undo& last = undo.back();
            if (last.inserted) {
                buffer.erase(last.pos, last.pos + last.bytes.size());
                model.erase(size_t(last.pos), last.bytes.size());
            } else {
                buffer.insert(last.pos, last.bytes);
                model.insert(size_t(last.pos), last.bytes);
            }
            undo.pop_back();
        } else if (kind == 4) {
            const std::string bytes = in.bytes(in.byte() % 64);
            char* room = buffer.appendRoom(bytes.size() + pos % 32);
            std::copy(bytes.begin(), bytes.end(), room);
            buffer.commit(bytes.size());
            model += bytes;
            undo.push_back({true, model.size() - bytes.size(), bytes});
        } else if (kind == 5) {
            const uint64_t to = pos + (model.size() - pos) * in.byte() / 255;
            check(buffer.range(pos, to) == std::string_view(model).substr(pos, to - pos),
                  "buffer range");
        }
        checkBuffer(buffer, model, false);
    }
    checkBuffer(buffer, model, true);
}

// A file that opens with a UTF-16 mark: decoded in pieces of any size and written back, it
// gives the same bytes, its breaks made CR LF; a text without breaks comes back exactly.
void checkUtf16(const std::string& input, size_t cut) {
    using namespace core;
    const FileEncoding file = markedEncoding(input);
    if (file != FileEncoding::Utf16Le && file != FileEncoding::Utf16Be) return;
    const std::string_view units = std::string_view(input).substr(2);
    auto decode = [file](std::string_view bytes, size_t at) {
        TextDecoder decoder(file), measuring(file);
        std::string out(TextDecoder::maxDecoded(bytes.size()) + TextDecoder::kFinishRoom, '\0');
        size_t n = 0;
        for (std::string_view piece :
             {bytes.substr(0, at), bytes.substr(std::min(at, bytes.size()))})
            n += decoder.decode(piece, out.data() + n);
        n += decoder.finish(out.data() + n);
        out.resize(n);
        check(measuring.measure(bytes) + measuring.measureFinish() == n, "UTF-16 measured");
        return out;
    };
    auto encode = [file](std::string_view utf8) {
        TextEncoder encoder(utf8, file);
        std::string out(encoder.size(), '\0');
        char piece[3];
        size_t n = 0;
        while (const size_t got = encoder.next(piece, sizeof piece)) {
            check(n + got <= out.size(), "UTF-16 size");
            std::memcpy(out.data() + n, piece, got);
            n += got;
        }
        check(n == out.size(), "UTF-16 size");
        return out;
    };
    const std::string text = decode(units, cut % (units.size() + 1));
    const std::string again = encode(text);
    check(decode(again, again.size() / 2) == text, "UTF-16 round trip");
    bool breaks = false;
    for (size_t i = 0; i + 1 < units.size(); i += 2) {
        const char16_t u = file == FileEncoding::Utf16Le
                               ? char16_t(uint8_t(units[i]) | uint8_t(units[i + 1]) << 8)
                               : char16_t(uint8_t(units[i]) << 8 | uint8_t(units[i + 1]));
        breaks = breaks || u == '\r' || u == '\n';
    }
    if (!breaks) check(again == units, "UTF-16 bytes kept");
}

// The pane's text, index, caret and screen reader's text agree.
void checkPane(TextPane& pane) {
    const std::string text = pane.text();
    checkBuffer(pane.buffer(), text, false);
    const uint64_t caret = pane.caret();
    check(caret <= text.size() && pane.anchor() <= text.size(), "caret in the text");
    check(caret == 0 || caret == text.size() || text[caret - 1] != '\r',
          "caret never between CR and LF");
    QAccessibleInterface* acc = QAccessible::queryAccessibleInterface(&pane);
    QString plain = pane.toQString(0, text.size());
    plain.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QAccessibleTextInterface* t = acc->textInterface();
    check(t->characterCount() == int(plain.size()), "screen reader's character count");
    check(t->text(0, t->characterCount()) == plain, "screen reader's text");
}

void key(TextPane& pane, int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, k, mods);
    QApplication::sendEvent(&pane, &press);
}

// Typing, deleting, moving and undoing in a pane from the input: after every step its text and
// index agree; undoing everything gives the first text back, redoing as much the last.
void drivePane(const uint8_t* data, size_t size) {
    EditReader in(data, size);
    TextPane& pane = panes->typing;
    const unsigned first = in.byte();
    pane.readAs(first & 1 ? core::Encoding::Utf8 : core::Encoding::SingleByte);
    pane.setWordWrap(first & 2);
    pane.setText(modelText(in.bytes(in.byte() % 32)));
    const std::string initial = pane.text();
    const core::Encoding encoding = pane.encoding();
    static const int moves[] = {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up,     Qt::Key_Down,
                                Qt::Key_Home, Qt::Key_End,   Qt::Key_PageUp, Qt::Key_PageDown};
    while (!in.done()) {
        const unsigned kind = in.byte() % 8;
        const unsigned arg = in.byte();
        const auto mods = Qt::KeyboardModifiers((arg & 1 ? Qt::ShiftModifier : Qt::NoModifier) |
                                                (arg & 2 ? Qt::ControlModifier : Qt::NoModifier));
        switch (kind) {
            case 0:
                pane.setSelection(in.word() % (pane.buffer().size() + 1),
                                  in.word() % (pane.buffer().size() + 1));
                break;
            case 1: {
                // Latin and Cyrillic letters, and the input's breaks.
                QString typed;
                for (char c : in.bytes(arg % 8)) {
                    const auto u = static_cast<unsigned char>(c);
                    typed += QChar(u < 0x80 ? u : 0x400 + (u & 0x7F));
                }
                pane.typeText(typed);
                break;
            }
            case 2:
                key(pane, Qt::Key_Backspace, mods);
                break;
            case 3:
                key(pane, Qt::Key_Delete, mods & Qt::ControlModifier);
                break;
            case 4:
                key(pane, Qt::Key_Return);
                break;
            case 5:
                pane.undo();
                break;
            case 6:
                pane.redo();
                break;
            default:
                key(pane, moves[(arg >> 2) % 8], mods);
                break;
        }
        checkPane(pane);
    }
    // A foreign letter typed into a Windows-1251 pane makes it UTF-8 in a step of its own.
    const std::string last = pane.text();
    const core::Encoding lastEncoding = pane.encoding();
    int undone = 0;
    for (; pane.canUndo(); ++undone) pane.undo();
    check(pane.text() == initial, "undoing everything gives the first text");
    check(pane.encoding() == encoding, "undoing everything gives the first encoding");
    for (int i = 0; i < undone; ++i) pane.redo();
    check(pane.text() == last, "redoing as much gives the last text");
    check(pane.encoding() == lastEncoding, "redoing as much gives the last encoding");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Never destroyed: at exit, the input devices the key events made would outlive it.
    new QApplication(*argc, *argv);
    panes = new Panes;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    driveBuffer(data, size);
    drivePane(data, size);

    const std::string input(reinterpret_cast<const char*>(data), size);
    // Every input also as the units of a UTF-16 file of either byte order.
    const size_t cut = size > 0 ? uint8_t(input[0]) : 0;
    for (const char* mark : {"\xFF\xFE", "\xFE\xFF"}) checkUtf16(std::string(mark, 2) + input, cut);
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

    TPanelProgress progress(panes->bar, ProgressPanel);
    analysis::filterDuplicates(panes->source, panes->result, panes->report, progress);
    check(panes->result.Lines->Text() == result, "result pane");
    check(panes->report.Lines->Text() == report, "report pane");
    check(panes->bar.panel(ProgressPanel).Text().empty(), "progress emptied");
    return 0;
}
