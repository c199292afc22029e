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
constexpr qsizetype kPieceCharacters = 8192;  // of a long line, laid out at a time
constexpr int kLongRowHeight = 4096;           // of a new row, laid out at once (pixels)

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
    for (const RowLine& line : content.lines) {
        LaidLine laid{line.text, fontFor(line.style), colorFor(line.color), 0, {}};
        const QFontMetrics metrics(laid.font);
        // Pieces end where a character starts, never inside a surrogate pair or before a mark.
        const qsizetype pieceLength =
            laid.text.size() > 2 * kPieceCharacters ? kPieceCharacters : laid.text.size();
        for (qsizetype start = 0; start < laid.text.size() || start == 0;) {
            qsizetype end = std::min(start + pieceLength, laid.text.size());
            while (end < laid.text.size() && end > start + 1 &&
                   (laid.text[end].isLowSurrogate() || laid.text[end].isMark())) {
                --end;
            }
            laid.pieces.push_back({start, end - start, 0, nullptr});
            if (end == start) break;
            start = end;
        }
        layout.lines.push_back(std::move(laid));
    }
    reflow(layout);
    return layouts_.emplace(index, std::move(layout)).first->second;
}

void ResultListView::reflow(RowLayout& layout) const {
    for (LaidLine& line : layout.lines) {
        const QFontMetrics metrics(line.font);
        for (Piece& piece : line.pieces) {
            const qint64 width = qint64{piece.length} * metrics.averageCharWidth();
            const qint64 lines = std::max<qint64>(1, (width + textWidth() - 1) / textWidth());
            piece.height = static_cast<int>(lines) * metrics.lineSpacing();
            piece.layout.reset();
        }
    }
    // A short line is laid out at once; a long one when its pieces come into view.
    layOutPieces(layout, 0, kLongRowHeight);
}

void ResultListView::layOutPieces(RowLayout& layout, int top, int bottom) const {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    int y = SearchResultRow::kPadding;
    for (std::size_t i = 0; i < layout.lines.size(); ++i) {
        LaidLine& line = layout.lines[i];
        if (i > 0) y += SearchResultRow::kSpacing;
        line.y = y;
        for (Piece& piece : line.pieces) {
            const bool inView = y < bottom && y + piece.height > top;
            if (inView && !piece.layout) {
                piece.layout = std::make_shared<QTextLayout>(line.text.mid(piece.start, piece.length), line.font);
                piece.layout->setTextOption(option);
                piece.layout->setCacheEnabled(true);
                piece.layout->beginLayout();
                qreal height = 0;
                for (QTextLine visual = piece.layout->createLine(); visual.isValid();
                     visual = piece.layout->createLine()) {
                    visual.setLineWidth(textWidth());
                    visual.setPosition(QPointF(0, height));
                    height += visual.height();
                }
                piece.layout->endLayout();
                piece.height = static_cast<int>(std::ceil(height));
            }
            y += piece.height;
        }
    }
    layout.height = y + SearchResultRow::kPadding;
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
        auto& layout = const_cast<RowLayout&>(layoutOf(index));
        layOutPieces(layout, -y, viewport()->height() - y);
        for (const LaidLine& line : layout.lines) {
            painter.setPen(line.color.isValid() ? line.color : text);
            int pieceY = y + line.y;
            for (const Piece& piece : line.pieces) {
                if (piece.layout && pieceY < viewport()->height() && pieceY + piece.height > 0) {
                    piece.layout->draw(&painter, QPointF(kRowInset, pieceY));
                }
                pieceY += piece.height;
            }
        }
        y += layout.height;
        painter.setPen(separator);
        painter.drawLine(kRowInset, y - 1, viewport()->width() - kRowInset, y - 1);
    }
}

void ResultListView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // Rows with long lines keep their texts (megabytes to make again) and only flow anew.
    for (auto it = layouts_.begin(); it != layouts_.end();) {
        const bool long_ = std::any_of(it->second.lines.begin(), it->second.lines.end(),
                                       [](const LaidLine& line) { return line.pieces.size() > 1; });
        if (!long_) {
            it = layouts_.erase(it);
            continue;
        }
        reflow(it->second);
        ++it;
    }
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
