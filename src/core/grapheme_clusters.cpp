// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/grapheme_clusters.h"

#include <algorithm>

#include "core/grapheme_tables.h"

namespace core {

namespace {

using B = GraphemeBreak;
namespace tables = unicode::tables;

bool isControl(B b) {
    return b == B::Control || b == B::CR || b == B::LF;
}

// What the characters before a place tell of it beyond the one right before.
struct Context {
    uint64_t regionalRun = 0;      // regional indicators just before, in a row
    bool pictographic = false;     // an Extended_Pictographic then only Extend just before
    bool joinsPictograph = false;  // a ZWJ after such a run just before
    // A consonant then marks just before, a virama among them: the next consonant joins.
    enum class Conjunct { None, Consonant, Virama } conjunct = Conjunct::None;
};

bool breaksBetween(GraphemeProperty prev, GraphemeProperty next, const Context& context) {
    const B p = prev.cls, n = next.cls;
    if (p == B::CR && n == B::LF) return false;
    if (isControl(p) || isControl(n)) return true;
    if (p == B::L && (n == B::L || n == B::V || n == B::LV || n == B::LVT)) return false;
    if ((p == B::LV || p == B::V) && (n == B::V || n == B::T)) return false;
    if ((p == B::LVT || p == B::T) && n == B::T) return false;
    if (n == B::Extend || n == B::ZWJ || n == B::SpacingMark || p == B::Prepend) return false;
    if (context.conjunct == Context::Conjunct::Virama && next.conjunct == ConjunctPart::Consonant)
        return false;
    if (context.joinsPictograph && next.pictographic) return false;
    // Flags pair off from the start of their run.
    if (p == B::RegionalIndicator && n == B::RegionalIndicator) return context.regionalRun % 2 == 0;
    return true;
}

void advance(Context& context, GraphemeProperty ch) {
    context.regionalRun = ch.cls == B::RegionalIndicator ? context.regionalRun + 1 : 0;
    context.joinsPictograph = ch.cls == B::ZWJ && context.pictographic;
    if (ch.pictographic)
        context.pictographic = true;
    else if (ch.cls != B::Extend)
        context.pictographic = false;
    using C = Context::Conjunct;
    if (ch.conjunct == ConjunctPart::Consonant)
        context.conjunct = C::Consonant;
    else if (ch.conjunct == ConjunctPart::Virama && context.conjunct != C::None)
        context.conjunct = C::Virama;
    else if (ch.conjunct != ConjunctPart::Mark)
        context.conjunct = C::None;
}

}  // namespace

GraphemeProperty graphemeProperty(char32_t u) {
    if (u >= 0x20 && u < 0x7F) return {B::Other, false, ConjunctPart::None};
    const uint32_t key = uint32_t(std::min<char32_t>(u, 0x10FFFF)) << 7 | 127;
    const uint32_t* end = tables::kBreakRuns + tables::kBreakRunCount;
    const uint32_t run = *(std::upper_bound(tables::kBreakRuns, end, key) - 1);
    return {B(run & 15), (run & 16) != 0, ConjunctPart(run >> 5 & 3)};
}

std::vector<size_t> graphemeBoundaries(std::u32string_view text) {
    std::vector<size_t> out{0};
    if (text.empty()) return out;
    GraphemeProperty prev = graphemeProperty(text[0]);
    Context context;
    advance(context, prev);
    for (size_t i = 1; i < text.size(); ++i) {
        const GraphemeProperty next = graphemeProperty(text[i]);
        if (breaksBetween(prev, next, context)) out.push_back(i);
        advance(context, next);
        prev = next;
    }
    out.push_back(text.size());
    return out;
}

}  // namespace core
