#include "ui/result_list_view.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextOption>
#include <QWheelEvent>
#include <algorithm>

#include "ui/result_list_accessible.h"

namespace velmor {
namespace {

constexpr int kRowInset = 8;                  // the list's own leading and trailing row inset
constexpr qsizetype kLayoutCacheRows = 2048;  // laid-out rows kept; far more than fit in view

}  // namespace

ResultListView::ResultListView(QWidget* parent) : QAbstractScrollArea(parent) {
    installResultListAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(1);
    updateScrollBar();
}

ResultListView::~ResultListView() {
    ResultListAccessible::forgetRows(this);
}

void ResultListView::setResults(const ResultStore* results) {
    results_ = results;
    top_ = {};
    forgetLayouts();
    ResultListAccessible::forgetRows(this);
    updateScrollBar();
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&event);
    }
}

qsizetype ResultListView::rowCount() const {
    return results_ ? static_cast<qsizetype>(results_->size()) : 0;
}

SearchResultRow ResultListView::row(qsizetype index) const {
    return SearchResultRow::from((*results_)[static_cast<std::size_t>(index)]);
}

int ResultListView::textWidth() const {
    return std::max(1, viewport()->width() - 2 * kRowInset);
}

const ResultListView::RowLayout& ResultListView::layoutOf(qsizetype index) const {
    if (auto found = layouts_.find(index); found != layouts_.end()) return found->second;
    if (static_cast<qsizetype>(layouts_.size()) >= kLayoutCacheRows) layouts_.clear();

    RowLayout layout;
    const SearchResultRow content = row(index);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    int y = SearchResultRow::kPadding;
    for (qsizetype i = 0; i < content.lines.size(); ++i) {
        const RowLine& line = content.lines[i];
        if (i > 0) y += SearchResultRow::kSpacing;
        auto text = std::make_unique<QTextLayout>(line.text, fontFor(line.style));
        text->setTextOption(option);
        text->setCacheEnabled(true);
        text->beginLayout();
        qreal height = 0;
        for (QTextLine visual = text->createLine(); visual.isValid(); visual = text->createLine()) {
            visual.setLineWidth(textWidth());
            visual.setPosition(QPointF(0, height));
            height += visual.height();
        }
        text->endLayout();
        text->setPosition(QPointF(kRowInset, y));
        y += static_cast<int>(std::ceil(height));
        layout.lines.push_back(std::move(text));
        layout.colors.append(colorFor(line.color));
    }
    layout.height = y + SearchResultRow::kPadding;
    return layouts_.emplace(index, std::move(layout)).first->second;
}

void ResultListView::forgetLayouts() {
    layouts_.clear();
}

ResultListView::Position ResultListView::lastTop() const {
    int remaining = viewport()->height();
    for (qsizetype index = rowCount() - 1; index >= 0; --index) {
        const int height = rowHeight(index);
        if (height >= remaining) return {index, height - remaining};
        remaining -= height;
    }
    return {};
}

void ResultListView::setTop(Position top) {
    top = std::min(top, lastTop());
    if (top == top_) return;
    top_ = top;
    syncingScrollBar_ = true;
    verticalScrollBar()->setValue(static_cast<int>(top_.row));
    syncingScrollBar_ = false;
    viewport()->update();
}

void ResultListView::scrollByPixels(int dy) {
    Position top = top_;
    if (dy > 0) {
        top.offset += dy;
        while (top.row < rowCount() - 1 && top.offset >= rowHeight(top.row)) {
            top.offset -= rowHeight(top.row);
            ++top.row;
        }
    } else {
        top.offset += dy;
        while (top.offset < 0 && top.row > 0) {
            --top.row;
            top.offset += rowHeight(top.row);
        }
        top.offset = std::max(0, top.offset);
    }
    setTop(top);
}

void ResultListView::updateScrollBar() {
    const Position last = lastTop();
    QScrollBar* bar = verticalScrollBar();
    syncingScrollBar_ = true;
    bar->setRange(
        0, static_cast<int>(std::min<qsizetype>(last.row + (last.offset > 0 ? 1 : 0), INT_MAX)));
    const int rowsInView =
        std::max(1, viewport()->height() / std::max(1, rowCount() > 0 ? rowHeight(top_.row) : 1));
    bar->setPageStep(rowsInView);
    bar->setValue(static_cast<int>(top_.row));
    syncingScrollBar_ = false;
}

void ResultListView::scrollContentsBy(int, int) {
    if (syncingScrollBar_) return;
    setTop({verticalScrollBar()->value(), 0});
}

QRect ResultListView::rowRect(qsizetype index) const {
    if (index < top_.row || index >= rowCount()) return {};
    int y = -top_.offset;
    for (qsizetype i = top_.row; i < index; ++i) {
        y += rowHeight(i);
        if (y >= viewport()->height()) return {};
    }
    return QRect(0, y, viewport()->width(), rowHeight(index));
}

void ResultListView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const QColor text = palette().color(QPalette::Text);
    QColor separator = palette().color(QPalette::Mid);
    separator.setAlpha(90);
    int y = -top_.offset;
    for (qsizetype index = top_.row; index < rowCount() && y < viewport()->height(); ++index) {
        const RowLayout& layout = layoutOf(index);
        for (std::size_t i = 0; i < layout.lines.size(); ++i) {
            const QColor& color = layout.colors[static_cast<qsizetype>(i)];
            painter.setPen(color.isValid() ? color : text);
            layout.lines[i]->draw(&painter, QPointF(0, y));
        }
        y += layout.height;
        painter.setPen(separator);
        painter.drawLine(kRowInset, y - 1, viewport()->width() - kRowInset, y - 1);
    }
}

void ResultListView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    forgetLayouts();
    top_.offset = 0;
    top_ = std::min(top_, lastTop());
    updateScrollBar();
}

void ResultListView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        forgetLayouts();
        updateScrollBar();
    }
    QAbstractScrollArea::changeEvent(event);
}

void ResultListView::wheelEvent(QWheelEvent* event) {
    int dy = -event->pixelDelta().y();
    if (dy == 0) {
        const int lineHeight = QFontMetrics(fontFor(TextStyle::Body)).lineSpacing();
        dy = -event->angleDelta().y() * QApplication::wheelScrollLines() * lineHeight / 120;
    }
    if (dy == 0) {
        event->ignore();
        return;
    }
    scrollByPixels(dy);
    event->accept();
}

void ResultListView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Home:
            setTop({});
            return;
        case Qt::Key_End:
            setTop(lastTop());
            return;
        default:
            QAbstractScrollArea::keyPressEvent(event);
    }
}

}  // namespace velmor
