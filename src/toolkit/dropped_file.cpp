// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/dropped_file.h"

#include <QMimeData>
#include <QUrl>

QString draggedFileName(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) return url.toLocalFile();
    return {};
}
