#include "ui/result_list_view.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStyleOptionFrame>
#include <QStylePainter>
#include <QWheelEvent>
#include <algorithm>

#include "ui/result_list_accessible.h"
#include "ui/row_painter.h"
#include "ui/text_styles.h"

namespace velmor {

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
    emit rowsDropped();
}

void ResultListView::setResults(const ResultStore* results) {
    rows_.setResults(results);
    geometry_.setTop({});
    rewrapAll();
    emit rowsDropped();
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
    const std::optional<int> y = geometry_.rowTopInView(index, viewPixels());
    if (!y) return {};
    return drawnLines(rows_.row(index), *y, viewPixels(), pixelRatio(), rows_.rules());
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
    const int view = viewPixels();
    RowPainter rowPainter(painter, palette(), pixelRatio(), view, viewport()->width());
    int y = -geometry_.top().offset;
    for (qsizetype index = geometry_.top().row; index < rowCount() && y < view; ++index) {
        WrappedRow& wrapped = rows_.row(index);
        rowPainter.paint(wrapped, y, rows_.rules());
        y += wrapped.height;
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
