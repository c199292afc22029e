// SearchResultRow: what one row of the result list shows for one record, as a pure function of
// the record. Two or three lines, top to bottom:
//   "📄 " + file name, headline style;
//   "📁 " + file path, caption style, gray;
//   then, in this order of preference: "🔢 Line " + number + ": " + line (body style) when the
//   record has both a line number and a line; "✅ Match found in file name" (body style, blue)
//   when it is a file-name hit; else nothing.
// Every line is a localisable text (localized_text.h). Rows are drawn with 4 points of padding
// above and below and 4 points between lines; every line wraps and none is ever cut off.
//
// A row comes in two forms. The spoken form holds the texts exactly: what assistive technology
// reads. The shown form is what is drawn, and it must show the file's real name and the line's
// real text whatever characters they hold:
//   - every value is a bidirectional isolate (FSI ... PDI), so a name that starts with Hebrew
//     or holds a right-to-left override keeps its own order without turning the row line around
//     (the line is laid out in the window's direction);
//   - control characters (C0, DEL, C1), the bidirectional embedding, override, isolate and
//     mark characters, and characters that draw nothing but tell two texts apart (zero-width
//     space, word joiner, a byte-order mark inside a text, soft hyphen, Hangul fillers, ...) are
//     replaced by a visible marker (their abbreviation, such as LF, RLO or ZWSP, or their code
//     point, such as U+0085), listed in `marks` to be drawn boxed. They are neither dropped nor
//     obeyed. In the matched line a tab stays blank space, as an editor shows it; the joiners
//     that scripts and emoji need (ZWNJ, ZWJ, variation selectors) stay as they are.
#pragma once

#include <QString>
#include <QVector>

#include "search/results/search_result.h"
#include "ui/text_styles.h"

namespace velmor {

// A range of a line's text, in UTF-16 code units.
struct TextSpan {
    qsizetype start = 0;
    qsizetype length = 0;
    friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

struct RowLine {
    QString text;
    TextStyle style;
    TextColor color;
    QVector<TextSpan> marks = {};  // markers that stand for invisible characters, shown form only
    // Where the value that follows the line's symbol starts to draw (past its opening isolate):
    // the text before it stays on one visual line with it. 0 for a line without a value.
    qsizetype valueStart = 0;
    friend bool operator==(const RowLine&, const RowLine&) = default;
};

struct SearchResultRow {
    static constexpr int kPadding = 4;
    static constexpr int kSpacing = 4;

    enum class Form { Shown, Spoken };
    static SearchResultRow from(const SearchResult& record, Form form = Form::Shown);

    QVector<RowLine> lines;  // two or three

    // The spoken form's lines, one per line of text, for assistive technology: the real
    // characters, but a NUL (which an accessibility string cannot carry) as U+2400.
    static QString accessibleText(const SearchResult& record);
};

// Whose text a marker stands in: a name or path shows every control character, the matched
// line keeps its tabs as blank space.
enum class ShownText { Name, Line };

// A text as shown: its invisible and direction-changing characters as markers, whose places
// are appended to `marks` (offset by `base`). Other characters are kept.
QString showControls(const QString& text, QVector<TextSpan>* marks, qsizetype base = 0,
                     ShownText kind = ShownText::Name);

}  // namespace velmor
