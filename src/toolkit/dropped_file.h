// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class QMimeData;

// The first local file a drag carries, or the empty name when it carries none. The window
// opens such a file, and a pane lets it through to the window instead of taking it as text.
QString draggedFileName(const QMimeData* data);
