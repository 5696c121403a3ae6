// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/glyph_advances.h"

#include <map>

namespace textpane {

// Keeps one Advances for each font key, built on first request and held until the program ends.
std::shared_ptr<Advances> advancesFor(const QFont& font) {
    static std::map<QString, std::shared_ptr<Advances>> fonts;
    auto& slot = fonts[font.key()];
    if (!slot) slot = std::make_shared<Advances>(font);
    return slot;
}

}  // namespace textpane
