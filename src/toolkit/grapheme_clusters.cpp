// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/grapheme_clusters.h"

#include <QString>
#include <QTextBoundaryFinder>

#include "toolkit/code_point.h"

namespace {

// Finds grapheme boundaries with Qt and reports them as indexes into the UTF-32 text, by way of a
// table from UTF-16 units to characters.
class QtGraphemes : public core::ClusterRule {
public:
    std::vector<size_t> boundaries(std::u32string_view text) const override {
        // Qt counts in UTF-16 units: each unit's character, and the end after the last.
        QString s;
        std::vector<size_t> charOf;
        for (size_t i = 0; i < text.size(); ++i) {
            const char32_t u = text[i];
            appendCodePoint(s, u);
            // Only the new units are filled: a character above U+FFFF adds two, both with its
            // index i.
            charOf.resize(size_t(s.size()), i);
        }
        charOf.push_back(text.size());
        std::vector<size_t> out;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
        // Position 0 is reported before the finder moves, so even an empty text gives one
        // boundary.
        for (qsizetype at = 0; at >= 0; at = finder.toNextBoundary())
            out.push_back(charOf[size_t(at)]);
        return out;
    }
};

}  // namespace

const core::ClusterRule& graphemeClusters() {
    static const QtGraphemes rule;
    return rule;
}
