// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/qt_translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>

// Loads the qtbase texts for the locale and installs them. installTranslator takes no ownership,
// so the caller must hold the result as long as the texts are needed.
std::unique_ptr<QTranslator> installQtTranslation(const QLocale& locale) {
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return nullptr;
    QCoreApplication::installTranslator(translator.get());
    return translator;
}
