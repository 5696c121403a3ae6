// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/code_page.h"
#include "core/pane_text.h"
#include "toolkit/component.h"
#include "toolkit/text_pane.h"

class TMemo;

// The line view of a pane. Text crosses this interface as bytes of the pane's encoding
// (Windows-1251 unless the pane was filled in UTF-8); lines are separated by CR LF, and an
// empty piece after the last break is not a line.
class TMemoStrings {
public:
    explicit TMemoStrings(TMemo& memo) : m_memo(memo) {}

    int Count() const;
    // The whole line i without its break; the empty text for an index out of range.
    std::string strings(int index) const;
    // Appends one line; returns the line count before the append.
    int add(std::string_view line);
    // Appends several lines in one step, with the same resulting text as one add per line.
    void addStrings(const std::vector<std::string_view>& lines);
    void clear();
    // Normalises line breaks to CR LF (a NUL is a character) and leaves the pane untouched
    // (caret and scroll included) when the text is unchanged. Raises "Text exceeds memo
    // capacity" when the pane cannot take the text; it then keeps its old one.
    void SetText(std::string_view text);
    std::string Text() const;

private:
    TMemo& m_memo;
};

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

// The component layer's multi-line text area: our text pane, holding the list's own bytes in
// its encoding. The commands reach it as a PaneText.
class TMemo : public TextPane, public TObject, public core::PaneText {
    Q_OBJECT

public:
    explicit TMemo(QWidget* parent = nullptr);
    ~TMemo() override;

    VELTRAN_CONTROL_GEOMETRY

    std::unique_ptr<TMemoStrings> Lines;
    TNotifyEvent OnClick;

    void SetWordWrap(bool wrap);
    bool WordWrap() const { return wordWrap(); }
    void SetScrollBars(TScrollStyle style);
    TScrollStyle ScrollBars() const { return m_scrollBars; }

    // The encoding of the file the pane's list came from, which a save writes; encoding() is
    // the bytes the pane holds, and Lines takes and gives. A pane that holds text converts it
    // when the bytes' encoding changes.
    core::FileEncoding fileEncoding() const override;
    void setFileEncoding(core::FileEncoding file) override { setFileEncoding(file, true); }
    // The same, where `convert` says whether held text is converted or its bytes read anew
    // (a load's text is already in its encoding).
    void setFileEncoding(core::FileEncoding file, bool convert);
    core::Encoding encoding() const { return TextPane::encoding(); }
    void setEncoding(core::Encoding encoding, bool byteOrderMark = false) {
        setFileEncoding(core::fileEncodingOf(encoding, byteOrderMark));
    }

    // The pane as the commands see it: the list's own bytes.
    // An empty text is an empty string, not a null pointer: callers copy from it.
    std::string_view bytes() const override {
        const std::string_view text = buffer().view();
        return text.data() ? text : std::string_view("", 0);
    }
    core::Encoding heldEncoding() const override { return TextPane::encoding(); }
    uint64_t lineCount() const override;
    void clear() override;
    std::unique_ptr<core::TextAppend> append(uint64_t size) override;
    std::unique_ptr<core::LinesFill> fillLines(uint64_t size, uint64_t breaks) override;
    using core::PaneText::load;
    std::unique_ptr<core::TextLoad> load(core::FileEncoding file) override;
    std::unique_ptr<core::TextIntake> intake() override;
    void holdDrawing() override;
    void releaseDrawing() override;

    bool endsWithBreakOrEmpty() const;
    // Takes the bytes of a new text unless they equal the pane's: then nothing moves.
    void takeText(core::TextBuffer& text);

    // Switches the pane's drawing off for a bulk change and repaints it once afterwards.
    class RedrawOff {
    public:
        explicit RedrawOff(TMemo& memo) : m_memo(memo) { m_memo.holdDrawing(); }
        ~RedrawOff() { m_memo.releaseDrawing(); }

    private:
        TMemo& m_memo;
    };

private:
    core::FileEncoding m_file = core::FileEncoding::SingleByte;
    TScrollStyle m_scrollBars = ssBoth;
    int m_held = 0;
};
