// Localisable texts. Every text the window shows is looked up by its key in the application's
// string table, in one context, "VelmorSearch": the code calls VelmorSearch::tr("key"), the
// translation function Qt declares for that context, so that lupdate finds every key where it
// is used, with the translator comment (`//:`) written before the call. Where no translator has
// an entry, the key itself is the text.
//
// The row templates hold printf-style placeholders where values go: "%@" for a string, "%lld"
// for a 64-bit integer, "%%" for a percent sign; fillPlaceholders() puts the values in. The
// other texts are either plain or use QString::arg()'s "%1".
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QVector>

namespace velmor {

// The string table's context: VelmorSearch::tr("key") looks "key" up in it.
struct VelmorSearch {
    Q_DECLARE_TR_FUNCTIONS(VelmorSearch)
};

// The values replace the placeholders of `format` (a template already looked up) in order, in
// one pass, so a value is never read as a key or a placeholder: a file named "100%@x" shows as
// it is. Where `valueStarts` is given, it receives the place in the result of each value put
// in, in the order of the values (-1 for a value that the format leaves out).
QString fillPlaceholders(const QString& format, const QStringList& values,
                         QVector<qsizetype>* valueStarts = nullptr);

}  // namespace velmor
