// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/text_pane.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QRawFont>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <new>

#include "core/byte_scan.h"
#include "core/char_walk.h"
#include "core/errors.h"
#include "core/reader_offset_index.h"
#include "toolkit/component.h"
#include "toolkit/dropped_file.h"
#include "toolkit/grapheme_clusters.h"
#include "toolkit/space_marks.h"
#include "toolkit/text_pane_accessible.h"

using core::Encoding;
namespace cp1251 = core::cp1251;

namespace textpane {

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
        for (size_t i = 0; i < 0x10000; ++i) m_bmp[i].kind = Unset;
        m_small = font;
        m_small.setPointSizeF(std::max(4.0, font.pointSizeF() * 0.6));
        m_smallFm = std::make_unique<QFontMetricsF>(m_small);
        m_space = m_fm.horizontalAdvance(QLatin1Char(' '));
        m_average = m_fm.averageCharWidth();
        if (m_average <= 0) m_average = m_space;
    }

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
        if (u == '\t') return {float(tabWidth()), 0, Tab};
        if (u < 0x20 || (u >= 0x7F && u < 0xA0))
            return {float(m_smallFm->horizontalAdvance(mnemonic(u)) + 4), 0, Control};
        const QString s = QString::fromUcs4(&u, 1);
        const auto category = QChar::category(u);
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing ||
            category == QChar::Other_Format)
            return {0, 0, Shaped};
        const float adv = float(m_fm.horizontalAdvance(s));
        if (needsShaping(u)) return {adv, 0, Shaped};
        quint32 glyph = 0;
        int n = 1;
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

std::shared_ptr<Advances> advancesFor(const QFont& font) {
    static std::map<QString, std::shared_ptr<Advances>> fonts;
    auto& slot = fonts[font.key()];
    if (!slot) slot = std::make_shared<Advances>(font);
    return slot;
}

}  // namespace textpane

using core::Ch;
using textpane::Advances;

namespace {

// Long lines get geometry marks; shorter ones are walked from their start.
constexpr uint64_t kLongLine = 4096;
constexpr uint64_t kMarkBytes = 4096;
constexpr size_t kLongLinesKept = 64;
// Wrap rows are summed per block of lines, for the scroll bar's place of a line.
constexpr uint64_t kBlockLines = 4096;
// A step of row counting holds the event loop no longer than this.
constexpr qint64 kCountStepNs = 8'000'000;
// Accessibility events carry at most this much of a changed text.
constexpr uint64_t kEventTextBytes = 64 * 1024;

[[noreturn]] void outOfMemory() {
    throw core::EInvalidOperation("Text exceeds memo capacity");
}

bool isSpace(char32_t u) {
    return u == ' ' || u == '\t';
}

}  // namespace

// The pane's border, drawn over its children. At a fractional scale the scroll bars, rounded
// outward to whole screen pixels, would cover the border's right and bottom lines.
class TextPane::Border : public QWidget {
public:
    explicit Border(TextPane& pane) : QWidget(&pane), m_pane(pane) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // At a fractional scale the pane's edges fall inside screen pixels, and the pixel row
        // a line at the very edge takes lies outside the pane's clip (the result pane's top
        // line at 1.5): the frame is drawn stretched onto the whole pixels inside the edges.
        const QTransform toScreen = painter.deviceTransform();
        const QPointF from = toScreen.map(QPointF(0, 0));
        const QPointF to = toScreen.map(QPointF(width(), height()));
        const QPointF first(std::ceil(from.x() - 0.01), std::ceil(from.y() - 0.01));
        const QPointF last(std::floor(to.x() + 0.01), std::floor(to.y() + 0.01));
        if (toScreen.type() <= QTransform::TxScale && (first != from || last != to)) {
            painter.translate((first.x() - from.x()) / toScreen.m11(),
                              (first.y() - from.y()) / toScreen.m22());
            painter.scale((last.x() - first.x()) / (to.x() - from.x()),
                          (last.y() - first.y()) / (to.y() - from.y()));
        }
        m_pane.drawFrame(&painter);
    }

private:
    TextPane& m_pane;
};

// The screen reader's view of a pane: its text, caret and selection by character offsets, and
// editing. Offsets count a line break as one character; see TextPane::accessibleOffset.
namespace textpane {

// One row laid out by Qt: what is drawn, where the caret stands and what a click hits all come
// from this layout, in visual order.
struct ShapedRow {
    uint64_t start = 0, end = 0;
    bool shaped = false;
    std::unique_ptr<QTextLayout> layout;
    // The byte place of each UTF-16 unit, and the row's end after the last.
    std::vector<uint64_t> posOf;

    int unitOf(uint64_t pos) const {
        return int(std::lower_bound(posOf.begin(), posOf.end(), pos) - posOf.begin());
    }
    uint64_t posOfUnit(int unit) const {
        return posOf[size_t(std::clamp<int>(unit, 0, int(posOf.size()) - 1))];
    }
};

}  // namespace textpane

// Long lines' geometry, the shaped rows and the rows of lines: marks before an edit stand,
// those after it move by its width when it stays inside one line.
class TextPane::GeometryCache : public core::EditListener {
public:
    explicit GeometryCache(TextPane& pane) : m_pane(pane) {}

    void beforeEdit(const core::TextDocument& doc, const core::EditNotice& n) override {
        m_inLine = n.removedLines == 0 && n.insertedLines == 0 && n.removed <= kEventTextBytes &&
                   n.inserted <= kEventTextBytes && !m_pane.m_longLines.empty();
        if (!m_inLine) return;
        const std::string removed = doc.buffer().text(n.pos.v, n.pos.v + n.removed);
        m_removedWidth = m_pane.widthOf(removed, 0);
        m_removedChars = m_pane.charsOf(removed);
    }

    void edited(const core::TextDocument& doc, const core::EditNotice& n) override {
        m_pane.m_rowCache.clear();
        m_pane.dropShapedRows();
        if (n.kind != core::EditNotice::Kind::Edit) {
            if (n.kind != core::EditNotice::Kind::NewText) m_pane.rebuildByteTable();
            m_pane.m_longLines.clear();
            return;
        }
        if (m_pane.m_longLines.empty()) return;
        const std::string added = n.inserted <= kEventTextBytes
                                      ? doc.buffer().text(n.pos.v, n.pos.v + n.inserted)
                                      : std::string("\r\n");
        const bool inLine = m_inLine && added.find('\r') == std::string::npos;
        const double widthDelta = inLine ? m_pane.widthOf(added, 0) - m_removedWidth : 0;
        const int64_t charDelta =
            inLine ? int64_t(m_pane.charsOf(added)) - int64_t(m_removedChars) : 0;
        m_pane.adjustLongLines(n.pos.v, n.removed, added, inLine, widthDelta, charDelta);
    }

private:
    TextPane& m_pane;
    bool m_inLine = false;
    double m_removedWidth = 0;
    uint64_t m_removedChars = 0;
};

// Wrap rows: an edit's lines are counted again; a new text or a new reading counts all anew.
// A conversion keeps the characters, and so the rows.
class TextPane::WrapCache : public core::EditListener {
public:
    explicit WrapCache(TextPane& pane) : m_pane(pane) {}

    void edited(const core::TextDocument&, const core::EditNotice& n) override {
        switch (n.kind) {
            case core::EditNotice::Kind::Edit:
                m_pane.invalidateRows(n.firstLine.v, n.removedLines, n.insertedLines);
                break;
            case core::EditNotice::Kind::Recoded:
                break;
            case core::EditNotice::Kind::NewText:
            case core::EditNotice::Kind::Reread:
                m_pane.resetRows();
                break;
        }
    }

private:
    TextPane& m_pane;
};

// The widest line, kept from the lines an edit touches; looked for again in the whole text
// only when the widest got shorter. A conversion keeps every line's characters.
class TextPane::WidestCache : public core::EditListener {
public:
    explicit WidestCache(TextPane& pane) : m_pane(pane) {}

    void beforeEdit(const core::TextDocument&, const core::EditNotice& n) override {
        m_track = !m_pane.m_wrap && !m_pane.m_widestStale && n.removedLines < 1000;
        if (m_track) m_before = m_pane.widestOf(n.firstLine.v, n.firstLine.v + n.removedLines);
    }

    void edited(const core::TextDocument&, const core::EditNotice& n) override {
        if (n.kind == core::EditNotice::Kind::Recoded) return;
        if (n.kind != core::EditNotice::Kind::Edit || !m_track) {
            m_pane.m_widestStale = true;
            return;
        }
        TextPane& p = m_pane;
        const uint64_t firstLine = n.firstLine.v, lastLine = firstLine + n.removedLines;
        const Widest after = p.widestOf(firstLine, firstLine + n.insertedLines);
        if (after.chars > p.m_widestChars) {
            p.m_widestChars = after.chars;
            p.m_widestCount = after.count;
            p.m_widestLine = after.line;
            return;
        }
        const uint64_t gone = m_before.chars == p.m_widestChars ? m_before.count : 0;
        const uint64_t come = after.chars == p.m_widestChars ? after.count : 0;
        auto count = int64_t(p.m_widestCount) + int64_t(come) - int64_t(gone);
        if (come > 0)
            p.m_widestLine = after.line;
        else if (p.m_widestLine > lastLine)
            p.m_widestLine = p.m_widestLine + n.insertedLines - n.removedLines;
        else if (p.m_widestLine >= firstLine)
            count = 0;  // the others of that width lie somewhere else
        p.m_widestCount = uint64_t(std::max<int64_t>(0, count));
        // The widest line got shorter: the next look reads the whole text.
        if (count <= 0) p.m_widestStale = true;
    }

private:
    TextPane& m_pane;
    bool m_track = false;
    Widest m_before;
};

// A screen reader hears of every edit: what went and what came, at its offset before.
class TextPane::ReaderEvents : public core::EditListener {
public:
    explicit ReaderEvents(TextPane& pane) : m_pane(pane) {}

