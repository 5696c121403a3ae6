// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QChar>
#include <QString>

// One code point onto a string. QString::fromUcs4 reads a leading U+FEFF as a byte-order mark
// and drops it, so a zero-width no-break space in a list or a file name would vanish.
inline void appendCodePoint(QString& s, char32_t u) {
    if (QChar::requiresSurrogates(u)) {
        s += QChar(QChar::highSurrogate(u));
        s += QChar(QChar::lowSurrogate(u));
    } else {
        s += QChar(char16_t(u));
    }
}

inline QString codePointString(char32_t u) {
    QString s;
    appendCodePoint(s, u);
    return s;
}
