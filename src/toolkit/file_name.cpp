// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/file_name.h"

#include <QDir>

#include <climits>

#include <unistd.h>

#include "core/code_page.h"

namespace {

constexpr char16_t kKeptByte = 0xDC00;

bool isKeptByte(char16_t c) {
    return c >= kKeptByte + 0x80 && c <= kKeptByte + 0xFF;
}

// The length of the valid UTF-8 sequence at `at`, 0 where there is none.
qsizetype sequenceLength(QByteArrayView bytes, qsizetype at, char32_t& code) {
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    qsizetype length = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (at + length > bytes.size()) return 0;
    for (qsizetype i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are no valid UTF-8.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

QString fileNameFromBytes(QByteArrayView bytes) {
    QString name;
    name.reserve(bytes.size());
    for (qsizetype at = 0; at < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        if (lead < 0x80) {
            name += QChar(lead);
            ++at;
            continue;
        }
        char32_t code = 0;
        if (const qsizetype length = sequenceLength(bytes, at, code)) {
            name += QString::fromUcs4(&code, 1);
            at += length;
        } else {
            name += QChar(char16_t(kKeptByte + lead));
            ++at;
        }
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
    if (name.startsWith(QLatin1Char('/'))) return QDir::cleanPath(name);
    char folder[PATH_MAX];
    if (!::getcwd(folder, sizeof folder)) return name;
    return QDir::cleanPath(fileNameFromBytes(folder) + QLatin1Char('/') + name);
}