    void beforeEdit(const core::TextDocument&, const core::EditNotice& n) override {
        m_active = screenReaderListens();
        if (!m_active) return;
        const uint64_t from = n.pos.v;
        m_offset = uint64_t(m_pane.accessibleOffset(from));
        m_removed = m_pane.toQString(from, from + std::min(n.removed, kEventTextBytes));
    }

    void edited(const core::TextDocument&, const core::EditNotice& n) override {
        if (n.kind != core::EditNotice::Kind::Edit || !m_active) return;
        const uint64_t from = n.pos.v;
        m_pane.sendTextUpdate(m_offset, m_removed,
                              m_pane.toQString(from, from + std::min(n.inserted, kEventTextBytes)));
        m_removed.clear();
    }

private:
    TextPane& m_pane;
    bool m_active = false;
    uint64_t m_offset = 0;
    QString m_removed;
};

TextPane::TextPane(QWidget* parent) : QAbstractScrollArea(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(textPaneAccessible);
        return true;
    }();
    (void)installed;

    m_doc.setClusterRule(&graphemeClusters());
    // The offset index first: the others may ask it for offsets after an edit.
    m_readerIndex = std::make_unique<core::ReaderOffsetIndex>(m_doc);
    m_caches.push_back(std::make_unique<GeometryCache>(*this));
    m_caches.push_back(std::make_unique<WrapCache>(*this));
    m_caches.push_back(std::make_unique<WidestCache>(*this));
    m_caches.push_back(std::make_unique<ReaderEvents>(*this));
    for (const auto& cache : m_caches) m_doc.addListener(cache.get());

    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAcceptDrops(true);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    m_border = new Border(*this);
    for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()}) {
        bar->parentWidget()->installEventFilter(this);
        // A bar with nothing to scroll stays in place, greyed.
        bar->setEnabled(false);
        connect(bar, &QScrollBar::rangeChanged, bar,
                [bar](int min, int max) { bar->setEnabled(max > min); });
    }
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (m_syncingBars) return;
        const Row r = rowAt(uint64_t(std::max(0, value)));
        m_topLine = r.line;
        const auto& rows = rowsOfLine(r.line);
        m_topSub = uint64_t(std::upper_bound(rows.begin(), rows.end(), r.start) - rows.begin()) - 1;
        viewport()->update();
    });
    fontChanged();
    applyScrollPolicy();
    m_rowsOf.assign(1, 0);
}

TextPane::~TextPane() {
    for (const auto& cache : m_caches) m_doc.removeListener(cache.get());
}

double TextPane::advance(char32_t u, double x) const {
    const textpane::Glyph& g = m_adv->of(u);
    if (g.kind == textpane::Tab) {
        const double t = m_adv->tabWidth();
        return (std::floor(x / t + 1e-9) + 1) * t - x;
    }
    return g.adv;
}

double TextPane::xFrom(uint64_t from, uint64_t to, double x) const {
    // Bytes of one character each take their advance from a table; the rest are decoded.
    core::forEachPiece(
        m_buf, from, to,
        [&](const unsigned char* p, const unsigned char* stop, const unsigned char* end, uint64_t) {
            double sum = 0;
            while (p < stop) {
                const float a = m_byteAdv[*p];
                if (a >= 0) {
                    sum += a;
                    ++p;
                    continue;
                }
                x += sum;
                sum = 0;
                const Ch ch = core::decode(p, end, encoding());
                x += advance(ch.u, x);
                p += ch.len;
            }
            x += sum;
            return p;
        });
    return x;
}

double TextPane::widthOf(std::string_view bytes, double x) const {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        const Ch ch = core::decode(p, end, encoding());
        x += advance(ch.u, x);
        p += ch.len;
    }
    return x;
}

uint64_t TextPane::charsOf(std::string_view bytes) const {
    if (encoding() == Encoding::SingleByte) return bytes.size();
    uint64_t n = 0;
    for (char c : bytes) n += !core::continuation(static_cast<unsigned char>(c));
    return n;
}

uint64_t TextPane::posAtX(uint64_t from, uint64_t to, double x, double target, bool under,
                          double* found) const {
    uint64_t result = to;
    double at = x;
    core::forEachChar(m_buf, encoding(), from, to, [&](uint64_t pos, const Ch& ch) {
        if (ch.u == '\r' || ch.u == '\n') {
            result = pos;
            return false;
        }
        const double a = advance(ch.u, x);
        if (under ? x + a > target : x + a / 2 > target) {
            result = pos;
            at = x;
            return false;
        }
        x += a;
        at = x;
        return true;
    });
    if (found) *found = at;
    return result;
}

TextPane::LongLine* TextPane::longLine(uint64_t line) const {
    const uint64_t start = m_buf.lineStart(line), end = m_buf.lineEnd(line);
    if (end - start < kLongLine) return nullptr;
    for (auto& l : m_longLines) {
        if (l->start == start && l->end == end) {
            l->used = ++m_longUse;
            return l.get();
        }
    }
    if (m_longLines.size() >= kLongLinesKept) {
        auto oldest =
            std::min_element(m_longLines.begin(), m_longLines.end(),
                             [](const auto& a, const auto& z) { return a->used < z->used; });
        m_longLines.erase(oldest);
    }
    auto l = std::make_unique<LongLine>();
    l->start = start;
    l->end = end;
    l->marks.emplace_back(start, 0.0);
    l->used = ++m_longUse;
    m_longLines.push_back(std::move(l));
    return m_longLines.back().get();
}

// Marks made until one lies at or past `pos` or at or past `x`, or the line is done.
void TextPane::extendMarks(LongLine& l, uint64_t pos, double x) const {
    while (!l.complete && l.marks.back().first < pos && l.marks.back().second < x) {
        const auto [from, fromX] = l.marks.back();
        uint64_t to = std::min(l.end, from + kMarkBytes);
        while (to < l.end && encoding() == Encoding::Utf8 &&
               core::continuation(static_cast<unsigned char>(m_buf.at(to))))
            ++to;
        if (!l.tabs) {
            char bytes[kMarkBytes + 4];
            m_buf.copy(from, to, bytes);
            l.tabs = std::memchr(bytes, '\t', to - from) != nullptr;
        }
        l.marks.emplace_back(to, xFrom(from, to, fromX));
        if (to >= l.end) l.complete = true;
    }
}

double TextPane::xAt(uint64_t line, uint64_t pos) const {
    if (LongLine* l = longLine(line)) {
        extendMarks(*l, pos, HUGE_VAL);
        auto it = std::upper_bound(l->marks.begin(), l->marks.end(), pos,
                                   [](uint64_t p, const auto& m) { return p < m.first; });
        --it;
        return xFrom(it->first, pos, it->second);
    }
    return xFrom(m_buf.lineStart(line), pos, 0);
}

uint64_t TextPane::posInLine(uint64_t line, double target, bool under, double* found) const {
    if (LongLine* l = longLine(line)) {
        extendMarks(*l, UINT64_MAX, target + 1);
        auto it = std::upper_bound(l->marks.begin(), l->marks.end(), target,
                                   [](double t, const auto& m) { return t < m.second; });
        if (it != l->marks.begin()) --it;
        return posAtX(it->first, l->end, it->second, target, under, found);
    }
    return posAtX(m_buf.lineStart(line), m_buf.lineEnd(line), 0, target, under, found);
}

uint64_t TextPane::lineChars(uint64_t line) const {
    const uint64_t start = m_buf.lineStart(line), end = m_buf.lineEnd(line);
    if (encoding() == Encoding::SingleByte) return end - start;
    LongLine* l = end - start >= kLongLine ? longLine(line) : nullptr;
    if (l && l->chars >= 0) return uint64_t(l->chars);
    uint64_t n = 0;
    constexpr uint64_t kPiece = 64 * 1024;
    std::string piece;
    for (uint64_t at = start; at < end; at += kPiece) {
        const uint64_t to = std::min(end, at + kPiece);
        piece.resize(to - at);
        m_buf.copy(at, to, piece.data());
        n += charsOf(piece);
    }
    if (l) l->chars = int64_t(n);
    return n;
}

TextPane::Widest TextPane::widestOf(uint64_t first, uint64_t last) const {
    Widest w;
    for (uint64_t line = first; line <= last; ++line) {
        const uint64_t chars = lineChars(line);
        if (chars > w.chars || w.count == 0) w = {chars, 0, line};
        if (chars == w.chars) ++w.count;
    }
    return w;
}

void TextPane::findWidest() {
    Widest w;
    uint64_t line = 0, start = 0;
    const auto take = [&](uint64_t chars) {
        if (chars > w.chars || w.count == 0) w = {chars, 0, line};
        if (chars == w.chars) ++w.count;
    };
    if (encoding() == Encoding::SingleByte) {
        // A character a byte: the lengths in bulk, from the line index.
        const uint64_t lines = m_buf.lineCount();
        constexpr uint64_t kPiece = 1 << 12;
        uint64_t lengths[kPiece];
        for (uint64_t first = 0; first < lines; first += kPiece) {
            const uint64_t n = std::min(kPiece, lines - first);
            m_buf.lineLengths(first, n, lengths);
            for (uint64_t k = 0; k < n; ++k) {
                line = first + k;
                take(lengths[k]);
            }
        }
    } else {
        // One vector pass over the text, read in order: a line's characters are its bytes up to
        // the CR before its LF, less the bytes that continue a UTF-8 character.
        const std::string_view text = m_buf.view();
        const size_t last = core::forEachLineFeed(text, [&](size_t lf, size_t continuing) {
            const bool cr = lf > start && text[lf - 1] == '\r';
            take(lf - cr - start - continuing);
            start = lf + 1;
            ++line;
        });
        take(text.size() - start - last);
    }
    m_widestChars = w.chars;
    m_widestCount = w.count;
    m_widestLine = w.line;
    m_widestStale = false;
}

