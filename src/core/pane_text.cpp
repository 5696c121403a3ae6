// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/pane_text.h"

#include <string>

namespace core {
namespace {

class IntakeThroughLoad : public TextIntake {
public:
    explicit IntakeThroughLoad(PaneText& pane) : m_pane(pane) {}
    char* room(uint64_t size) override {
        m_bytes.resize(size_t(size));
        return m_bytes.data();
    }
    void finish(uint64_t filled, FileEncoding file) override {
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

}  // namespace

std::unique_ptr<TextIntake> PaneText::intake() {
    return std::make_unique<IntakeThroughLoad>(*this);
}

}  // namespace core
