// Localisable texts. A text is looked up by its key in the application's string table (Qt's
// translators, context "VelmorSearch"); where no translator has an entry, the key itself is the
// text. A key holds printf-style placeholders where values go: "%@" for a string, "%lld" for a
// 64-bit integer, "%%" for a percent sign. The values replace the placeholders in order, in one
// pass, so a value is never read as a key or a placeholder: a file named "100%@x" shows as it is.
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

namespace velmor {

// Where `valueStarts` is given, it receives the place in the result of each value put in, in the
// order of the values (-1 for a value that the format leaves out).
QString localized(const char* key, const QStringList& values = {},
                  QVector<qsizetype>* valueStarts = nullptr);

// The substitution on its own, for a format already looked up.
QString fillPlaceholders(const QString& format, const QStringList& values,
                         QVector<qsizetype>* valueStarts = nullptr);

}  // namespace velmor
