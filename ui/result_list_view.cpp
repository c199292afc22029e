#include "ui/result_list_view.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionFrame>
#include <QStylePainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "ui/result_list_accessible.h"
#include "ui/text_styles.h"

namespace velmor {
namespace {

constexpr int kRowInset = 8;  // the list's own leading and trailing row inset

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

ResultListView::ResultListView(QWidget* parent) : QAbstractScrollArea(parent) {
    installResultListAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
            &ResultListView::scrollBarAction);
    rows_.keepRowsInView(&geometry_.top());
    updateScrollBar();
}

ResultListView::~ResultListView() {
    ResultListAccessible::forgetRows(this);
}

void ResultListView::setResults(const ResultStore* results) {
    rows_.setResults(results);
    geometry_.setTop({});
    rewrapAll();
    ResultListAccessible::forgetRows(this);
    topMoved();
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&event);
    }
}

qsizetype ResultListView::rowCount() const {
    return rows_.rowCount();
}

SearchResultRow ResultListView::row(qsizetype index) const {
    return SearchResultRow::from(rows_.record(index));
}

QString ResultListView::rowText(qsizetype index) const {
    return SearchResultRow::accessibleText(rows_.record(index));
}

int ResultListView::textWidth() const {
    return std::max(1, viewport()->width() - 2 * kRowInset);
}

qreal ResultListView::pixelRatio() const {
    return viewport()->devicePixelRatioF();
}

int ResultListView::viewPixels() const {
    return wholeDevicePixels(viewport()->height(), pixelRatio());
}

int ResultListView::lineStep() const {
    return rows_.rules().pitch(TextStyle::Body).height;
}

int ResultListView::pageStep() const {
    return pageStepFor(viewPixels(), lineStep());
}

void ResultListView::rewrapAll(RowLayoutCache::Fonts fonts) {
    rows_.rewrapAll(textWidth(), pixelRatio(), layoutDirection(), fonts);
}

QRect ResultListView::rowRect(qsizetype index) const {
    const std::optional<int> y = geometry_.rowTopInView(index, viewPixels());
    if (!y) return {};
    const LogicalSpan span = logicalSpan(*y, rows_.height(index), pixelRatio());
    return QRect(0, span.top, viewport()->width(), span.bottom - span.top);
}

QVector<ResultListView::VisualLine> ResultListView::visualLines(qsizetype index) const {
    QVector<VisualLine> lines;
    const std::optional<int> y = geometry_.rowTopInView(index, viewPixels());
    if (!y) return lines;
    const qreal ratio = pixelRatio();
    const int left = qRound(kRowInset * ratio);
    WrapRules& rules = rows_.rules();
    rows_.row(index).forEachSliceInView(
        *y, viewPixels(), [&](std::size_t l, SlicedLine& line, std::size_t s, int sliceTop) {
            const Slice& slice = line.slices[s];
            const QTextLayout& laid = line.textLayout(s, rules);
            for (int v = 0; v < laid.lineCount(); ++v) {
                const QTextLine visual = laid.lineAt(v);
                const int top = slice.tops[static_cast<std::size_t>(v)];
                const int bottom = slice.bottomOf(static_cast<std::size_t>(v));
                lines.append({static_cast<int>(l), slice.start + visual.textStart(),
                              visual.textLength(),
                              QRect(left, sliceTop + top,
                                    static_cast<int>(std::ceil(visual.naturalTextWidth() * ratio)),
                                    bottom - top)});
            }
        });
    return lines;
}

// ---- Moving

void ResultListView::scrollBy(int dy) {
    if (rowCount() == 0 || dy == 0) return;
    geometry_.scrollBy(dy, viewPixels());
    topMoved();
}

void ResultListView::topMoved() {
    const int view = viewPixels();
    geometry_.measureView(view);
    if (rowCount() > 0) rows_.dropFarSliceLayouts(geometry_.top(), view);
    updateScrollBar();
    viewport()->update();
}

void ResultListView::updateScrollBar() {
    const qint64 end = rowCount() > 0 ? geometry_.pixelOf(geometry_.lastTop(viewPixels())) : 0;
    barScale_ = ScrollBarScale(end);
    QScrollBar* bar = verticalScrollBar();
    syncingScrollBar_ = true;
    bar->setRange(0, barScale_.valueOf(end));
    bar->setPageStep(barScale_.stepOf(pageStep()));
    bar->setSingleStep(barScale_.stepOf(lineStep()));
    bar->setValue(barScale_.valueOf(std::min(end, geometry_.pixelOf(geometry_.top()))));
    syncingScrollBar_ = false;
}

void ResultListView::scrollContentsBy(int, int) {
    if (syncingScrollBar_ || rowCount() == 0) return;
    const QScrollBar* bar = verticalScrollBar();
    geometry_.setTop(bar->value() >= bar->maximum()
                         ? geometry_.lastTop(viewPixels())
                         : geometry_.positionAt(barScale_.pixelOf(bar->value())));
    topMoved();
}

