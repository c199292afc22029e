#include "ui/search_result_row.h"

#include "ui/localized_text.h"

namespace velmor {

SearchResultRow SearchResultRow::from(const SearchResult& record) {
    SearchResultRow row;
    row.lines.reserve(3);
    row.lines.append({localized("📄 %@", {QString::fromUtf8(record.fileName().data(), static_cast<qsizetype>(record.fileName().size()))}),
                      TextStyle::Headline, TextColor::Default});
    row.lines.append({localized("📁 %@", {QString::fromUtf8(record.filePath().data(), static_cast<qsizetype>(record.filePath().size()))}),
                      TextStyle::Caption, TextColor::Gray});
    if (record.lineNumber() && record.line()) {
        row.lines.append({localized("🔢 Line %lld: %@", {QString::number(*record.lineNumber()),
                                                        QString::fromUtf8(record.line()->data(), static_cast<qsizetype>(record.line()->size()))}),
                          TextStyle::Body, TextColor::Default});
    } else if (record.matchedInFileName()) {
        row.lines.append(
            {localized("✅ Match found in file name"), TextStyle::Body, TextColor::Blue});
    }
    return row;
}

QString SearchResultRow::accessibleText() const {
    QStringList texts;
    for (const RowLine& line : lines) texts.append(line.text);
    return texts.join(u'\n');
}

}  // namespace velmor
