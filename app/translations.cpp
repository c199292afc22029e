#include "app/translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>

namespace velmor {

QString translationsFolder() {
    // VELMOR_TRANSLATIONS_FROM_BINDIR: the tables' folder relative to the executable's, as the
    // install rules lay them out (e.g. ../share/velmor-search/translations).
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                           QStringLiteral(VELMOR_TRANSLATIONS_FROM_BINDIR));
}

Translations installTranslations(const QLocale& locale, const QString& folder) {
    Translations installed;
    auto own = std::make_unique<QTranslator>();
    if (!own->load(locale, QStringLiteral("velmor-search"), QStringLiteral("_"), folder)) {
        return installed;
    }
    // Qt's table for the language that ours was found for, not for the locale's first choice,
    // which may be a language we have no table for.
    const QLocale language(own->language());
    QCoreApplication::installTranslator(own.get());
    installed.push_back(std::move(own));
    auto qt = std::make_unique<QTranslator>();
    if (qt->load(language, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(qt.get());
        installed.push_back(std::move(qt));
    }
    return installed;
}

}  // namespace velmor
