// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/dropped_file.h"

#include <QMimeData>
#include <QUrl>

#include "toolkit/file_name.h"

// The addresses are read from their bytes: QUrl would make a name that is not UTF-8 into U+FFFD
// characters.
QString draggedFileName(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    for (QByteArray line : data->data(QStringLiteral("text/uri-list")).split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        if (!QUrl::fromEncoded(line).isLocalFile()) continue;
        // file:/path, file:///path or file://localhost/path: the path follows the host.
        QByteArray path = line.mid(line.indexOf(':') + 1);
        if (path.startsWith("//")) path = path.mid(path.indexOf('/', 2));
        if (!path.startsWith('/')) continue;
        return fileNameFromBytes(QByteArray::fromPercentEncoding(path));
    }
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) return url.toLocalFile();
    return {};
}
