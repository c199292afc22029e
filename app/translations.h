// The string tables that the window's texts are looked up in.
//
// The application's own table for the user's language (the languages the locale asks for, in
// order) comes from the translations folder. Where one is found, Qt's own table for the same
// language is installed too, so that the folder dialog's buttons and labels speak the window's
// language. Where none is found, nothing is installed and every text shows its key.
#pragma once

#include <QString>
#include <QTranslator>
#include <memory>
#include <vector>

class QLocale;

namespace velmor {

// The folder of the application's tables, found from the executable's own folder: an
// installation under any prefix finds its own, and so does the build folder, which lays out the
// executable and the tables the same way.
QString translationsFolder();

// The tables installed into the running application; each leaves it again when dropped.
using Translations = std::vector<std::unique_ptr<QTranslator>>;

// Installs the tables for `locale` from `folder`: none when the folder holds no table of ours
// for any of the locale's languages, else ours first and then Qt's, where Qt has one.
Translations installTranslations(const QLocale& locale, const QString& folder);

}  // namespace velmor
