// How a row of the result list is drawn: the measured slices of its lines that meet the view,
// each line in its colour from the palette with its markers boxed, and the row's last device
// pixel as a separator in a shade of the palette that stands out from the list's base. Rows are
// inset by kRowInset logical pixels on either side.
#pragma once

#include <QPainter>
#include <QPalette>
#include <QRect>
#include <QVector>

#include "ui/sliced_line.h"
#include "ui/wrapped_row.h"

namespace velmor {

inline constexpr int kRowInset = 8;  // logical pixels

class RowPainter {
  public:
    // Draws on `painter` (the list's viewport, `width` logical pixels wide and `view` device
    // pixels tall) at the scale of `pixelRatio`.
    RowPainter(QPainter& painter, const QPalette& palette, qreal pixelRatio, int view, int width);

    // Draws the row whose top is `y` device pixels below the view's top.
    void paint(WrappedRow& row, int y, WrapRules& rules);

  private:
    QPainter& painter_;
    const QPalette& palette_;
    const QColor separator_;
    const qreal pixelRatio_;
    const int view_;
    const qreal left_, right_;
};

// One visual line of a row as drawn: which line of the row, which of its text (in UTF-16 code
// units), and where, in device pixels of the viewport.
struct DrawnLine {
    int rowLine;
    qsizetype start, length;
    QRect pixels;
};
// The visual lines that paint() draws of a row whose top is `y`, top to bottom.
QVector<DrawnLine> drawnLines(WrappedRow& row, int y, int view, qreal pixelRatio, WrapRules& rules);

}  // namespace velmor
