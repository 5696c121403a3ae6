// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// File names are the platform's bytes, any but NUL and '/'. Qt holds them as QString, read as
// UTF-8; a byte that is no part of valid UTF-8 is kept as the lone surrogate U+DC80..U+DCFF
// (0x80..0xFF), so a name from Windows-1251 bytes or any other comes back byte for byte.
QString fileNameFromBytes(QByteArrayView bytes);
QByteArray fileNameBytes(const QString& name);

// The name as the caption and messages show it: each kept byte as "\xNN".
QString displayFileName(const QString& name);

// The name made absolute against the current folder, with "." and doubled separators taken
// out, on its characters alone (QFileInfo would read it through the locale); ".." is kept for
// the kernel to resolve.
QString absoluteFileName(const QString& name);
