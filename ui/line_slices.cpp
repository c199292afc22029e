#include "ui/line_slices.h"

#include <QTextBoundaryFinder>
#include <algorithm>

namespace velmor {

qsizetype sliceEnd(const QString& text, qsizetype start) {
    const qsizetype end = start + kSliceCharacters;
    if (end >= text.size()) return text.size();
    const qsizetype earliest = end - kSliceCharacters / 2;
    // The finder sees a stretch before the slice's end, with some text on either side for
    // context; the edges of what it sees count as boundaries, so they are never taken. Most text
    // may wrap within a few characters, so a short stretch is tried first.
    const qsizetype context = 64;
    const qsizetype to = std::min(text.size(), end + context);
    for (const auto type : {QTextBoundaryFinder::Line, QTextBoundaryFinder::Grapheme}) {
        for (const qsizetype stretch : {qsizetype{256}, end - earliest}) {
            const qsizetype first = end - stretch;
            const qsizetype from = first - context;
            QTextBoundaryFinder finder(type, text.constData() + from, to - from);
            finder.setPosition(end - from + 1);
            for (qsizetype at = finder.toPreviousBoundary(); at >= first - from;
                 at = finder.toPreviousBoundary()) {
                if (type == QTextBoundaryFinder::Grapheme ||
                    finder.boundaryReasons().testFlag(QTextBoundaryFinder::BreakOpportunity)) {
                    return from + at;
                }
            }
        }
    }
    return end;
}

}  // namespace velmor
