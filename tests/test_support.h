// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <string>
#include <string_view>

#include "core/code_page.h"

// Bytes as Qt Test shows them on a failed comparison, and back.
inline QByteArray b(std::string_view s) {
    return QByteArray(s.data(), qsizetype(s.size()));
}
inline std::string s(const QByteArray& a) {
    return std::string(a.constData(), size_t(a.size()));
}

// A text written here in UTF-8, as Windows-1251 bytes.
inline std::string cp(const char* utf8) {
    return core::cp1251::fromUtf8(utf8);
}

// Every line break (CR LF, CR, LF) made CR LF, byte by byte, as a pane holds a file's text.
inline std::string crLfBreaks(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') {
            out += text[i];
            continue;
        }
        out += "\r\n";
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}
