#include "ui/search_result_row.h"

#include <QStringDecoder>
#include <QStringList>
#include <algorithm>
#include <array>

#include "ui/localized_text.h"

namespace velmor {
namespace {

constexpr char16_t kFirstStrongIsolate = 0x2068;
constexpr char16_t kPopDirectionalIsolate = 0x2069;
// Pads a marker inside its box without letting a line wrap there.
constexpr char16_t kNarrowNoBreakSpace = 0x202F;

constexpr std::array<const char*, 32> kC0Names = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "TAB", "LF",
    "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

// Whether a character is shown as a marker: a test of a few ranges, for lines of megabytes.
bool shownAsMarker(char16_t c, ShownText kind) {
    if (c >= 0x20 && c < 0x7F) return false;  // printable ASCII: nearly every character
    if (c < 0x20) return c != u'\t' || kind == ShownText::Name;
    if (c <= 0x9F) return true;  // DEL and C1
    if (c < 0x00AD) return false;
    return c == 0x00AD || c == 0x061C || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 ||
           c == 0x180E || (c >= 0x200B && c <= 0x200F && c != 0x200C && c != 0x200D) ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
           (c >= 0x2066 && c <= 0x206F) || c == 0x3164 || c == 0xFEFF || c == 0xFFA0 ||
           (c >= 0xFFF9 && c <= 0xFFFB);
}

// The marker of a character that shownAsMarker() names.
QString markerFor(char16_t c) {
    if (c < 0x20) return QString::fromLatin1(kC0Names[c]);
    if (c == 0x7F) return QStringLiteral("DEL");
    if (c >= 0x80 && c <= 0x9F)
        return QStringLiteral("U+%1").arg(uint(c), 4, 16, QChar(u'0')).toUpper();
    switch (c) {
        // Direction: embeddings, overrides, isolates and marks.
        case 0x202A:
            return QStringLiteral("LRE");
        case 0x202B:
            return QStringLiteral("RLE");
        case 0x202C:
            return QStringLiteral("PDF");
        case 0x202D:
            return QStringLiteral("LRO");
        case 0x202E:
            return QStringLiteral("RLO");
        case 0x2066:
            return QStringLiteral("LRI");
        case 0x2067:
            return QStringLiteral("RLI");
        case 0x2068:
            return QStringLiteral("FSI");
        case 0x2069:
            return QStringLiteral("PDI");
        case 0x200E:
            return QStringLiteral("LRM");
        case 0x200F:
            return QStringLiteral("RLM");
        case 0x061C:
            return QStringLiteral("ALM");
        // Characters that draw nothing, by which two texts that look the same differ.
        case 0x00AD:
            return QStringLiteral("SHY");
        case 0x200B:
            return QStringLiteral("ZWSP");
        case 0x2060:
            return QStringLiteral("WJ");
        case 0xFEFF:
            return QStringLiteral("ZWNBSP");
        case 0x180E:
            return QStringLiteral("MVS");
        // The rest by their code points: Hangul fillers, Khmer inherent vowels, invisible
        // mathematical operators, deprecated format characters, interlinear annotation.
        default:
            return QStringLiteral("U+%1").arg(uint(c), 4, 16, QChar(u'0')).toUpper();
    }
}

QString fromUtf8(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QString isolated(const QString& value) {
    QString out;
    out.reserve(value.size() + 2);
    out.append(QChar(kFirstStrongIsolate)).append(value).append(QChar(kPopDirectionalIsolate));
    return out;
}

// isolated(fromUtf8(bytes)) in one pass, for lines of megabytes. UTF-16 takes no more code
// units than UTF-8 takes bytes.
QString isolatedFromUtf8(std::string_view bytes) {
    QString out(static_cast<qsizetype>(bytes.size()) + 2, Qt::Uninitialized);
    QChar* at = out.data();
    *at++ = QChar(kFirstStrongIsolate);
    // As fromUtf8 decodes: a byte-order mark is a character, bad bytes become U+FFFD.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    at = decoder.appendToBuffer(at,
                                QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    *at++ = QChar(kPopDirectionalIsolate);
    out.truncate(at - out.constData());
    return out;
}

// What a value of a row line is, which tells how the shown form shows it.
enum class ValueKind {
    Number,      // as it is
    NameOrPath,  // isolated, with its controls as markers
};
struct RowValue {
    QString text;
    ValueKind kind;
};

// A line's values as the form shows them, each with the places of its markers in its text.
struct ValueTexts {
    QStringList texts;
    QVector<QVector<TextSpan>> marks;
};

ValueTexts valueTextsIn(SearchResultRow::Form form, const QVector<RowValue>& values) {
    ValueTexts out;
    out.marks.resize(values.size());
    for (qsizetype i = 0; i < values.size(); ++i) {
        const RowValue& value = values[i];
        if (form == SearchResultRow::Form::Spoken || value.kind == ValueKind::Number) {
            out.texts.append(value.text);
        } else {
            // +1: the isolate that opens the value comes first.
            out.texts.append(isolated(showControls(value.text, &out.marks[i], 1)));
        }
    }
    return out;
}

// The matched line as shown, from its bytes: decoded and isolated in one pass, for lines of
// megabytes, and copied again only where it holds a character to show as a marker.
QString shownLine(std::string_view bytes, QVector<TextSpan>* marks) {
    QString line = isolatedFromUtf8(bytes);
    const QStringView inside = QStringView(line).mid(1, line.size() - 2);
    const bool plain = std::none_of(inside.begin(), inside.end(), [](QChar c) {
        return shownAsMarker(c.unicode(), ShownText::Line);
    });
    if (plain) return line;
    return isolated(showControls(inside.toString(), marks, 1, ShownText::Line));
}

// A line of the template filled with `values`: its text, and its values' markers moved to where
// each value starts in it (`valueStarts`, as fillPlaceholders() gives them).
RowLine lineWithValueMarks(QString text, const QVector<qsizetype>& valueStarts,
                           const ValueTexts& values, TextStyle style, TextColor color) {
    RowLine line{std::move(text), style, color};
    for (qsizetype i = 0; i < valueStarts.size(); ++i) {
        if (valueStarts[i] < 0) continue;
        for (const TextSpan& mark : values.marks[i]) {
            line.marks.append({valueStarts[i] + mark.start, mark.length});
        }
    }
    return line;
}

}  // namespace

QString showControls(const QString& text, QVector<TextSpan>* marks, qsizetype base,
                     ShownText kind) {
    QString out;
    qsizetype i = 0;
    for (; i < text.size(); ++i) {
        if (shownAsMarker(text[i].unicode(), kind)) break;
    }
    if (i == text.size()) return text;  // the usual case: nothing to show differently
    out.reserve(text.size() + 16);
    out.append(QStringView(text).left(i));
    for (; i < text.size(); ++i) {
        if (!shownAsMarker(text[i].unicode(), kind)) {
            out.append(text[i]);
            continue;
        }
        const QString marker = markerFor(text[i].unicode());
        const qsizetype start = out.size();
        out.append(QChar(kNarrowNoBreakSpace)).append(marker).append(QChar(kNarrowNoBreakSpace));
        marks->append({base + start, out.size() - start});
    }
    return out;
}

SearchResultRow SearchResultRow::from(const SearchResult& record, Form form) {
    SearchResultRow row;
    row.lines.reserve(3);
    QVector<qsizetype> valueStarts;
    // Past the isolate that opens the value; only the shown form is laid out.
    const auto drawnValueStart = [form](qsizetype at) -> qsizetype {
        return form == Form::Shown && at >= 0 ? at + 1 : 0;
    };
    // A line of the row: `format` (a template already looked up) with `values` put in; the
    // shown value that starts the line's drawn text is the `drawnValue`th.
    const auto addLine = [&](const QString& format, const ValueTexts& values, TextStyle style,
                             TextColor color, qsizetype drawnValue) {
        row.lines.append(lineWithValueMarks(fillPlaceholders(format, values.texts, &valueStarts),
                                            valueStarts, values, style, color));
        row.lines.back().valueStart = drawnValueStart(valueStarts[drawnValue]);
    };
    //: a result row's first line: the file's name
    addLine(VelmorSearch::tr("📄 %@"),
            valueTextsIn(form, {{fromUtf8(record.fileName()), ValueKind::NameOrPath}}),
            TextStyle::Headline, TextColor::Default, 0);
    //: a result row's second line: the file's full path
    addLine(VelmorSearch::tr("📁 %@"),
            valueTextsIn(form, {{fromUtf8(record.filePath()), ValueKind::NameOrPath}}),
            TextStyle::Caption, TextColor::Gray, 0);
    if (record.lineNumber() && record.line()) {
        // The matched line keeps its characters, isolated in its own direction when shown.
        ValueTexts line =
            valueTextsIn(form, {{QString::number(*record.lineNumber()), ValueKind::Number}});
        line.marks.append(QVector<TextSpan>());
        line.texts.append(form == Form::Shown ? shownLine(*record.line(), &line.marks.back())
                                              : fromUtf8(*record.line()));
        //: a line hit: the line's number, then its text
        addLine(VelmorSearch::tr("🔢 Line %lld: %@"), line, TextStyle::Body, TextColor::Default, 1);
    } else if (record.matchedInFileName()) {
        row.lines.append(
            {VelmorSearch::tr("✅ Match found in file name"), TextStyle::Body, TextColor::Blue});
    }
    return row;
}

QString SearchResultRow::accessibleText(const SearchResult& record) {
    QStringList texts;
    for (const RowLine& line : from(record, Form::Spoken).lines) texts.append(line.text);
    return texts.join(u'\n').replace(QChar(0), QChar(0x2400));
}

}  // namespace velmor