// The widest line's width: measured on its start, the rest by the same average.
double TextPane::lineWidthEstimate(uint64_t line) const {
    const uint64_t start = m_buf.lineStart(line), end = m_buf.lineEnd(line);
    if (end - start <= kLongLine) return xFrom(start, end, 0);
    const uint64_t chars = lineChars(line);
    uint64_t to = start + kLongLine;
    while (to < end && encoding() == Encoding::Utf8 &&
           core::continuation(static_cast<unsigned char>(m_buf.at(to))))
        ++to;
    std::string piece(to - start, '\0');
    m_buf.copy(start, to, piece.data());
    const double px = widthOf(piece, 0);
    return px * double(chars) / double(std::max<uint64_t>(1, charsOf(piece)));
}

// Lays the line out as the wrap does: row(at) for the start of every row after the first.
// Bytes of one character each take their advance from the table, the rest are decoded.
// Lays the text [start, end) of a line out as the wrap does: row(at) for the start of every
// row after the first. `bytes`, when given, is that text at hand; else it is copied out in
// pieces. Bytes of one character each take their advance from the table; the rest are decoded.
template <class NewRow>
void TextPane::walkWrap(uint64_t start, uint64_t end, const char* bytes, NewRow row) const {
    const double width = std::max(m_adv->average() * 2, double(m_wrapWidth));
    uint64_t rowStart = start, brk = 0;
    double x = 0, xBrk = 0;
    const auto read = [&](const unsigned char* p, const unsigned char* stop,
                          const unsigned char* bytesEnd, uint64_t at) {
        const unsigned char* const first = p;
        while (p < stop) {
            const uint64_t pos = at + uint64_t(p - first);
            const float simple = m_byteAdv[*p];
            Ch ch{*p, 1};
            double a = simple;
            if (simple < 0) {
                ch = core::decode(p, bytesEnd, encoding());
                a = advance(ch.u, x);
            }
            const bool space = isSpace(ch.u);
            if (x + a > width && pos > rowStart && !space) {
                // After the last space that fits; inside a word wider than the row, here.
                const bool atSpace = brk > rowStart;
                const uint64_t rowAt = atSpace ? brk : pos;
                x = atSpace ? x - xBrk : 0;
                row(rowAt);
                rowStart = rowAt;
                brk = 0;
                if (simple < 0) a = advance(ch.u, x);
            }
            x += a;
            if (space) {
                brk = pos + ch.len;
                xBrk = x;
            }
            p += ch.len;
        }
        return p;
    };
    if (bytes) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes);
        read(p, p + (end - start), p + (end - start), start);
    } else {
        core::forEachPiece(m_buf, start, end, read);
    }
}

std::vector<uint64_t> TextPane::wrapRows(uint64_t line) const {
    std::vector<uint64_t> rows{m_buf.lineStart(line)};
    walkWrap(rows[0], m_buf.lineEnd(line), nullptr, [&](uint64_t at) { rows.push_back(at); });
    return rows;
}

const std::vector<uint64_t>& TextPane::rowsOfLine(uint64_t line) const {
    for (const auto& [l, rows] : m_rowCache)
        if (l == line) return rows;
    if (m_rowCache.size() >= 512) m_rowCache.clear();
    if (!m_wrap)
        m_rowCache.emplace_back(line, std::vector<uint64_t>{m_buf.lineStart(line)});
    else
        m_rowCache.emplace_back(line, wrapRows(line));
    return m_rowCache.back().second;
}

uint64_t TextPane::rowCount() const {
    if (!m_wrap) return m_buf.lineCount();
    uint64_t total = 0;
    for (uint64_t b : m_blockRows) total += b;
    return total;
}

TextPane::Row TextPane::rowAt(uint64_t row) const {
    uint64_t line = 0, sub = 0;
    const uint64_t lines = m_buf.lineCount();
    if (!m_wrap) {
        line = std::min(row, lines - 1);
    } else {
        uint64_t acc = 0, b = 0;
        while (b + 1 < m_blockRows.size() && acc + m_blockRows[b] <= row) acc += m_blockRows[b++];
        line = b * kBlockLines;
        const uint64_t blockEnd = std::min(lines, line + kBlockLines);
        for (; line + 1 < blockEnd; ++line) {
            const uint64_t n = std::max<uint32_t>(1, m_rowsOf[line]);
            if (acc + n > row) break;
            acc += n;
        }
        sub = row > acc ? row - acc : 0;
    }
    const auto& rows = rowsOfLine(line);
    sub = std::min<uint64_t>(sub, rows.size() - 1);
    const uint64_t end = sub + 1 < rows.size() ? rows[sub + 1] : m_buf.lineEnd(line);
    return {line, rows[sub], end};
}

uint64_t TextPane::firstRowOfLine(uint64_t line) const {
    if (!m_wrap) return line;
    uint64_t acc = 0;
    const uint64_t block = line / kBlockLines;
    for (uint64_t b = 0; b < block && b < m_blockRows.size(); ++b) acc += m_blockRows[b];
    for (uint64_t l = block * kBlockLines; l < line; ++l) acc += std::max<uint32_t>(1, m_rowsOf[l]);
    return acc;
}

uint64_t TextPane::rowOfPos(uint64_t pos) const {
    const uint64_t line = m_buf.lineOf(pos);
    const auto& rows = rowsOfLine(line);
    const auto sub = uint64_t(std::upper_bound(rows.begin(), rows.end(), pos) - rows.begin()) - 1;
    return firstRowOfLine(line) + sub;
}

int TextPane::visibleRows() const {
    return std::max(1, viewport()->height() / m_rowHeight);
}

void TextPane::rebuildBlocks(uint64_t fromLine) {
    const uint64_t lines = m_rowsOf.size();
    const uint64_t firstBlock = fromLine / kBlockLines;
    m_blockRows.resize((lines + kBlockLines - 1) / kBlockLines);
    for (uint64_t b = firstBlock; b < m_blockRows.size(); ++b) m_blockRows[b] = 0;
    for (uint64_t l = firstBlock * kBlockLines; l < lines; ++l)
        m_blockRows[l / kBlockLines] += std::max<uint32_t>(1, m_rowsOf[l]);
}

void TextPane::noteRows(uint64_t line) {
    if (!m_wrap || line >= m_rowsOf.size()) return;
    const auto n = uint32_t(rowsOfLine(line).size());
    if (m_rowsOf[line] == n) return;
    m_blockRows[line / kBlockLines] += n;
    m_blockRows[line / kBlockLines] -= std::max<uint32_t>(1, m_rowsOf[line]);
    m_rowsOf[line] = n;
}

void TextPane::resetRows() {
    m_rowCache.clear();
    dropShapedRows();
    if (!m_wrap) {
        m_rowsOf.clear();
        m_blockRows.clear();
        m_countTimer.stop();
        return;
    }
    m_rowsOf.assign(m_buf.lineCount(), 0);
    rebuildBlocks();
    m_countFrom = 0;
    m_countTimer.start(0, this);
}

void TextPane::invalidateRows(uint64_t firstLine, uint64_t removedLines, uint64_t addedLines) {
    m_rowCache.clear();
    dropShapedRows();
    if (!m_wrap) return;
    const auto first = m_rowsOf.begin() + ptrdiff_t(firstLine);
    m_rowsOf.erase(first, first + ptrdiff_t(removedLines + 1));
    m_rowsOf.insert(m_rowsOf.begin() + ptrdiff_t(firstLine), addedLines + 1, 0);
    rebuildBlocks(firstLine);
    m_countFrom = std::min(m_countFrom, firstLine);
    m_countTimer.start(0, this);
}

// Counts wrap rows from where the count stopped, for no longer than a frame at a time; the
// scroll bar follows after each step. No shaping: the rows come from the advances alone.
void TextPane::countRowsStep() {
    QElapsedTimer clock;
    clock.start();
    const uint64_t lines = m_rowsOf.size();
    // Runs of lines not counted yet are walked where they lie: their starts and lengths taken
    // in bulk, their text in one piece of at most a mebibyte, read in order.
    constexpr uint64_t kRunLines = 1024, kRunBytes = uint64_t(1) << 20;
    uint64_t starts[kRunLines + 1], lengths[kRunLines];
    uint64_t done = 0;
    bool stepOver = false;
    while (m_countFrom < lines && !stepOver) {
        if (m_rowsOf[m_countFrom] != 0) {
            ++m_countFrom;
            continue;
        }
        uint64_t n = 1;
        while (n < kRunLines && m_countFrom + n < lines && m_rowsOf[m_countFrom + n] == 0) ++n;
        m_buf.lineStarts(m_countFrom, n, starts);
        m_buf.lineLengths(m_countFrom, n, lengths);
        starts[n] = m_buf.lineStart(m_countFrom + n);
        while (n > 1 && starts[n] - starts[0] > kRunBytes) n /= 2;
        const std::string_view text = starts[n] - starts[0] <= kRunBytes
                                          ? m_buf.range(starts[0], starts[n])
                                          : std::string_view();
        for (uint64_t k = 0; k < n && !stepOver; ++k) {
            const uint64_t line = m_countFrom;
            const char* bytes = text.empty() ? nullptr : text.data() + (starts[k] - starts[0]);
            uint64_t rows = 1;
            walkWrap(starts[k], starts[k] + lengths[k], bytes, [&](uint64_t) { ++rows; });
            const auto count = uint32_t(std::min<uint64_t>(UINT32_MAX, rows));
            m_rowsOf[line] = count;
            m_blockRows[line / kBlockLines] += count - 1;
            ++m_countFrom;
            stepOver = (++done & 63) == 0 && clock.nsecsElapsed() > kCountStepNs;
        }
    }
    if (m_countFrom >= lines) m_countTimer.stop();
    updateScrollBars();
}