// Clicks on the groove and the arrows move as Page Down, Page Up and the arrow keys do.
void ResultListView::scrollBarAction(int action) {
    switch (action) {
        case QAbstractSlider::SliderSingleStepAdd:
            scrollBy(lineStep());
            break;
        case QAbstractSlider::SliderSingleStepSub:
            scrollBy(-lineStep());
            break;
        case QAbstractSlider::SliderPageStepAdd:
            scrollBy(pageStep());
            break;
        case QAbstractSlider::SliderPageStepSub:
            scrollBy(-pageStep());
            break;
        default:
            return;  // a drag, or a jump to either end, arrives as the bar's new value
    }
}

// ---- Events

bool ResultListView::event(QEvent* event) {
    if (event->type() == QEvent::Paint) {
        // The frame around the viewport, drawn as the style draws a text field's; with focus,
        // a ring over it in a colour that stands out from the window and from the list.
        QStylePainter painter(this);
        QStyleOptionFrame option;
        initStyleOption(&option);
        option.state &= ~QStyle::State_HasFocus;
        painter.drawPrimitive(QStyle::PE_FrameLineEdit, option);
        if (hasFocus()) {
            const qreal width = std::max(1, frameWidth());
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(focusFrameColor(palette()), width));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(
                QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2), width,
                width);
        }
        return true;
    }
    return QAbstractScrollArea::event(event);
}

void ResultListView::paintEvent(QPaintEvent*) {
    if (!qFuzzyCompare(pixelRatio(), rows_.rules().pixelRatio())) {
        // Moved to a screen of another scale: everything is measured again in its pixels.
        rewrapAll();
        topMoved();
    }
    QPainter painter(viewport());
    const QColor separator = separatorColor(palette());
    const qreal ratio = pixelRatio();
    const int view = viewPixels();
    const qreal left = kRowInset, right = viewport()->width() - kRowInset;
    WrapRules& rules = rows_.rules();
    int y = -geometry_.top().offset;
    for (qsizetype index = geometry_.top().row; index < rowCount() && y < view; ++index) {
        WrappedRow& wrapped = rows_.row(index);
        wrapped.forEachSliceInView(
            y, view, [&](std::size_t, SlicedLine& line, std::size_t s, int sliceTop) {
                const Slice& slice = line.slices[s];
                painter.setPen(colorFor(line.content.color, palette()));
                line.textLayout(s, rules).draw(
                    &painter, QPointF(left, sliceTop / ratio),
                    markFormats(line.content.marks, slice.start, slice.length, palette()));
            });
        y += wrapped.height;
        // One device pixel, the row's last.
        painter.fillRect(QRectF(left, (y - 1) / ratio, right - left, 1 / ratio), separator);
    }
}

void ResultListView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    if (textWidth() != rows_.rules().width() && rowCount() > 0) {
        // Every row flows anew. The text at the top of the view stays at the top: the visual
        // line it is on is found again by its first character.
        ListPosition top = geometry_.top();
        top.offset = rows_.rewrapKeeping(top, textWidth());
        geometry_.setTop(top);
    }
    topMoved();
}

void ResultListView::changeEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::LayoutDirectionChange:
            rewrapAll(RowLayoutCache::Fonts::Changed);
            topMoved();
            break;
        case QEvent::PaletteChange:
            viewport()->update();  // the colours are taken from the palette as rows are drawn
            break;
        default:
            break;
    }
    QAbstractScrollArea::changeEvent(event);
}

void ResultListView::wheelEvent(QWheelEvent* event) {
    // Pixels where the device gives them (a touchpad), else the desktop's lines per notch of
    // 120; what is less than a device pixel is kept for the next event, as a scroll bar does.
    const qreal dy = event->pixelDelta().y() != 0
                         ? -event->pixelDelta().y() * pixelRatio()
                         : -event->angleDelta().y() * QApplication::wheelScrollLines() *
                               static_cast<qreal>(lineStep()) / 120;
    if (dy == 0) {
        event->ignore();
        return;
    }
    scrollBy(wheel_.take(dy));
    event->accept();
}

void ResultListView::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::MoveToNextPage) {
        scrollBy(pageStep());
    } else if (event == QKeySequence::MoveToPreviousPage) {
        scrollBy(-pageStep());
    } else if (event == QKeySequence::MoveToNextLine) {
        scrollBy(lineStep());
    } else if (event == QKeySequence::MoveToPreviousLine) {
        scrollBy(-lineStep());
    } else if (event == QKeySequence::MoveToStartOfDocument || event->key() == Qt::Key_Home) {
        geometry_.setTop({});
        topMoved();
    } else if (event == QKeySequence::MoveToEndOfDocument || event->key() == Qt::Key_End) {
        geometry_.setTop(geometry_.lastTop(viewPixels()));
        topMoved();
    } else {
        QAbstractScrollArea::keyPressEvent(event);
    }
}

}  // namespace velmor
