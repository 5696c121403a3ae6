// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QRawFont>
#include <QString>

#include <cstdint>
#include <memory>

#include "toolkit/code_point.h"

namespace textpane {

// Measures the characters of one font lazily and sorts them by how they have to be drawn. A lookup
// through of() finds the glyph in a flat table up to U+FFFF or in a hash above it, and calls
// measure() on the first request. Unset marks table entries not yet measured; measure() itself
// never returns it. Lookups write to these stores, so sharing an object means sharing its state.
enum Kind : uint8_t { Plain, Fallback, Shaped, Control, Tab, Unset = 0xFF };

struct Glyph {
    float adv;
    quint32 glyph;
    uint8_t kind;
};

// Advances and glyphs per character for one font, measured once each and shared by every
// pane in that font. Characters the font lacks are drawn by Qt's fallback, one at a time.
class Advances {
public:
    explicit Advances(const QFont& font)
        : m_font(font), m_fm(font), m_raw(QRawFont::fromFont(font)), m_bmp(new Glyph[0x10000]) {
        // new Glyph[] leaves the entries uninitialised, and of() tells a measured one by its kind
        // alone.
        for (size_t i = 0; i < 0x10000; ++i) m_bmp[i].kind = Unset;
        m_small = font;
        // A 10 point font gives 6 points; a 5 point one would give 3 and is raised to 4. A font
        // sized in pixels reports -1 points and also ends at 4.
        m_small.setPointSizeF(std::max(4.0, font.pointSizeF() * 0.6));
        m_smallFm = std::make_unique<QFontMetricsF>(m_small);
        m_space = m_fm.horizontalAdvance(QLatin1Char(' '));
        m_average = m_fm.averageCharWidth();
        if (m_average <= 0) m_average = m_space;
    }

    // A reference to a character above U+FFFF points into the hash, where a later insertion may
    // move it: use it before the next lookup.
    const Glyph& of(char32_t u) {
        if (u < 0x10000) {
            Glyph& g = m_bmp[u];
            if (g.kind == Unset) g = measure(u);
            return g;
        }
        auto it = m_other.find(u);
        if (it == m_other.end()) it = m_other.insert(u, measure(u));
        return *it;
    }

    static QString mnemonic(char32_t u) {
        static const char* const names[] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                            "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                            "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                            "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
        if (u < 0x20) return QLatin1String(names[u]);
        if (u == 0x7F) return QStringLiteral("DEL");
        // The upper case applies to the prefix too: 0x85 gives "X85".
        return QStringLiteral("x%1").arg(uint(u), 2, 16, QLatin1Char('0')).toUpper();
    }

    const QFont& font() const { return m_font; }
    const QFont& small() const { return m_small; }
    const QFontMetricsF& metrics() const { return m_fm; }
    const QFontMetricsF& smallMetrics() const { return *m_smallFm; }
    const QRawFont& raw() const { return m_raw; }
    double space() const { return m_space; }
    double average() const { return m_average; }
    double tabWidth() const { return 8 * m_space; }

private:
    Glyph measure(char32_t u) {
        // This is the full distance between stops; how far a tab really reaches depends on where
        // it starts, which LineGeometry::advance works out.
        if (u == '\t') return {float(tabWidth()), 0, Tab};
        if (u < 0x20 || (u >= 0x7F && u < 0xA0))
            return {float(m_smallFm->horizontalAdvance(mnemonic(u)) + 4), 0, Control};
        const QString s = codePointString(u);
        const auto category = QChar::category(u);
        // These take no room of their own: zero width keeps the sums along a line right.
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing ||
            category == QChar::Other_Format)
            return {0, 0, Shaped};
        const float adv = float(m_fm.horizontalAdvance(s));
        if (needsShaping(u)) return {adv, 0, Shaped};
        quint32 glyph = 0;
        int n = 1;
        // Plain needs exactly one glyph with a nonzero index, as index 0 is the font's missing
        // glyph. Anything else keeps its advance but is left to Fallback.
        if (m_raw.isValid() && m_raw.supportsCharacter(u) &&
            m_raw.glyphIndexesForChars(s.constData(), int(s.size()), &glyph, &n) && n == 1 &&
            glyph != 0)
            return {adv, glyph, Plain};
        return {adv, 0, Fallback};
    }

    // Text whose glyphs depend on their neighbours: right to left, or scripts that join or
    // reorder.
    static bool needsShaping(char32_t u) {
        switch (QChar::direction(u)) {
            case QChar::DirR:
            case QChar::DirAL:
            case QChar::DirRLE:
            case QChar::DirRLO:
            case QChar::DirRLI:
            case QChar::DirNSM:
                return true;
            default:
                break;
        }
        if (QChar::category(u) == QChar::Mark_SpacingCombining) return true;
        const QChar::Script script = QChar::script(u);
        // The range test relies on the order of Qt's Script enumerators.
        return (script >= QChar::Script_Hebrew && script <= QChar::Script_Sinhala) ||
               script == QChar::Script_Tibetan || script == QChar::Script_Myanmar ||
               script == QChar::Script_Khmer || script == QChar::Script_Mongolian;
    }

    QFont m_font, m_small;
    QFontMetricsF m_fm;
    std::unique_ptr<QFontMetricsF> m_smallFm;
    QRawFont m_raw;
    std::unique_ptr<Glyph[]> m_bmp;
    QHash<char32_t, Glyph> m_other;
    double m_space = 8, m_average = 8;
};

// The advances of a font, made once and shared by every pane in it.
std::shared_ptr<Advances> advancesFor(const QFont& font);

}  // namespace textpane
