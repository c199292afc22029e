// SearchResultRow: what one row of the result list shows for one record, as a pure function of
// the record. Two or three lines, top to bottom:
//   "📄 " + file name, headline style;
//   "📁 " + file path, caption style, gray;
//   then, in this order of preference: "🔢 Line " + number + ": " + line (body style) when the
//   record has both a line number and a line; "✅ Match found in file name" (body style, blue)
//   when it is a file-name hit; else nothing.
// Every line is a localisable text (localized_text.h). Rows are drawn with 4 points of padding
// above and below and 4 points between lines; every line wraps and none is ever cut off.
#pragma once

#include <QString>
#include <QVector>

#include "search/search_result.h"
#include "ui/text_styles.h"

namespace velmor {

struct RowLine {
    QString text;
    TextStyle style;
    TextColor color;
    friend bool operator==(const RowLine&, const RowLine&) = default;
};

struct SearchResultRow {
    static constexpr int kPadding = 4;
    static constexpr int kSpacing = 4;

    static SearchResultRow from(const SearchResult& record);

    QVector<RowLine> lines;  // two or three

    // All lines, one per line of text, for assistive technology.
    QString accessibleText() const;
};

}  // namespace velmor
