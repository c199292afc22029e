#include "ui/search_result_row.h"

#include "ui/localized_text.h"

namespace velmor {

SearchResultRow SearchResultRow::from(const SearchResult& record) {
    SearchResultRow row;
    row.lines.reserve(3);
    row.lines.append({localized("📄 %@", {QString::fromStdString(record.fileName())}),
                      TextStyle::Headline, TextColor::Default});
    row.lines.append({localized("📁 %@", {QString::fromStdString(record.filePath())}),
                      TextStyle::Caption, TextColor::Gray});
    if (record.lineNumber() && record.line()) {
        row.lines.append({localized("🔢 Line %lld: %@", {QString::number(*record.lineNumber()),
                                                        QString::fromStdString(*record.line())}),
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
