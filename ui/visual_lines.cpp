#include "ui/visual_lines.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>

namespace velmor {
namespace {

// The row symbols, drawn from the emoji font where there is one: every row's first lines hold
// one, so the pitch holds them.
const QString kSymbols = QString::fromUtf8("📄📁🔢✅");
// Ink within this of the allowance is the allowance: rounding, not a taller glyph.
constexpr qreal kSlack = 1.0 / 64;

// How far a visual line's ink reaches above and below its baseline, in logical pixels.
struct Ink {
    qreal above = 0;
    qreal below = 0;
};

Ink inkOf(const QTextLine& line) {
    Ink ink;
    const qreal baseline = line.position().y() + line.ascent();
    for (const QGlyphRun& run : line.glyphRuns()) {
        const QRawFont font = run.rawFont();
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < glyphs.size(); ++i) {
            const QRectF box = font.boundingRect(glyphs[i]);
            if (box.isEmpty()) continue;  // draws nothing
            ink.above = std::max(ink.above, baseline - (positions[i].y() + box.top()));
            ink.below = std::max(ink.below, positions[i].y() + box.bottom() - baseline);
        }
    }
    return ink;
}

Ink inkOf(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1e6);
    layout.endLayout();
    return inkOf(line);
}

int devicePixels(qreal logical, qreal ratio) {
    return std::max(0, static_cast<int>(std::ceil(logical * ratio - kSlack)));
}

// Whether the first visual line must not end before `valueStart`: where the value's first word
// is split anyway (it is wider than the line), or the value has no break opportunity at all.
bool keepsWithFirstValue(const QTextLayout& layout, qsizetype valueStart) {
    if (valueStart <= 0 || layout.lineCount() < 2) return false;
    const QTextLine first = layout.lineAt(0);
    if (first.textStart() + first.textLength() > valueStart) return false;
    const QString text = layout.text();
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    breaks.setPosition(static_cast<int>(valueStart));
    qsizetype firstBreak = text.size();
    for (qsizetype at = breaks.toNextBoundary(); at > 0; at = breaks.toNextBoundary()) {
        if (breaks.boundaryReasons().testFlag(QTextBoundaryFinder::BreakOpportunity)) {
            firstBreak = at;
            break;
        }
    }
    // The closing isolate ends a value: a break before it is the value's end.
    if (firstBreak >= text.size() - 1) return true;
    const QTextLine second = layout.lineAt(1);
    return second.textStart() + second.textLength() < firstBreak;
}

}  // namespace

const QString& farthestReachingLetters() {
    static const QString letters = QStringLiteral(u"ÅÉÇÿgjpqy_|");
    return letters;
}

LinePitch linePitchFor(const QFont& font, qreal devicePixelRatio) {
    const QFontMetricsF metrics(font);
    const Ink symbols = inkOf(kSymbols, font);
    const Ink letters = inkOf(farthestReachingLetters(), font);
    const qreal ascent = std::max(metrics.ascent(), symbols.above);
    const qreal descent = std::max(metrics.descent(), symbols.below);
    LinePitch pitch;
    pitch.height = std::max(1, devicePixels(ascent + descent, devicePixelRatio));
    pitch.baseline = std::max(1, pitch.height - devicePixels(descent, devicePixelRatio));
    pitch.inkAbove = std::max(ascent, letters.above);
    pitch.inkBelow = std::max(descent, letters.below);
    return pitch;
}

StackedLines stackLines(QTextLayout& layout, const LinePitch& pitch, const StackRules& rules) {
    const qreal ratio = rules.devicePixelRatio;
    bool keepWithFirst = false;
    for (;;) {
        StackedLines stacked;
        layout.beginLayout();
        for (int index = 0;; ++index) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            if (index == 0 && keepWithFirst) {
                const QTextOption option = layout.textOption();
                QTextOption anywhere = option;
                anywhere.setWrapMode(QTextOption::WrapAnywhere);
                layout.setTextOption(anywhere);
                line.setLineWidth(rules.width);
                layout.setTextOption(option);
            } else {
                line.setLineWidth(rules.width);
            }
            const Ink ink = inkOf(line);
            int above = pitch.baseline;
            int below = pitch.height - pitch.baseline;
            if (ink.above > pitch.inkAbove + kSlack)
                above = std::max(above, devicePixels(ink.above, ratio));
            if (ink.below > pitch.inkBelow + kSlack)
                below = std::max(below, devicePixels(ink.below, ratio));
            // The baseline on a whole device pixel, wherever the fonts of the line put it.
            line.setPosition(QPointF(0, (stacked.height + above) / ratio - line.ascent()));
            stacked.tops.push_back(stacked.height);
            stacked.height += above + below;
            stacked.end = line.textStart() + line.textLength();
            if (rules.stopAt >= 0 && stacked.end >= rules.stopAt) break;
        }
        layout.endLayout();
        if (!keepWithFirst && keepsWithFirstValue(layout, rules.keepWithFirstValue)) {
            keepWithFirst = true;
            continue;
        }
        return stacked;
    }
}

}  // namespace velmor