void TextPane::updateScrollBars() {
    m_syncingBars = true;
    QScrollBar* v = verticalScrollBar();
    const uint64_t total = rowCount();
    const auto visible = uint64_t(visibleRows());
    const uint64_t max = total > visible ? total - visible : 0;
    const int vmax = int(std::min<uint64_t>(max, INT_MAX));
    uint64_t top = firstRowOfLine(m_topLine) + m_topSub;
    if (top > max) {
        const Row r = rowAt(max);
        m_topLine = r.line;
        const auto& rows = rowsOfLine(r.line);
        m_topSub = uint64_t(std::upper_bound(rows.begin(), rows.end(), r.start) - rows.begin()) - 1;
        top = max;
    }
    v->setRange(0, vmax);
    v->setPageStep(int(visible));
    v->setSingleStep(1);
    v->setValue(int(std::min<uint64_t>(top, INT_MAX)));
    m_syncingBars = false;
    updateHorizontalRange();
}

void TextPane::updateHorizontalRange() {
    QScrollBar* h = horizontalScrollBar();
    int max = 0;
    if (!m_wrap && m_hBar) {
        if (m_widestStale) findWidest();
        // Room for the caret after the last character.
        const double width = (m_widestChars ? lineWidthEstimate(m_widestLine) : 0) + 2 * m_pad + 2;
        max = int(std::min<double>(INT_MAX, std::max(0.0, std::ceil(width) - viewport()->width())));
    }
    h->setRange(0, max);
    h->setPageStep(std::max(1, viewport()->width()));
    h->setSingleStep(std::max(1, int(m_adv->average() * 3)));
}

