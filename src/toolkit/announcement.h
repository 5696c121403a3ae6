// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

class QAccessibleEvent;
class QString;
class QWidget;

// Has a screen reader say `text` once without moving the focus: the outcome of a command that
// lands outside the focused control. Costs nothing while no screen reader listens.
void announce(QWidget* from, const QString& text);

// Tests, which have no screen reader, take the events themselves.
void setAnnouncementReaderForTests(std::function<void(QAccessibleEvent*)> reader);
