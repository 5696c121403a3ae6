// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/file_name.h"

#include <QDir>

#include <climits>

#include <unistd.h>

#include "core/code_page.h"
#include "toolkit/code_point.h"

namespace {

// Turns file names from raw bytes into QString and back, prepares them for showing and makes them
// absolute. Reading decodes UTF-8 and maps a stray byte to kKeptByte plus its value; writing tests
// for that range first and gives the single byte back. Display and the absolute form work on the
// same QString, so the kept bytes pass through absoluteFileName unchanged.
constexpr char16_t kKeptByte = 0xDC00;

// A byte below 0x80 is plain ASCII and so never stray; U+DC00 to U+DC7F are therefore not taken
// for kept bytes.
bool isKeptByte(char16_t c) {
    return c >= kKeptByte + 0x80 && c <= kKeptByte + 0xFF;
}

}  // namespace

QString fileNameFromBytes(QByteArrayView bytes) {
    QString name;
    name.reserve(bytes.size());
    const auto* const end = reinterpret_cast<const unsigned char*>(bytes.data() + bytes.size());
    for (const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()); p < end;) {
        const core::utf8::Unit unit = core::utf8::scalarAt(p, end);
        // Byte 0xE9 on its own becomes U+DCE9, and fileNameBytes turns that back into 0xE9.
        if (unit.codePoint == core::utf8::kStray)
            name += QChar(char16_t(kKeptByte + *p));
        else
            appendCodePoint(name, unit.codePoint);
        p += unit.length;
    }
    return name;
}

QByteArray fileNameBytes(const QString& name) {
    QByteArray bytes;
    bytes.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        char32_t code = c;
        if (isKeptByte(c)) {
            bytes += char(c - kKeptByte);
            continue;
        }
        // The ++i in the branch steps over the low half, so a pair goes out as one character.
        if (QChar::isHighSurrogate(c) && i + 1 < name.size() && name[i + 1].isLowSurrogate())
            code = QChar::surrogateToUcs4(c, name[++i].unicode());
        // Any other lone surrogate (no name read from bytes holds one) goes out as three bytes.
        char utf8[4];
        bytes.append(utf8, qsizetype(core::utf8::put(utf8, code)));
    }
    return bytes;
}

QString displayFileName(const QString& name) {
    QString shown;
    shown.reserve(name.size());
    for (const QChar c : name) {
        if (isKeptByte(c.unicode()))
            shown += QStringLiteral("\\x") + QString::number(c.unicode() - kKeptByte, 16).toUpper();
        else
            shown += c;
    }
    return shown;
}

QString absoluteFileName(const QString& name) {
    QString full = name;
    if (!name.startsWith(QLatin1Char('/'))) {
        char folder[PATH_MAX];
        // Without a current folder the name goes back as it came, still relative.
        if (!::getcwd(folder, sizeof folder)) return name;
        full = fileNameFromBytes(folder) + QLatin1Char('/') + name;
    }
    // "." and doubled separators go; ".." stays, since after a link it is the kernel's to
    // resolve, not the text's.
    QString out;
    for (const QString& part : full.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part != QLatin1String(".")) out += QLatin1Char('/') + part;
    // No parts are left for "/" or "/.", which both mean the root.
    return out.isEmpty() ? QStringLiteral("/") : out;
}