void TextPane::applyScrollPolicy() {
    setHorizontalScrollBarPolicy(m_hBar && !m_wrap ? Qt::ScrollBarAlwaysOn
                                                   : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(m_vBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void TextPane::setScrollBarsShown(bool horizontal, bool vertical) {
    m_hBar = horizontal;
    m_vBar = vertical;
    applyScrollPolicy();
    updateScrollBars();
}

void TextPane::setWordWrap(bool wrap) {
    if (wrap == m_wrap) return;
    m_wrap = wrap;
    m_wrapWidth = int(viewport()->width() - 2 * m_pad);
    m_topSub = 0;
    horizontalScrollBar()->setValue(0);
    applyScrollPolicy();
    resetRows();
    updateScrollBars();
    viewport()->update();
}

void TextPane::scrollToLine(uint64_t line) {
    m_topLine = std::min(line, m_buf.lineCount() - 1);
    m_topSub = 0;
    updateScrollBars();
    viewport()->update();
}

void TextPane::scrollContentsBy(int, int) {
    viewport()->update();
}

void TextPane::fontChanged() {
    m_adv = textpane::advancesFor(font());
    dropShapedRows();
    m_rowHeight = std::max(1, int(std::ceil(m_adv->metrics().lineSpacing())));
    for (int b = 0; b < 256; ++b) {
        const char32_t u = encoding() == Encoding::SingleByte ? cp1251::toUnicode(uchar(b))
                           : b < 0x80                         ? char32_t(b)
                                                              : char32_t(0xFFFD);
        const textpane::Glyph& g = m_adv->of(u);
        const bool simple = (encoding() == Encoding::SingleByte || b < 0x80) &&
                            g.kind != textpane::Tab && b != '\r' && b != '\n';
        m_byteAdv[b] = simple ? g.adv : -1.0f;
    }
    m_longLines.clear();
    m_rowCache.clear();
    dropShapedRows();
    if (m_wrap) resetRows();
    updateScrollBars();
    viewport()->update();
}

void TextPane::changeEvent(QEvent* e) {
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange)
        fontChanged();
    else if (e->type() == QEvent::PaletteChange)
        viewport()->update();
}

void TextPane::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    m_border->setGeometry(rect());
    const int width = int(viewport()->width() - 2 * m_pad);
    if (m_wrap && width != m_wrapWidth) {
        m_wrapWidth = width;
        resetRows();
    }
    updateScrollBars();
}

bool TextPane::eventFilter(QObject* watched, QEvent* e) {
    // The scroll area raises its scroll bars when it lays them out: the border stays above.
    if (m_border && (e->type() == QEvent::ZOrderChange || e->type() == QEvent::Show) &&
        (watched == horizontalScrollBar()->parentWidget() ||
         watched == verticalScrollBar()->parentWidget()))
        m_border->raise();
    return QAbstractScrollArea::eventFilter(watched, e);
}

// About ten seconds of blinking at the usual rate.
constexpr int kBlinkToggles = 20;

void TextPane::timerEvent(QTimerEvent* e) {
    if (e->timerId() == m_countTimer.timerId())
        countRowsStep();
    else if (e->timerId() == m_scrollTimer.timerId())
        autoScroll();
    else if (e->timerId() == m_blinkTimer.timerId()) {
        m_caretShown = !m_caretShown;
        viewport()->update(caretRect().adjusted(-1, 0, 1, 0));
        // Some seconds after the last key or click the caret stays lit: an idle window wakes
        // for nothing.
        if (++m_blinks >= kBlinkToggles && m_caretShown) m_blinkTimer.stop();
    } else
        QAbstractScrollArea::timerEvent(e);
}

void TextPane::paintEvent(QPaintEvent* e) {
    QPainter painter(viewport());
    const QPalette& pal = palette();
    const QRect area = viewport()->rect();
    painter.fillRect(e->rect(), pal.color(QPalette::Base));
    const double hx = m_wrap ? 0 : horizontalScrollBar()->value();
    const double left = m_pad - hx;
    const double width = area.width();
    const double ascent = m_adv->metrics().ascent();
    const uint64_t selFrom = selectionStart(), selTo = selectionEnd();
    const uint64_t lines = m_buf.lineCount();
    const QRawFont& raw = m_adv->raw();
    const bool focused = hasFocus();

    uint64_t line = m_topLine, sub = m_topSub;
    int y = 0;
    QVector<quint32> glyphs;
    QVector<QPointF> places;
    std::string bytes;
    double caretX = -1;
    int caretY = -1;
    while (y < area.height() && line < lines) {
        const auto& rows = rowsOfLine(line);
        if (m_wrap && m_rowsOf.size() == lines && m_rowsOf[line] != rows.size()) {
            // Rows on screen are counted at once; the scroll bar follows.
            noteRows(line);
            QMetaObject::invokeMethod(
                this, [this] { updateScrollBars(); }, Qt::QueuedConnection);
        }
        if (sub >= rows.size()) sub = rows.size() - 1;
        const uint64_t rowStart = rows[sub];
        const uint64_t lineEnd = m_buf.lineEnd(line);
        const uint64_t rowEnd = sub + 1 < rows.size() ? rows[sub + 1] : lineEnd;
        const textpane::ShapedRow* shapedRow = this->shapedRow(rowStart, rowEnd);
        uint64_t shownFrom = rowStart, shownTo = rowEnd;
        if (shapedRow) {
            // The row as Qt lays it out, the selection in visual order.
            const QTextLine tl = shapedRow->layout->lineAt(0);
            QVector<QTextLayout::FormatRange> selections;
            if (selFrom < selTo && selFrom <= rowEnd && selTo >= rowStart) {
                const int a = shapedRow->unitOf(std::max(selFrom, rowStart));
                const int z = shapedRow->unitOf(std::min(selTo, rowEnd));
                if (z > a) {
                    QTextLayout::FormatRange range;
                    range.start = a;
                    range.length = z - a;
                    range.format.setBackground(pal.color(QPalette::Highlight));
                    range.format.setForeground(pal.color(QPalette::HighlightedText));
                    selections << range;
                }
                if (selTo > rowEnd && rowEnd == lineEnd && line + 1 < lines)
                    painter.fillRect(
                        QRectF(left + tl.naturalTextWidth(), y, m_adv->space(), m_rowHeight),
                        pal.color(QPalette::Highlight));
            }
            painter.setPen(pal.color(QPalette::Text));
            shapedRow->layout->draw(&painter, QPointF(left, y + ascent - tl.ascent()), selections);
        } else {
            // The visible slice: from the character under the left edge.
            double x = 0;
            uint64_t from = rowStart;
            if (m_wrap)
                x = 0;
            else if (hx > 0)
                from = posInLine(line, hx - m_pad, true, &x);
            const double stopX = hx + width;
            glyphs.clear();
            places.clear();
            bool shaped = false;
            struct Extra {
                double x;
                char32_t u;
                bool control;
                double adv;
            };
            std::vector<Extra> extras;
            uint64_t to = from;
            const double sliceX = x;
            double endX = x;
            core::forEachChar(m_buf, encoding(), from, rowEnd, [&](uint64_t pos, const Ch& ch) {
                if (x > stopX) return false;
                const textpane::Glyph& g = m_adv->of(ch.u);
                const double a = advance(ch.u, x);
                const double baseline = y + ascent;
                switch (g.kind) {
                    case textpane::Plain:
                        glyphs.push_back(g.glyph);
                        places.push_back(QPointF(left + x, baseline));
                        break;
                    case textpane::Shaped:
                        shaped = true;
                        break;
                    case textpane::Control:
                        extras.push_back({x, ch.u, true, a});
                        break;
                    case textpane::Fallback:
                        extras.push_back({x, ch.u, false, a});
                        break;
                    default:
                        break;
                }
                x += a;
                to = pos + ch.len;
                endX = x;
                return true;
            });

            const QRectF rowRect(0, y, width, m_rowHeight);
            auto drawText = [&](const QColor& colour) {
                painter.setPen(colour);
                if (shaped) {
                    // Joined or reordered scripts: the visible slice shaped as one piece.
                    painter.setFont(m_adv->font());
                    painter.drawText(QPointF(left + sliceX, y + ascent), toQString(from, to));
                } else if (!glyphs.isEmpty()) {
                    QGlyphRun run;
                    run.setRawFont(raw);
                    run.setGlyphIndexes(glyphs);
                    run.setPositions(places);
                    painter.drawGlyphRun(QPointF(0, 0), run);
                }
                for (const Extra& ex : extras) {
                    if (ex.control) {
                        const QRectF box(left + ex.x + 1, y + 2, ex.adv - 2, m_rowHeight - 4);
                        painter.fillRect(box, colour);
                        painter.setFont(m_adv->small());
                        painter.setPen(colour == pal.color(QPalette::Text)
                                           ? pal.color(QPalette::Base)
                                           : pal.color(QPalette::Highlight));
                        painter.drawText(box, Qt::AlignCenter, Advances::mnemonic(ex.u));
                        painter.setPen(colour);
                    } else if (!shaped) {
                        painter.setFont(m_adv->font());
                        painter.drawText(QPointF(left + ex.x, y + ascent),
                                         QString::fromUcs4(&ex.u, 1));
                    }
                }
            };

            // The selection on this row, and the break after it when selected.
            double s0 = -1, s1 = -1;
            if (selFrom < selTo && selFrom <= rowEnd && selTo >= rowStart) {
                const uint64_t a = std::max(selFrom, rowStart), z = std::min(selTo, rowEnd);
                s0 = m_wrap ? xFrom(rowStart, a, 0) : xAt(line, a);
                s1 = m_wrap ? xFrom(rowStart, z, 0) : xAt(line, z);
                if (selTo > rowEnd && rowEnd == lineEnd && line + 1 < lines) s1 += m_adv->space();
                if (s1 <= s0) s0 = s1 = -1;
            }
            if (s0 >= 0) {
                const QRectF sel(left + s0, y, s1 - s0, m_rowHeight);
                painter.fillRect(sel, pal.color(QPalette::Highlight));
                painter.save();
                painter.setClipRegion(QRegion(rowRect.toAlignedRect()) -
                                      QRegion(sel.toAlignedRect()));
                drawText(pal.color(QPalette::Text));
                painter.restore();
                painter.save();
                painter.setClipRect(sel);
                drawText(pal.color(QPalette::HighlightedText));
                painter.restore();
            } else {
                drawText(pal.color(QPalette::Text));
            }
            (void)endX;
            shownFrom = from;
            shownTo = to;
        }
        if (m_showSpaces)
            textpane::drawSpaceMarks(painter, m_buf, shownFrom, shownTo,
                                     QRectF(0, y, width, m_rowHeight),
                                     pal.color(QPalette::PlaceholderText), [&](uint64_t pos) {
                                         return left + xOnRow(Row{line, rowStart, rowEnd}, pos);
                                     });

        // The caret stands on the row that starts with it, or at the end of the last row.
        if (caret() >= rowStart && (caret() < rowEnd || (caret() == rowEnd && rowEnd == lineEnd))) {
            caretX = left + xOnRow(Row{line, rowStart, rowEnd}, caret());
            caretY = y;
        }
        y += m_rowHeight;
        if (++sub >= rows.size()) {
            sub = 0;
            ++line;
        }
    }
    if (caretY >= 0) {
        if (!m_preedit.isEmpty()) {
            // Text being composed, at the caret, underlined.
            painter.setFont(m_adv->font());
            const double w = m_adv->metrics().horizontalAdvance(m_preedit);
            painter.fillRect(QRectF(caretX, caretY, w, m_rowHeight), pal.color(QPalette::Base));
            painter.setPen(pal.color(QPalette::Text));
            painter.drawText(QPointF(caretX, caretY + ascent), m_preedit);
            painter.drawLine(QPointF(caretX, caretY + m_rowHeight - 1),
                             QPointF(caretX + w, caretY + m_rowHeight - 1));
            caretX += w;
        }
        if (focused && m_caretShown)
            painter.fillRect(QRectF(caretX, caretY, 1, m_rowHeight), pal.color(QPalette::Text));
    }
}

void TextPane::rebuildByteTable() {
    for (int b = 0; b < 256; ++b) {
        const char32_t u = encoding() == Encoding::SingleByte ? cp1251::toUnicode(uchar(b))
                           : b < 0x80                         ? char32_t(b)
                                                              : char32_t(0xFFFD);
        const textpane::Glyph& g = m_adv->of(u);
        const bool simple = (encoding() == Encoding::SingleByte || b < 0x80) &&
                            g.kind != textpane::Tab && b != '\r' && b != '\n';
        m_byteAdv[b] = simple ? g.adv : -1.0f;
    }
}

// --- Text ---

void TextPane::setEncoding(Encoding encoding) {
    if (encoding == this->encoding()) return;
    const uint64_t oldAnchor = anchor(), oldCaret = caret();
    // The same bytes read anew: what was measured or counted on them goes, as do undo steps.
    m_doc.setEncoding(encoding);
    m_doc.breakRun();
    selectionChanged(oldAnchor, oldCaret);
    updateScrollBars();
    viewport()->update();
}

void TextPane::setText(std::string_view bytes) {
    core::TextBuffer text;
    try {
        text.reserve(bytes.size());
        text.append(bytes);
    } catch (const std::bad_alloc&) {
        outOfMemory();
    }
    swapText(text);
}

void TextPane::appendText(std::string_view bytes) {
    const uint64_t end = m_buf.size();
    replace(end, end, bytes, Origin::Command, caret());
}

void TextPane::swapText(core::TextBuffer& text) {
    const QString old =
        screenReaderListens() ? toQString(0, std::min(m_buf.size(), kEventTextBytes)) : QString();
    m_doc.swapText(text);
    newText();
    if (screenReaderListens())
        sendTextUpdate(0, old, toQString(0, std::min(m_buf.size(), kEventTextBytes)));
}

void TextPane::newText() {
    m_desiredX = -1;
    m_topLine = m_topSub = 0;
    horizontalScrollBar()->setValue(0);
    updateScrollBars();
    viewport()->update();
}

template <class F>
void TextPane::keepingView(F convert) {
    const uint64_t topLine = m_topLine, topSub = m_topSub;
    const int hx = horizontalScrollBar()->value();
    convert();
    m_topLine = topLine;
    m_topSub = topSub;
    updateScrollBars();
    horizontalScrollBar()->setValue(hx);
    viewport()->update();
}

void TextPane::convertToUtf8() {
    keepingView([this] { m_doc.convertToUtf8(); });
}

QString TextPane::toQString(uint64_t from, uint64_t to) const {
    std::u32string out;
    out.reserve(to - from);
    core::forEachChar(m_buf, encoding(), from, to, [&](uint64_t, const Ch& ch) {
        out.push_back(ch.u);
        return true;
    });
    return QString::fromStdU32String(out);
}

// A Windows-1251 pane given characters its code page lacks becomes a UTF-8 pane, its text
// converted without loss, so they go in as they are; undoing the edit undoes the conversion.
void TextPane::admitForeign() {
    keepingView([this] { m_doc.convertForForeign(); });
}

std::string TextPane::encodeForPane(const QString& text) {
    const std::u32string chars = text.toStdU32String();
    if (encoding() == Encoding::SingleByte &&
        std::any_of(chars.begin(), chars.end(),
                    [](char32_t u) { return cp1251::fromUnicode(u) < 0; }))
        admitForeign();
    const bool singleByte = encoding() == Encoding::SingleByte;
    std::string out;
    out.reserve(chars.size() + 8);
    for (size_t i = 0; i < chars.size(); ++i) {
        const char32_t u = chars[i];
        // Every break, whatever its form, is CR LF.
        if (u == '\r' || u == '\n') {
            if (u == '\r' && i + 1 < chars.size() && chars[i + 1] == '\n') ++i;
            out += "\r\n";
        } else if (singleByte) {
            const int byte = cp1251::fromUnicode(u);
            out += char(byte < 0 ? '?' : byte);
        } else {
            core::utf8::append(out, u);
        }
    }
    return out;
}

void TextPane::adjustLongLines(uint64_t pos, uint64_t removed, std::string_view added,
                               bool widthKnown, double widthDelta, int64_t charDelta) {
    const int64_t delta = int64_t(added.size()) - int64_t(removed);
    const bool breaks = added.find_first_of("\r\n") != std::string_view::npos;
    for (size_t i = 0; i < m_longLines.size();) {
        LongLine& l = *m_longLines[i];
        if (pos + removed < l.start) {
            // Before the line: it only moves.
            l.start += uint64_t(delta);
            l.end += uint64_t(delta);
            for (auto& m : l.marks) m.first += uint64_t(delta);
        } else if (pos > l.end) {
            // After it: nothing changes.
        } else if (!breaks && pos >= l.start && pos + removed <= l.end) {
            // Inside: marks before the edit stand; those after move by its width.
            l.end += uint64_t(delta);
            if (l.chars >= 0) l.chars = widthKnown ? l.chars + charDelta : -1;
            const bool shift = widthKnown && !l.tabs && added.find('\t') == std::string_view::npos;
            std::vector<std::pair<uint64_t, double>> marks;
            for (const auto& m : l.marks) {
                if (m.first <= pos)
                    marks.push_back(m);
                else if (m.first >= pos + removed && shift)
                    marks.emplace_back(m.first + uint64_t(delta), m.second + widthDelta);
            }
            l.complete = shift && l.complete;
            l.marks.swap(marks);
        } else {
            m_longLines.erase(m_longLines.begin() + ptrdiff_t(i));
            continue;
        }
        ++i;
    }
}

void TextPane::replace(uint64_t from, uint64_t to, std::string_view bytes, Origin origin,
                       uint64_t caretAfter) {
    const uint64_t oldAnchor = anchor(), oldCaret = caret();
    // The document tells every cache of the change; the caret and anchor move with it.
    m_doc.replace({from}, {to}, bytes,
                  origin == Origin::Typing ? core::EditOrigin::Typing
                  : origin == Origin::User ? core::EditOrigin::User
                                           : core::EditOrigin::Command);
    if (origin == Origin::Command) {
        selectionChanged(oldAnchor, oldCaret);
    } else {
        m_doc.setPlace(core::TextDocument::kAnchor, {caretAfter});
        m_doc.setPlace(core::TextDocument::kCaret, {caretAfter});
        selectionChanged(oldAnchor, oldCaret);
        m_desiredX = -1;
        ensureCaretVisible();
        emit textEdited();
    }
    updateScrollBars();
    viewport()->update();
}

void TextPane::sendTextUpdate(uint64_t offset, const QString& removed, const QString& added) {
    if (!screenReaderListens()) return;
    QString r = removed, a = added;
    r.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    a.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    const int at = int(std::min<uint64_t>(offset, INT_MAX));
    if (r.isEmpty() && a.isEmpty()) return;
    if (r.isEmpty()) {
        QAccessibleTextInsertEvent ev(this, at, a);
        notify(ev);
    } else if (a.isEmpty()) {
        QAccessibleTextRemoveEvent ev(this, at, r);
        notify(ev);
    } else {
        QAccessibleTextUpdateEvent ev(this, at, r, a);
        notify(ev);
    }
}

void TextPane::afterHistory(uint64_t oldAnchor, uint64_t oldCaret, bool changed) {
    if (!changed) return;
    selectionChanged(oldAnchor, oldCaret);
    m_desiredX = -1;
    updateScrollBars();
    ensureCaretVisible();
    emit textEdited();
}

void TextPane::undo() {
    const uint64_t oldAnchor = anchor(), oldCaret = caret();
    afterHistory(oldAnchor, oldCaret, m_doc.undo().has_value());
}

void TextPane::redo() {
    const uint64_t oldAnchor = anchor(), oldCaret = caret();
    afterHistory(oldAnchor, oldCaret, m_doc.redo().has_value());
}

void TextPane::typeText(const QString& text) {
    const std::string bytes = encodeForPane(text);
    if (bytes.empty() && !hasSelection()) return;
    const uint64_t from = selectionStart();
    replace(from, selectionEnd(), bytes, Origin::Typing, from + bytes.size());
}

void TextPane::replaceRange(uint64_t from, uint64_t to, std::string_view bytes) {
    replace(from, to, bytes, Origin::User, from + bytes.size());
}

void TextPane::setShowSpaces(bool show) {
    m_showSpaces = show;
    viewport()->update();
}

void TextPane::deleteWith(uint64_t from, uint64_t to) {
    if (to <= from) return;
    replace(from, to, {}, Origin::User, from);
}

void TextPane::deleteSelection() {
    deleteWith(selectionStart(), selectionEnd());
}

void TextPane::selectAll() {
    setSelection(0, m_buf.size());
    offerPrimarySelection();
}

void TextPane::copy() const {
    // Other programs take LF breaks; CR LF is the pane's own form.
    if (hasSelection())
        QApplication::clipboard()->setText(
            selectedText().replace(QLatin1String("\r\n"), QLatin1String("\n")));
}

void TextPane::cut() {
    copy();
    deleteSelection();
}

void TextPane::paste() {
    const QString text = QApplication::clipboard()->text();
    const std::string bytes = encodeForPane(text);
    const uint64_t from = selectionStart();
    if (bytes.empty() && !hasSelection()) return;
    replace(from, selectionEnd(), bytes, Origin::User, from + bytes.size());
}

QString TextPane::selectedText() const {
    return toQString(selectionStart(), selectionEnd());
}

// --- Caret and selection ---

void TextPane::placeSelection(uint64_t anchor, uint64_t caret) {
    const uint64_t oldAnchor = this->anchor(), oldCaret = this->caret();
    // Snapped onto characters: never inside one, nor between CR and LF.
    m_doc.setPlace(core::TextDocument::kAnchor, {anchor});
    m_doc.setPlace(core::TextDocument::kCaret, {caret});
    selectionChanged(oldAnchor, oldCaret);
}

void TextPane::setSelection(uint64_t anchor, uint64_t caret) {
    placeSelection(anchor, caret);
    m_doc.breakRun();
}

void TextPane::selectionChanged(uint64_t oldAnchor, uint64_t oldCaret) {
    if (oldAnchor == anchor() && oldCaret == caret()) return;
    restartBlink();
    viewport()->update();
    if (!screenReaderListens()) return;
    if (oldCaret != caret()) {
        QAccessibleTextCursorEvent ev(this, accessibleOffset(caret()));
        notify(ev);
    }
    // A selection was made, changed or dropped; a caret move alone is no selection change.
    if ((oldAnchor != oldCaret || hasSelection()) &&
        std::minmax(oldAnchor, oldCaret) != std::minmax(anchor(), caret())) {
        QAccessibleTextSelectionEvent ev(this, accessibleOffset(selectionStart()),
                                         accessibleOffset(selectionEnd()));
        ev.setCursorPosition(accessibleOffset(caret()));
        notify(ev);
    }
}

void TextPane::moveCaret(uint64_t pos, bool extend) {
    setSelection(extend ? anchor() : pos, pos);
    m_desiredX = -1;
    ensureCaretVisible();
    if (extend) offerPrimarySelection();
}

void TextPane::restartBlink() {
    // The caret shows at once where it lands, and blinks only while the pane has the focus.
    m_caretShown = true;
    m_blinks = 0;
    const int flash = QApplication::cursorFlashTime();
    if (hasFocus() && flash > 0)
        m_blinkTimer.start(flash / 2, this);
    else
        m_blinkTimer.stop();
}

namespace {

// The selection's text, made when a program asks for it: a selection of a whole big list
// costs nothing until it is pasted.
class PrimarySelection : public QMimeData {
public:
    explicit PrimarySelection(TextPane* pane) : m_pane(pane) {}
    QStringList formats() const override { return {QStringLiteral("text/plain")}; }
    bool hasFormat(const QString& type) const override { return type == "text/plain"; }

protected:
    QVariant retrieveData(const QString& type, QMetaType) const override {
        if (type != QLatin1String("text/plain") || !m_pane) return {};
        return m_pane->selectedText().replace(QLatin1String("\r\n"), QLatin1String("\n"));
    }

private:
    QPointer<TextPane> m_pane;
};

}  // namespace

void TextPane::offerPrimarySelection() {
    QClipboard* clipboard = QApplication::clipboard();
    if (!hasSelection() || !clipboard->supportsSelection()) return;
    clipboard->setMimeData(new PrimarySelection(this), QClipboard::Selection);
}

void TextPane::setTopRow(uint64_t row) {
    const Row r = rowAt(row);
    m_topLine = r.line;
    const auto& rows = rowsOfLine(r.line);
    m_topSub = uint64_t(std::upper_bound(rows.begin(), rows.end(), r.start) - rows.begin()) - 1;
    updateScrollBars();
    viewport()->update();
}

void TextPane::ensureCaretVisible() {
    const uint64_t line = m_buf.lineOf(caret());
    noteRows(line);
    const uint64_t row = rowOfPos(caret());
    const uint64_t top = topRow();
    const auto visible = uint64_t(visibleRows());
    if (row < top)
        setTopRow(row);
    else if (row >= top + visible)
        setTopRow(row - visible + 1);
    if (!m_wrap && m_hBar) {
        QScrollBar* h = horizontalScrollBar();
        const double x = xOnRow(rowOf(caret()), caret()) + m_pad;
        const int w = viewport()->width();
        int hx = h->value();
        if (x < hx + m_pad)
            hx = int(std::max(0.0, x - w / 3.0));
        else if (x + 2 > hx + w)
            hx = int(std::min<double>(INT_MAX, x - w + w / 3.0));
        // The range is measured on an average: a caret past it widens it.
        if (hx > h->maximum()) h->setMaximum(hx);
        h->setValue(hx);
    }
    viewport()->update();
}

// Rows longer than this are not laid out as a whole: their slices on screen are drawn as now.
constexpr uint64_t kShapedRowBytes = 16 * 1024;
constexpr size_t kShapedRowsKept = 256;

const textpane::ShapedRow* TextPane::shapedRow(uint64_t start, uint64_t end) const {
    if (encoding() == Encoding::SingleByte || end - start > kShapedRowBytes || end <= start)
        return nullptr;
    for (const auto& r : m_shapedRows)
        if (r->start == start && r->end == end) return r->shaped ? r.get() : nullptr;
    auto row = std::make_shared<textpane::ShapedRow>();
    row->start = start;
    row->end = end;
    core::forEachChar(m_buf, encoding(), start, end, [&](uint64_t, const Ch& ch) {
        row->shaped = ch.u >= 0x80 && m_adv->of(ch.u).kind == textpane::Shaped;
        return !row->shaped;
    });
    if (row->shaped) {
        QString s;
        core::forEachChar(m_buf, encoding(), start, end, [&](uint64_t pos, const Ch& ch) {
            const qsizetype units = QChar::requiresSurrogates(ch.u) ? 2 : 1;
            for (qsizetype i = 0; i < units; ++i) row->posOf.push_back(pos);
            s += QString::fromUcs4(&ch.u, 1);
            return true;
        });
        row->posOf.push_back(end);
        row->layout = std::make_unique<QTextLayout>(s, m_adv->font());
        QTextOption option;
        // Tab stops as the plain rows measure them; rows run from the left as the pane's do.
        option.setTabStopDistance(m_adv->tabWidth());
        option.setWrapMode(QTextOption::NoWrap);
        option.setTextDirection(Qt::LeftToRight);
        row->layout->setTextOption(option);
        row->layout->setCacheEnabled(true);
        row->layout->beginLayout();
        QTextLine line = row->layout->createLine();
        if (line.isValid()) line.setPosition(QPointF(0, 0));
        row->layout->endLayout();
    }
    m_shapedRows.push_front(row);
    if (m_shapedRows.size() > kShapedRowsKept) m_shapedRows.pop_back();
    return row->shaped ? row.get() : nullptr;
}

void TextPane::dropShapedRows() const {
    m_shapedRows.clear();
}

TextPane::Row TextPane::rowOf(uint64_t pos) const {
    if (!m_wrap) {
        const uint64_t line = m_buf.lineOf(pos);
        return {line, m_buf.lineStart(line), m_buf.lineEnd(line)};
    }
    return rowAt(rowOfPos(pos));
}

double TextPane::xOnRow(const Row& row, uint64_t pos) const {
    if (const textpane::ShapedRow* sr = shapedRow(row.start, row.end)) {
        const QTextLine line = sr->layout->lineAt(0);
        return line.cursorToX(sr->unitOf(std::min(pos, row.end)));
    }
    return m_wrap ? xFrom(row.start, pos, 0) : xAt(row.line, pos);
}

uint64_t TextPane::posInRow(const Row& row, double x) const {
    if (const textpane::ShapedRow* sr = shapedRow(row.start, row.end)) {
        const QTextLine line = sr->layout->lineAt(0);
        uint64_t pos = sr->posOfUnit(line.xToCursor(x, QTextLine::CursorBetweenCharacters));
        if (m_wrap && pos >= row.end && row.end < m_buf.lineEnd(row.line)) pos = prevPos(row.end);
        return clusterStart(pos);
    }
    if (!m_wrap) return clusterStart(posInLine(row.line, x, false, nullptr));
    uint64_t pos = posAtX(row.start, row.end, 0, x, false, nullptr);
    // The end of a row that is not its line's last is the next row's start.
    if (pos >= row.end && row.end < m_buf.lineEnd(row.line)) pos = prevPos(row.end);
    return clusterStart(pos);
}

void TextPane::lineMove(int direction, bool extend) {
    const uint64_t row = rowOfPos(caret());
    if (m_desiredX < 0) {
        const Row r = rowAt(row);
        m_desiredX = xOnRow(r, caret());
    }
    const double desired = m_desiredX;
    const uint64_t rows = rowCount();
    uint64_t target = row;
    if (direction < 0)
        target = row >= uint64_t(-direction) ? row + direction : 0;
    else
        target = std::min(rows - 1, row + uint64_t(direction));
    // Selecting past the first or last row reaches the text's start or end, as in Qt's
    // controls; moving there stays put.
    if (target == row && !extend) return;
    const uint64_t pos = target != row   ? posInRow(rowAt(target), desired)
                         : direction < 0 ? 0
                                         : m_buf.size();
    setSelection(extend ? anchor() : pos, pos);
    ensureCaretVisible();
    m_desiredX = target != row ? desired : -1;
}

void TextPane::pageMove(int direction, bool extend) {
    const int page = std::max(1, visibleRows() - 1);
    const uint64_t top = topRow();
    const uint64_t rows = rowCount();
    const uint64_t visible = uint64_t(visibleRows());
    const uint64_t maxTop = rows > visible ? rows - visible : 0;
    uint64_t newTop = direction < 0 ? (top >= uint64_t(page) ? top - page : 0)
                                    : std::min(maxTop, top + uint64_t(page));
    setTopRow(newTop);
    lineMove(direction * page, extend);
}

// --- Geometry ---

uint64_t TextPane::positionAt(QPointF point) const {
    const int64_t offset = int64_t(std::floor(point.y() / m_rowHeight));
    const int64_t row = std::max<int64_t>(0, int64_t(topRow()) + offset);
    const uint64_t rows = rowCount();
    const Row r = rowAt(std::min<uint64_t>(uint64_t(row), rows - 1));
    const double hx = m_wrap ? 0 : horizontalScrollBar()->value();
    if (int64_t(topRow()) + offset >= int64_t(rows)) return m_buf.lineEnd(r.line);
    return posInRow(r, point.x() - m_pad + hx);
}

QRectF TextPane::characterRect(uint64_t pos) const {
    const uint64_t line = m_buf.lineOf(pos);
    const uint64_t row = rowOfPos(pos);
    const double y = (double(row) - double(topRow())) * m_rowHeight;
    const Row r = rowAt(row);
    const double hx = m_wrap ? 0 : horizontalScrollBar()->value();
    const double x = m_pad - hx + xOnRow(r, pos);
    double w = m_adv->space();
    if (pos < m_buf.lineEnd(line)) w = advance(charAt(pos), x);
    return QRectF(x, y, std::max(1.0, w), m_rowHeight);
}

QRect TextPane::caretRect() const {
    const QRectF r = characterRect(caret());
    return QRect(int(r.x()), int(r.y()), 1, m_rowHeight);
}

// --- Keys ---

bool TextPane::focusNextPrevChild(bool next) {
    // Tab moves the focus, as in any plain text area, instead of inserting a tab.
    return QWidget::focusNextPrevChild(next);
}

bool TextPane::event(QEvent* e) {
    if (e->type() == QEvent::ShortcutOverride) {
        // The editing keys are the pane's while it has the focus.
        auto* k = static_cast<QKeyEvent*>(e);
        const auto mods = k->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier |
                                            Qt::AltModifier | Qt::MetaModifier);
        const int key = k->key();
        const bool ctrl =
            mods == Qt::ControlModifier || mods == (Qt::ControlModifier | Qt::ShiftModifier);
        if ((ctrl &&
             (key == Qt::Key_A || key == Qt::Key_C || key == Qt::Key_V || key == Qt::Key_X ||
              key == Qt::Key_Z || key == Qt::Key_Y || key == Qt::Key_Insert ||
              key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Home ||
              key == Qt::Key_End || key == Qt::Key_Backspace || key == Qt::Key_Delete)) ||
            ((mods == Qt::NoModifier || mods == Qt::ShiftModifier) &&
             (key == Qt::Key_Delete || key == Qt::Key_Insert || key == Qt::Key_Home ||
              key == Qt::Key_End || key == Qt::Key_Backspace))) {
            e->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(e);
}

void TextPane::keyPressEvent(QKeyEvent* e) {
    const auto mods = e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier |
                                        Qt::MetaModifier);
    const bool shift = mods & Qt::ShiftModifier;
    const bool ctrl = mods & Qt::ControlModifier;
    const bool plainOrShift = !(mods & (Qt::AltModifier | Qt::MetaModifier));
    bool done = plainOrShift;
    guarded([&] {
        if (!plainOrShift) return;
        const uint64_t line = m_buf.lineOf(caret());
        switch (e->key()) {
            case Qt::Key_Left:
                if (ctrl)
                    moveCaret(wordLeft(caret()), shift);
                else if (!shift && hasSelection())
                    moveCaret(selectionStart(), false);
                else
                    moveCaret(prevCluster(caret()), shift);
                return;
            case Qt::Key_Right:
                if (ctrl)
                    moveCaret(wordRight(caret()), shift);
                else if (!shift && hasSelection())
                    moveCaret(selectionEnd(), false);
                else
                    moveCaret(nextCluster(caret()), shift);
                return;
            case Qt::Key_Up:
            case Qt::Key_Down:
                if (!ctrl) lineMove(e->key() == Qt::Key_Up ? -1 : 1, shift);
                return;
            case Qt::Key_PageUp:
            case Qt::Key_PageDown:
                if (!ctrl) pageMove(e->key() == Qt::Key_PageUp ? -1 : 1, shift);
                return;
            case Qt::Key_Home:
            case Qt::Key_End: {
                const bool home = e->key() == Qt::Key_Home;
                if (ctrl) {
                    moveCaret(home ? 0 : m_buf.size(), shift);
                } else if (m_wrap) {
                    // A wrapped line's display row: its end is before the next row's start.
                    const Row r = rowAt(rowOfPos(caret()));
                    moveCaret(home                          ? r.start
                              : r.end < m_buf.lineEnd(line) ? prevPos(r.end)
                                                            : r.end,
                              shift);
                } else {
                    moveCaret(home ? m_buf.lineStart(line) : m_buf.lineEnd(line), shift);
                }
                return;
            }
            case Qt::Key_Backspace:
                if (hasSelection() && !(ctrl && shift))
                    deleteSelection();
                else if (ctrl && !shift)
                    deleteWith(wordLeft(caret()), caret());
                else if (!ctrl)
                    replace(prevPos(caret()), caret(), {}, Origin::Typing, prevPos(caret()));
                return;
            case Qt::Key_Delete:
                if (shift && !ctrl)
                    cut();
                else if (hasSelection() && !shift)
                    deleteSelection();
                else if (ctrl && !shift)
                    deleteWith(caret(), wordRight(caret()));
                else if (!ctrl && caret() < m_buf.size())
                    replace(caret(), nextCluster(caret()), {}, Origin::Typing, caret());
                return;
            case Qt::Key_Insert:
                if (ctrl && !shift)
                    copy();
                else if (shift && !ctrl)
                    paste();
                return;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                if (!ctrl) {
                    const uint64_t from = selectionStart();
                    replace(from, selectionEnd(), "\r\n", Origin::User, from + 2);
                }
                return;
            case Qt::Key_Escape:
                return;
            default:
                break;
        }
        if (ctrl) {
            switch (e->key()) {
                case Qt::Key_A:
                    if (!shift) selectAll();
                    return;
                case Qt::Key_Z:
                    shift ? redo() : undo();
                    return;
                case Qt::Key_Y:
                    if (!shift) redo();
                    return;
                case Qt::Key_X:
                    if (!shift) cut();
                    return;
                case Qt::Key_C:
                    if (!shift) copy();
                    return;
                case Qt::Key_V:
                    if (!shift) paste();
                    return;
                default:
                    break;
            }
        }
        done = false;
    });
    if (done) return;
    // What a key may type: nothing while Ctrl, Alt or Meta is held, since those chords belong
    // to the menu or to nothing; AltGr characters are the layout's own and do type.
    const QString text = e->text();
    const bool chord =
        (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) &&
        !(e->modifiers() & Qt::GroupSwitchModifier);
    const bool printable = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() != 0x7F;
    });
    if (chord || !printable) {
        e->ignore();
        return;
    }
    guarded([&] { typeText(text); });
}

