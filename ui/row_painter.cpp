#include "ui/row_painter.h"

#include <algorithm>
#include <cmath>

#include "ui/text_styles.h"

namespace velmor {
namespace {

// The formats that box the markers within the slice [start, start + length) of a line.
QList<QTextLayout::FormatRange> markFormats(const QVector<TextSpan>& marks, qsizetype start,
                                            qsizetype length, const QPalette& palette) {
    QList<QTextLayout::FormatRange> formats;
    if (marks.isEmpty()) return formats;
    QTextCharFormat format;
    const QColor text = palette.color(QPalette::Text);
    const QColor base = palette.color(QPalette::Base);
    // A box a little toward the text's colour, with the text's own colour on it: a marker stands
    // out from the name around it and stays legible in any palette.
    format.setBackground(QColor::fromRgbF(base.redF() * 0.8f + text.redF() * 0.2f,
                                          base.greenF() * 0.8f + text.greenF() * 0.2f,
                                          base.blueF() * 0.8f + text.blueF() * 0.2f));
    format.setForeground(text);
    for (const TextSpan& mark : marks) {
        const qsizetype from = std::max(mark.start, start);
        const qsizetype to = std::min(mark.start + mark.length, start + length);
        if (from < to)
            formats.append({static_cast<int>(from - start), static_cast<int>(to - from), format});
    }
    return formats;
}

}  // namespace

RowPainter::RowPainter(QPainter& painter, const QPalette& palette, qreal pixelRatio, int view,
                       int width)
    : painter_(painter),
      palette_(palette),
      separator_(separatorColor(palette)),
      pixelRatio_(pixelRatio),
      view_(view),
      left_(kRowInset),
      right_(width - kRowInset) {}

void RowPainter::paint(WrappedRow& row, int y, WrapRules& rules) {
    row.forEachSliceInView(y, view_, [&](std::size_t, SlicedLine& line, std::size_t s, int top) {
        const Slice& slice = line.slices[s];
        painter_.setPen(colorFor(line.content.color, palette_));
        line.textLayout(s, rules).draw(
            &painter_, QPointF(left_, top / pixelRatio_),
            markFormats(line.content.marks, slice.start, slice.length, palette_));
    });
    // One device pixel, the row's last.
    const int bottom = y + row.height;
    painter_.fillRect(QRectF(left_, (bottom - 1) / pixelRatio_, right_ - left_, 1 / pixelRatio_),
                      separator_);
}

QVector<DrawnLine> drawnLines(WrappedRow& row, int y, int view, qreal pixelRatio,
                              WrapRules& rules) {
    QVector<DrawnLine> lines;
    const int left = qRound(kRowInset * pixelRatio);
    row.forEachSliceInView(y, view, [&](std::size_t l, SlicedLine& line, std::size_t s, int top) {
        const Slice& slice = line.slices[s];
        const QTextLayout& laid = line.textLayout(s, rules);
        for (int v = 0; v < laid.lineCount(); ++v) {
            const QTextLine visual = laid.lineAt(v);
            const int lineTop = slice.tops[static_cast<std::size_t>(v)];
            const int lineBottom = slice.bottomOf(static_cast<std::size_t>(v));
            const int width = static_cast<int>(std::ceil(visual.naturalTextWidth() * pixelRatio));
            lines.append({static_cast<int>(l), slice.start + visual.textStart(),
                          visual.textLength(),
                          QRect(left, top + lineTop, width, lineBottom - lineTop)});
        }
    });
    return lines;
}

}  // namespace velmor
