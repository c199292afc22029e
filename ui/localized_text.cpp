#include "ui/localized_text.h"

namespace velmor {

QString fillPlaceholders(const QString& format, const QStringList& values,
                         QVector<qsizetype>* valueStarts) {
    if (valueStarts) *valueStarts = QVector<qsizetype>(values.size(), -1);  // -1: not in the format
    QString out;
    qsizetype size = format.size();
    for (const QString& value : values) size += value.size();
    out.reserve(size);
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] != u'%') {
            out.append(format[i]);
            continue;
        }
        const QStringView rest = QStringView(format).mid(i + 1);
        qsizetype placeholderLength = 0;
        if (rest.startsWith(u'@')) {
            placeholderLength = 1;
        } else if (rest.startsWith(u"lld")) {
            placeholderLength = 3;
        } else if (rest.startsWith(u'%')) {
            out.append(u'%');
            ++i;
            continue;
        }
        if (placeholderLength == 0) {
            out.append(u'%');
            continue;
        }
        if (next < values.size()) {
            if (valueStarts) (*valueStarts)[next] = out.size();
            out.append(values[next]);
        }
        ++next;
        i += placeholderLength;
    }
    return out;
}

}  // namespace velmor