// --- Mouse ---

void TextPane::mousePressEvent(QMouseEvent* e) {
    m_clickPending = e->button() == Qt::LeftButton;
    const uint64_t pos = positionAt(e->position());
    if (e->button() == Qt::MiddleButton) {
        // X's middle click puts the primary selection in at the place clicked.
        QClipboard* clipboard = QApplication::clipboard();
        if (!clipboard->supportsSelection()) return;
        const QString text = clipboard->text(QClipboard::Selection);
        if (text.isEmpty()) return;
        setCaret(pos);
        const std::string bytes = encodeForPane(text);
        const uint64_t at = std::min(caret(), m_buf.size());
        replace(at, at, bytes, Origin::User, at + bytes.size());
        return;
    }
    if (e->button() != Qt::LeftButton) return;
    const QPoint at = e->position().toPoint();
    if (m_doubleClicked.isValid() &&
        m_doubleClicked.elapsed() < QApplication::doubleClickInterval() &&
        (at - m_doubleAt).manhattanLength() < QApplication::startDragDistance()) {
        // A third click takes the line and its break.
        m_doubleClicked.invalidate();
        m_clickPending = false;
        const uint64_t line = m_buf.lineOf(pos);
        setSelection(m_buf.lineStart(line),
                     line + 1 < m_buf.lineCount() ? m_buf.lineStart(line + 1) : m_buf.size());
        offerPrimarySelection();
        return;
    }
    setSelection((e->modifiers() & Qt::ShiftModifier) ? anchor() : pos, pos);
    m_desiredX = -1;
    m_dragging = true;
    m_wordDrag = false;
    m_lastMouse = at;
}

