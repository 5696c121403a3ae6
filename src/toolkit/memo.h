// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <Qsci/qsciscintillabase.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/component.h"
#include "core/code_page.h"
#include "core/pane_text.h"
#include "core/text_codec.h"

class ILoader;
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
    // Normalises line breaks to CR LF, cuts at the first NUL, and leaves the pane untouched
    // (caret and scroll included) when the text is unchanged. Raises "Text exceeds memo
    // capacity" when the pane cannot take the text; it then keeps its old one.
    void SetText(std::string_view text);
    std::string Text() const;

private:
    TMemo& m_memo;
};

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

// A plain multi-line text area on Scintilla. The document is UTF-8; in a Windows-1251 pane it
// holds only characters of the code page, so UTF-8 lines compare equal exactly when their
// code-page bytes do. The commands reach it as a PaneText, whose bytes are the document's.
class TMemo : public QsciScintillaBase, public TObject, public core::PaneText {
    Q_OBJECT
    class CommandChange;
    class Border;

public:
    explicit TMemo(QWidget* parent = nullptr);
    ~TMemo() override;

    VELTRAN_CONTROL_GEOMETRY

    std::unique_ptr<TMemoStrings> Lines;
    TNotifyEvent OnClick;

    void SetWordWrap(bool wrap);
    bool WordWrap() const { return m_wordWrap; }
    void SetScrollBars(TScrollStyle style);
    TScrollStyle ScrollBars() const { return m_scrollBars; }

    // The encoding the pane was filled in, and whether that list's file opened with the
    // byte-order mark (UTF-8 only). Set before the pane is filled; it decides what Lines takes
    // and gives, what typing may enter, and how the pane's file is written.
    core::Encoding encoding() const override { return m_encoding; }
    bool byteOrderMark() const override { return m_byteOrderMark; }
    void setEncoding(core::Encoding encoding, bool byteOrderMark = false) override;

    // The pane as the commands see it.
    std::string_view bytes() const override { return utf8View(); }
    core::Encoding heldEncoding() const override { return core::Encoding::Utf8; }
    uint64_t lineCount() const override;
    void clear() override;
    std::unique_ptr<core::TextAppend> append(uint64_t size) override;
    std::unique_ptr<core::TextLoad> load(core::Encoding encoding, bool byteOrderMark) override;
    void holdDrawing() override;
    void releaseDrawing() override;

    // Fast access for bulk commands, in the document's own UTF-8. The view stays valid until
    // the pane changes.
    std::string_view utf8View() const;
    // Replaces the text with UTF-8 that holds code-page characters and CR LF breaks only.
    void setUtf8Text(std::string_view utf8);
    // Appends UTF-8 at the end of the text, in one step, not kept for undo.
    void appendUtf8(std::string_view utf8);

    // Fills the pane with a text of known size that is made piece by piece: room for all of
    // it is made once, and no full-size copy is held beside the pane's own. Not kept for undo;
    // a selection the user had is given up, the caret stands at the start of the new text.
    class Writer {
    public:
        enum Mode { Append, Replace };
        Writer(TMemo& memo, size_t totalBytes, Mode mode);
        ~Writer();
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;

        void write(std::string_view utf8);
        // Hands over what is left; raises "Text exceeds memo capacity" when the pane could
        // not take the text.
        void finish();

    private:
        void flush(std::string_view utf8);

        TMemo& m_memo;
        std::unique_ptr<CommandChange> m_change;
        std::string m_piece;
    };
    bool endsWithBreakOrEmpty() const;

    // Replace text from bytes that arrive in pieces, such as a file being read: the new text
    // is built in a document of its own beside the old one, which it replaces only in
    // finish(). A failure on the way, or a load never finished, leaves the pane as it was; a
    // text equal to the pane's leaves it untouched, caret and scroll included. Nothing else
    // may change the pane while a load runs.
    class Loader {
    public:
        // `utf8Bytes`: the length the new text will have in the pane; room for it is made once.
        // The bytes are of `encoding`, which is the pane's once the text is in (with
        // `byteOrderMark`, whether its file opened with the mark).
        Loader(TMemo& memo, uint64_t utf8Bytes, core::Encoding encoding,
               bool byteOrderMark = false);
        ~Loader();
        Loader(const Loader&) = delete;
        Loader& operator=(const Loader&) = delete;

        // Takes the next bytes of the text; returns false once a NUL has ended it.
        bool add(std::string_view bytes);
        // Puts the new text in place; raises "Text exceeds memo capacity" when the pane could
        // not take it.
        void finish();

    private:
        void take(std::string_view utf8);
        void start();

        TMemo& m_memo;
        core::Encoding m_encoding;
        bool m_byteOrderMark;
        core::TextDecoder m_decoder;
        uint64_t m_expected;
        std::string_view m_old;
        // While the new text equals the start of the old one, no document is built for it.
        bool m_same = true;
        size_t m_matched = 0;
        ILoader* m_document = nullptr;
        std::unique_ptr<char[]> m_buffer;
    };

    // Switches the pane's drawing off for a bulk change and repaints it once afterwards.
    class RedrawOff {
    public:
        explicit RedrawOff(TMemo& memo);
        ~RedrawOff();

    private:
        TMemo& m_memo;
    };

protected:
    void changeEvent(QEvent* e) override;
    bool focusNextPrevChild(bool next) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    QByteArray fromMimeData(const QMimeData* source, bool& rectangular) const override;
    void dragEnterEvent(QDragEnterEvent* e) override;

private:
    friend class TMemoStrings;

    // The line with the most characters sets how far the pane scrolls sideways.
    struct Widest {
        long chars = 0;
        long count = 0;  // lines that have that many
        long line = 0;   // one of them
    };
    Widest widestOf(long firstLine, long lastLine) const;
    // Runs a user's edit and keeps the widest line up to date from the lines it touched;
    // `anywhere` for an edit whose place is not known beforehand (undo, redo).
    void trackedEdit(const std::function<void()>& edit, bool anywhere);
    bool scrollsSideways() const;
    void findWidestLine();
    void applyScrollWidth();

    void applyFont();
    void applyPalette();
    void bindPlainKeys();
    void checkStatus();
    // Text of the pane's encoding to the document's UTF-8, and back.
    std::string toDocument(std::string_view text) const;
    std::string fromDocument(std::string_view utf8) const;
    void takeDocument(void* document);

    core::Encoding m_encoding = core::Encoding::SingleByte;
    bool m_byteOrderMark = false;
    bool m_wordWrap = false;
    TScrollStyle m_scrollBars = ssBoth;
    bool m_clickPending = false;
    Border* m_border = nullptr;
    Widest m_widest;
    bool m_widestStale = true;
    long m_seenLength = -1;
    long m_seenLines = -1;
};
