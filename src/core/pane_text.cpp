// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/pane_text.h"

#include <string>

namespace core {
namespace {

// Supplies the fallback bulk paths of a pane: each object gathers the whole text in a buffer of
// its own and passes it on through the pane's virtual load() or append(). The caller takes the
// room, writes into it, then calls finish(), and the pane is not touched before that. Both objects
// keep a reference to the pane, which must therefore outlive them.
class IntakeThroughLoad : public TextIntake {
public:
    explicit IntakeThroughLoad(PaneText& pane) : m_pane(pane) {}
    char* room(uint64_t size) override {
        m_bytes.resize(size_t(size));
        return m_bytes.data();
    }
    void finish(uint64_t filled, FileEncoding file) override {
        // The room may be larger than what was read, so the view stops at `filled`, which must not
        // exceed the size given to room().
        const std::string_view bytes(m_bytes.data(), size_t(filled));
        const std::unique_ptr<TextLoad> load = m_pane.load(file);
        load->measure(bytes);
        load->add(bytes);
        load->finish();
    }

private:
    PaneText& m_pane;
    std::string m_bytes;
};

class FillThroughAppend : public LinesFill {
public:
    FillThroughAppend(PaneText& pane, uint64_t size, uint64_t breaks)
        : m_pane(pane), m_size(size_t(size)), m_breaks(breaks) {
        m_room = m_text.appendLinesRoom(m_size, m_breaks);
    }
    TextBuffer::LinesRoom room() override { return m_room; }
    void finish() override {
        m_text.commitLines(m_size, m_breaks);
        const std::unique_ptr<TextAppend> out = m_pane.append(m_size);
        out->write(m_text.view());
        out->finish();
    }

private:
    PaneText& m_pane;
    size_t m_size;
    uint64_t m_breaks;
    TextBuffer m_text;
    TextBuffer::LinesRoom m_room;
};

}  // namespace

std::unique_ptr<LinesFill> PaneText::fillLines(uint64_t size, uint64_t breaks) {
    return std::make_unique<FillThroughAppend>(*this, size, breaks);
}

std::unique_ptr<TextIntake> PaneText::intake() {
    return std::make_unique<IntakeThroughLoad>(*this);
}

}  // namespace core