void TextPane::mouseMoveEvent(QMouseEvent* e) {
    if (!m_dragging || !(e->buttons() & Qt::LeftButton)) return;
    m_lastMouse = e->position().toPoint();
    dragTo(positionAt(e->position()));
    // Past the edge the text scrolls on while the button is held.
    if (viewport()->rect().contains(m_lastMouse))
        m_scrollTimer.stop();
    else if (!m_scrollTimer.isActive())
        m_scrollTimer.start(40, this);
}

void TextPane::dragTo(uint64_t pos) {
    if (!m_wordDrag) {
        setSelection(anchor(), pos);
        return;
    }
    // After a double click the selection grows by whole words.
    const auto [from, to] = wordAt(pos);
    if (pos < m_wordFrom)
        setSelection(m_wordTo, from);
    else
        setSelection(m_wordFrom, std::max(to, m_wordTo));
}

void TextPane::autoScroll() {
    if (!m_dragging) {
        m_scrollTimer.stop();
        return;
    }
    const QRect area = viewport()->rect();
    // The farther the mouse is outside, the faster the text goes by.
    auto steps = [&](int outside, int unit) {
        return 1 + std::min(outside / std::max(1, unit), 40);
    };
    if (m_lastMouse.y() < area.top()) {
        const auto n = uint64_t(steps(area.top() - m_lastMouse.y(), m_rowHeight));
        setTopRow(topRow() > n ? topRow() - n : 0);
    } else if (m_lastMouse.y() > area.bottom()) {
        setTopRow(topRow() + uint64_t(steps(m_lastMouse.y() - area.bottom(), m_rowHeight)));
    }
    QScrollBar* h = horizontalScrollBar();
    const int unit = std::max(1, int(m_adv->space()));
    if (!m_wrap && m_lastMouse.x() < area.left())
        h->setValue(h->value() - h->singleStep() * steps(area.left() - m_lastMouse.x(), 2 * unit));
    else if (!m_wrap && m_lastMouse.x() > area.right())
        h->setValue(h->value() + h->singleStep() * steps(m_lastMouse.x() - area.right(), 2 * unit));
    const QPoint inside(std::clamp(m_lastMouse.x(), area.left(), area.right()),
                        std::clamp(m_lastMouse.y(), area.top(), area.bottom()));
    dragTo(positionAt(inside));
}

