// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLocale>
#include <QTranslator>

#include <memory>

// Qt's own texts (dialog buttons and titles, the panes' context menu, message box buttons) in
// the desktop's language, from the translations Qt ships for its locale; the program's own
// texts are written as they are. Installed in the application while the returned translator
// lives; null when Qt has no translation for the locale.
std::unique_ptr<QTranslator> installQtTranslation(const QLocale& locale = QLocale());
