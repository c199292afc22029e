#include "ui/line_pieces.h"

#include <QTextBoundaryFinder>
#include <algorithm>

namespace velmor {

qsizetype pieceEnd(const QString& text, qsizetype start) {
    const qsizetype end = start + kPieceCharacters;
    if (end >= text.size()) return text.size();
    const qsizetype earliest = end - kPieceCharacters / 2;
    // The finder sees the piece's second half with some text on either side for context; the
    // edges of what it sees count as boundaries, so they are never taken.
    const qsizetype context = 64;
    const qsizetype from = earliest - context;
    const qsizetype to = std::min(text.size(), end + context);
    for (const auto type : {QTextBoundaryFinder::Line, QTextBoundaryFinder::Grapheme}) {
        QTextBoundaryFinder finder(type, text.constData() + from, to - from);
        finder.setPosition(end - from + 1);
        for (qsizetype at = finder.toPreviousBoundary(); at >= earliest - from;
             at = finder.toPreviousBoundary()) {
            if (type == QTextBoundaryFinder::Grapheme ||
                finder.boundaryReasons().testFlag(QTextBoundaryFinder::BreakOpportunity)) {
                return from + at;
            }
        }
    }
    return end;
}

}  // namespace velmor