void TextPane::mouseReleaseEvent(QMouseEvent* e) {
    if (m_dragging) offerPrimarySelection();
    m_dragging = false;
    m_wordDrag = false;
    m_scrollTimer.stop();
    const bool click = m_clickPending && e->button() == Qt::LeftButton &&
                       viewport()->rect().contains(e->position().toPoint());
    m_clickPending = false;
    if (click) emit clicked();
}

void TextPane::mouseDoubleClickEvent(QMouseEvent* e) {
    // The second press of a double click makes no second click.
    m_clickPending = false;
    if (e->button() != Qt::LeftButton) return;
    const auto [from, to] = wordAt(positionAt(e->position()));
    m_doubleClicked.start();
    m_doubleAt = e->position().toPoint();
    if (from == to) return;
    setSelection(from, to);
    m_wordFrom = from;
    m_wordTo = to;
    m_wordDrag = true;
    m_dragging = true;
    m_lastMouse = m_doubleAt;
}

void TextPane::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    restartBlink();
    viewport()->update();
}

void TextPane::focusOutEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusOutEvent(e);
    m_blinkTimer.stop();
    viewport()->update();
}
// --- Menu, drops, input methods ---

void TextPane::contextMenuEvent(QContextMenuEvent* e) {
    QMenu menu(this);
    // The texts of Qt's own text controls, so Qt's translation for the desktop's language
    // covers them.
    auto add = [&](const char* text, bool enabled, auto action) {
        QAction* a = menu.addAction(QCoreApplication::translate("QWidgetTextControl", text));
        a->setEnabled(enabled);
        connect(a, &QAction::triggered, this, [this, action] { guarded(action); });
    };
    const bool clip = !QApplication::clipboard()->text().isEmpty();
    add("&Undo", canUndo(), [this] { undo(); });
    add("&Redo", canRedo(), [this] { redo(); });
    menu.addSeparator();
    add("Cu&t", hasSelection(), [this] { cut(); });
    add("&Copy", hasSelection(), [this] { copy(); });
    add("&Paste", clip, [this] { paste(); });
    add("Delete", hasSelection(), [this] { deleteSelection(); });
    menu.addSeparator();
    add("Select All", !m_buf.empty(), [this] { selectAll(); });
    menu.exec(e->globalPos());
}

void TextPane::dragEnterEvent(QDragEnterEvent* e) {
    // A dragged file is for the window to open, not a name to insert: declined here, the
    // drag goes on to the window.
    if (!draggedFileName(e->mimeData()).isEmpty() || !e->mimeData()->hasText()) {
        e->ignore();
        return;
    }
    e->acceptProposedAction();
}

void TextPane::dragMoveEvent(QDragMoveEvent* e) {
    if (!draggedFileName(e->mimeData()).isEmpty() || !e->mimeData()->hasText()) {
        e->ignore();
        return;
    }
    setCaret(positionAt(e->position()));
    e->acceptProposedAction();
}

void TextPane::dropEvent(QDropEvent* e) {
    if (!draggedFileName(e->mimeData()).isEmpty() || !e->mimeData()->hasText()) {
        e->ignore();
        return;
    }
    const QString text = e->mimeData()->text();
    guarded([&] {
        // The place after the rule for foreign characters, which may convert the pane.
        const std::string bytes = encodeForPane(text);
        const uint64_t pos = std::min(positionAt(e->position()), m_buf.size());
        setCaret(pos);
        replace(caret(), caret(), bytes, Origin::User, caret() + bytes.size());
        setSelection(caret() - bytes.size(), caret());
    });
    e->acceptProposedAction();
}

void TextPane::inputMethodEvent(QInputMethodEvent* e) {
    guarded([&] {
        if (e->replacementLength() > 0 || e->replacementStart() != 0) {
            // Characters around the caret that the input method replaces.
            uint64_t from = caret();
            for (int i = e->replacementStart(); i < 0 && from > 0; ++i) from = prevPos(from);
            uint64_t to = from;
            for (int i = 0; i < e->replacementLength(); ++i) to = nextPos(to);
            if (to > from) setSelection(from, to);
        }
        if (!e->commitString().isEmpty() || (hasSelection() && e->replacementLength() > 0))
            typeText(e->commitString());
    });
    m_preedit = e->preeditString();
    viewport()->update();
    e->accept();
}

QVariant TextPane::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
        case Qt::ImEnabled:
            return true;
        case Qt::ImHints:
            return int(Qt::ImhMultiLine);
        case Qt::ImFont:
            return font();
        case Qt::ImCursorRectangle:
        case Qt::ImAnchorRectangle: {
            QRect r = caretRect();
            r.translate(viewport()->pos());
            return r;
        }
        default:
            break;
    }
    // Surrounding text: the caret's line, at most a few hundred characters either side.
    const uint64_t line = m_buf.lineOf(caret());
    uint64_t from = caret(), to = caret();
    const uint64_t start = m_buf.lineStart(line), end = m_buf.lineEnd(line);
    for (int i = 0; i < 256 && from > start; ++i) from = prevPos(from);
    for (int i = 0; i < 256 && to < end; ++i) to = nextPos(to);
    auto offsetIn = [&](uint64_t pos) {
        pos = std::clamp(pos, from, to);
        return int(toQString(from, pos).size());
    };
    switch (query) {
        case Qt::ImSurroundingText:
            return toQString(from, to);
        case Qt::ImCursorPosition:
            return offsetIn(caret());
        case Qt::ImAnchorPosition:
            return offsetIn(anchor());
        case Qt::ImCurrentSelection:
            return selectedText();
        case Qt::ImTextBeforeCursor:
            return toQString(from, caret());
        case Qt::ImTextAfterCursor:
            return toQString(caret(), to);
        default:
            return QAbstractScrollArea::inputMethodQuery(query);
    }
}

// --- Screen readers ---

namespace {
std::function<void(QAccessibleEvent*)>& testReader() {
    static std::function<void(QAccessibleEvent*)> reader;
    return reader;
}
}  // namespace

bool TextPane::screenReaderListens() {
    return testReader() || QAccessible::isActive();
}

void TextPane::setScreenReaderForTests(std::function<void(QAccessibleEvent*)> reader) {
    testReader() = std::move(reader);
}

void TextPane::notify(QAccessibleEvent& event) {
    if (testReader())
        testReader()(&event);
    else
        QAccessible::updateAccessibility(&event);
}

// A line break is one character for a screen reader; the document's offset index counts.
int TextPane::accessibleOffset(uint64_t pos) const {
    return int(std::min<uint64_t>(m_readerIndex->offsetOf({pos}).v, INT_MAX));
}

uint64_t TextPane::positionOfOffset(int offset) const {
    return m_readerIndex->positionOf({uint64_t(std::max(0, offset))}).v;
}
