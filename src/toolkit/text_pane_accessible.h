// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QAccessibleInterface;
class QObject;
class QString;

// The accessibility factory for text panes: Qt asks it for every object it meets.
QAccessibleInterface* textPaneAccessible(const QString& className, QObject* object);
