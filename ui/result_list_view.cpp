#include "ui/result_list_view.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionFrame>
#include <QStylePainter>
#include <QTextOption>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "ui/line_slices.h"
#include "ui/result_list_accessible.h"

namespace velmor {
namespace {

constexpr int kRowInset = 8;                  // the list's own leading and trailing row inset
constexpr qsizetype kLayoutCacheRows = 2048;  // laid-out rows kept; far more than fit in view
// Texts of laid-out rows kept, in UTF-16 code units: a few lines of megabytes.
constexpr qsizetype kLayoutCacheCharacters = qsizetype{32} << 20;
constexpr int kFirstLayOut = 4096;  // pixels of a new row measured at once
constexpr int kKeptViews = 2;       // slice layouts are kept within this many views of the view
constexpr qint64 kLargestBarValue = qint64{1} << 30;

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
    heights_.reset(0, 1);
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
    settle();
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

QString ResultListView::rowText(qsizetype index) const {
    return SearchResultRow::accessibleText((*results_)[static_cast<std::size_t>(index)]);
}

int ResultListView::textWidth() const {
    return std::max(1, viewport()->width() - 2 * kRowInset);
}

int ResultListView::lineStep() const {
    return QFontMetrics(fontFor(TextStyle::Body)).lineSpacing();
}

int ResultListView::pageStep() const {
    return std::max(lineStep(), viewport()->height() - lineStep());
}

// ---- Laying out rows

QTextLayout& ResultListView::sliceLayout(const LaidLine& line, Slice& slice) const {
    if (!slice.layout) {
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        // The row's lines run as the window does, whatever the direction of a name in them.
        option.setTextDirection(layoutDirection());
        slice.layout = std::make_shared<QTextLayout>(line.text.mid(slice.start, slice.length),
                                                     fontFor(line.style));
        slice.layout->setTextOption(option);
        slice.layout->setCacheEnabled(true);
        slice.layout->beginLayout();
        qreal height = 0;
        for (QTextLine visual = slice.layout->createLine(); visual.isValid();
             visual = slice.layout->createLine()) {
            visual.setLineWidth(textWidth());
            visual.setPosition(QPointF(0, height));
            height += visual.height();
        }
        slice.layout->endLayout();
        slice.height = static_cast<int>(std::ceil(height));
        slice.measured = true;
    }
    return *slice.layout;
}

void ResultListView::placeLines(RowLayout& layout) const {
    int y = SearchResultRow::kPadding;
    for (std::size_t i = 0; i < layout.lines.size(); ++i) {
        LaidLine& line = layout.lines[i];
        if (i > 0) y += SearchResultRow::kSpacing;
        line.y = y;
        for (const Slice& slice : line.slices) y += slice.height;
    }
    layout.height = y + SearchResultRow::kPadding;
}

void ResultListView::reflow(RowLayout& layout) const {
    for (LaidLine& line : layout.lines) {
        const QFontMetrics metrics(fontFor(line.style));
        for (Slice& slice : line.slices) {
            const qint64 width = qint64{slice.length} * metrics.averageCharWidth();
            const qint64 lines = std::max<qint64>(1, (width + textWidth() - 1) / textWidth());
            slice.height =
                static_cast<int>(std::min<qint64>(lines * metrics.lineSpacing(), INT_MAX / 4));
            slice.measured = false;
            slice.layout.reset();
        }
    }
    placeLines(layout);
}

ResultListView::RowLayout& ResultListView::layoutOf(qsizetype index) const {
    if (auto found = layouts_.find(index); found != layouts_.end()) return found->second;
    dropLayoutsAwayFrom(index);

    RowLayout layout;
    const SearchResultRow content = row(index);
    for (const RowLine& line : content.lines) {
        LaidLine laid{line.text, line.style, line.color, line.marks, 0, {}};
        const qsizetype size = laid.text.size();
        if (size <= 2 * kSliceCharacters) {
            laid.slices.push_back({0, size, 0});
        } else {
            for (qsizetype start = 0; start < size;) {
                const qsizetype end = sliceEnd(laid.text, start);
                laid.slices.push_back({start, end - start, 0});
                start = end;
            }
        }
        layout.characters += size;
        layout.lines.push_back(std::move(laid));
    }
    reflow(layout);
    cachedCharacters_ += layout.characters;
    RowLayout& kept = layouts_.emplace(index, std::move(layout)).first->second;
    heights_.setHeight(index, kept.height);
    // A row is laid out from its start as far as a few views: the whole of any ordinary row.
    layOut(index, 0, kFirstLayOut, 0);
    return kept;
}

void ResultListView::dropLayoutsAwayFrom(qsizetype keep) const {
    if (static_cast<qsizetype>(layouts_.size()) < kLayoutCacheRows &&
        cachedCharacters_ < kLayoutCacheCharacters) {
        return;
    }
    // The rows in view stay: the top row holds the place of the text in view, measured slice
    // by slice, and the others are being drawn.
    for (auto it = layouts_.begin(); it != layouts_.end();) {
        const qsizetype index = it->first;
        if (index == keep || (index >= top_.row && index < top_.row + 64)) {
            ++it;
            continue;
        }
        cachedCharacters_ -= it->second.characters;
        it = layouts_.erase(it);
    }
}

ResultListView::LaidOut ResultListView::layOut(qsizetype index, int top, int bottom,
                                               int anchor) const {
    RowLayout& layout = layoutOf(index);
    LaidOut result;
    for (LaidLine& line : layout.lines) {
        int y = line.y;
        for (Slice& slice : line.slices) {
            const int sliceTop = y, estimate = slice.height;
            y += slice.height;
            if (slice.measured || sliceTop >= bottom || sliceTop + estimate <= top) continue;
            sliceLayout(line, slice);
            result.any = true;
            if (sliceTop < anchor) result.shiftAbove += slice.height - estimate;
        }
    }
    if (result.any) {
        placeLines(layout);
        heights_.setHeight(index, layout.height);
    }
    return result;
}

int ResultListView::layOutAbove(qsizetype index, int anchor, int pixels) const {
    for (;;) {
        const LaidOut done = layOut(index, anchor - pixels, anchor, anchor);
        anchor += done.shiftAbove;
        if (!done.any) return anchor;
    }
}

int ResultListView::standardRowHeight() const {
    if (standardRowHeight_ == 0) {
        // A row whose lines do not wrap, with the symbols that may make a line taller.
        const SearchResultRow sample =
            SearchResultRow::from(SearchResult("x", "/x", 1, std::string("x"), false));
        int height = 2 * SearchResultRow::kPadding;
        for (qsizetype i = 0; i < sample.lines.size(); ++i) {
            LaidLine line{
                sample.lines[i].text, sample.lines[i].style, TextColor::Default, {}, 0, {}};
            Slice slice{0, line.text.size(), 0};
            sliceLayout(line, slice);
            height += slice.height + (i > 0 ? SearchResultRow::kSpacing : 0);
        }
        standardRowHeight_ = height;
    }
    return standardRowHeight_;
}

void ResultListView::forgetLayouts() {
    layouts_.clear();
    cachedCharacters_ = 0;
    standardRowHeight_ = 0;
    laidOutWidth_ = textWidth();
    heights_.reset(rowCount(), standardRowHeight());
}

// ---- Positions

ResultListView::Position ResultListView::normalized(Position position) const {
    if (rowCount() == 0) return {};
    position.row = std::clamp<qsizetype>(position.row, 0, rowCount() - 1);
    while (position.offset < 0 && position.row > 0) {
        --position.row;
        position.offset += rowHeight(position.row);
    }
    position.offset = std::max(0, position.offset);
    while (position.row < rowCount() - 1 && position.offset >= rowHeight(position.row)) {
        position.offset -= rowHeight(position.row);
        ++position.row;
    }
    return position;
}

ResultListView::Position ResultListView::lastTop() const {
    int remaining = viewport()->height();
    for (qsizetype index = rowCount() - 1; index >= 0; --index) {
        // The row's last pixels, measured from its end, whatever was estimated above them.
        const int height = layOutAbove(index, rowHeight(index), remaining);
        if (height >= remaining) return {index, height - remaining};
        remaining -= height;
    }
    return {};
}

qint64 ResultListView::pixelOf(Position position) const {
    return heights_.top(position.row) + position.offset;
}

ResultListView::Position ResultListView::positionAt(qint64 pixel) const {
    const qsizetype index = heights_.rowAt(pixel);
    layoutOf(index);  // measures the row; where it starts does not change
    return normalized(
        {index, static_cast<int>(std::min<qint64>(pixel - heights_.top(index), INT_MAX))});
}

void ResultListView::scrollBy(int dy) {
    if (rowCount() == 0 || dy == 0) return;
    if (dy > 0) {
        // What the move passes and shows is measured first, below the text at the top: that
        // text keeps its place, and the move takes it up by exactly dy.
        const int pixels = dy + viewport()->height();
        for (;;) {
            const LaidOut done = layOut(top_.row, top_.offset, top_.offset + pixels, top_.offset);
            top_.offset += done.shiftAbove;
            if (!done.any) break;
        }
        int y = rowHeight(top_.row) - top_.offset;
        for (qsizetype index = top_.row + 1; index < rowCount() && y < pixels; ++index) {
            while (layOut(index, 0, pixels - y, 0).any) {
            }
            y += rowHeight(index);
        }
        top_.offset += dy;
    } else {
        // Likewise above the top: what comes into view is measured keeping the text at the top
        // in its place, row by row upwards.
        int pixels = -dy;
        top_.offset = layOutAbove(top_.row, top_.offset, pixels);
        while (top_.offset < pixels && top_.row > 0) {
            pixels -= top_.offset;
            --top_.row;
            top_.offset = layOutAbove(top_.row, rowHeight(top_.row), pixels);
        }
        top_.offset = std::max(0, top_.offset - pixels);
    }
    settle();
}

void ResultListView::settle() {
    if (rowCount() > 0) {
        top_ = normalized(top_);
        top_ = std::min(top_, lastTop());
        // Measure what is in view; the text at the top keeps its place.
        const int view = viewport()->height();
        for (;;) {
            const LaidOut done = layOut(top_.row, top_.offset, top_.offset + view, top_.offset);
            top_.offset += done.shiftAbove;
            if (!done.any) break;
        }
        int y = rowHeight(top_.row) - top_.offset;
        for (qsizetype index = top_.row + 1; index < rowCount() && y < view; ++index) {
            while (layOut(index, 0, view - y, 0).any) {
            }
            y += rowHeight(index);
        }
        // A row in view may have measured shorter than estimated, which moves the end.
        top_ = std::min(top_, lastTop());

        // Long rows keep their slices' heights but not the layouts of slices far from the view.
        const int keepAbove = kKeptViews * view, keepBelow = (kKeptViews + 1) * view;
        for (auto& [index, layout] : layouts_) {
            const bool inView = index >= top_.row && index < top_.row + 64;
            const qint64 rowTop = inView ? pixelOf({index, 0}) - pixelOf(top_) : 0;
            for (LaidLine& line : layout.lines) {
                if (line.slices.size() < 2) continue;
                qint64 sliceTop = rowTop + line.y;
                for (Slice& slice : line.slices) {
                    if (slice.layout &&
                        (!inView || sliceTop + slice.height < -keepAbove || sliceTop > keepBelow)) {
                        slice.layout.reset();
                    }
                    sliceTop += slice.height;
                }
            }
        }
    } else {
        top_ = {};
    }
    updateScrollBar();
    viewport()->update();
}

void ResultListView::updateScrollBar() {
    const qint64 end = rowCount() > 0 ? pixelOf(lastTop()) : 0;
    barScale_ = std::max<qint64>(1, (end + kLargestBarValue - 1) / kLargestBarValue);
    QScrollBar* bar = verticalScrollBar();
    syncingScrollBar_ = true;
    bar->setRange(0, static_cast<int>(end / barScale_));
    bar->setPageStep(static_cast<int>(std::max<qint64>(1, pageStep() / barScale_)));
    bar->setSingleStep(static_cast<int>(std::max<qint64>(1, lineStep() / barScale_)));
    bar->setValue(static_cast<int>(std::min(end, pixelOf(top_)) / barScale_));
    syncingScrollBar_ = false;
}

void ResultListView::scrollContentsBy(int, int) {
    if (syncingScrollBar_ || rowCount() == 0) return;
    const QScrollBar* bar = verticalScrollBar();
    top_ =
        bar->value() >= bar->maximum() ? lastTop() : positionAt(qint64{bar->value()} * barScale_);
    settle();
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

QRect ResultListView::rowRect(qsizetype index) const {
    if (index < top_.row || index >= rowCount()) return {};
    int y = -top_.offset;
    for (qsizetype i = top_.row; i < index; ++i) {
        y += rowHeight(i);
        if (y >= viewport()->height()) return {};
    }
    return QRect(0, y, viewport()->width(), rowHeight(index));
}

// ---- Events

bool ResultListView::event(QEvent* event) {
    if (event->type() == QEvent::Paint) {
        // The frame around the viewport, drawn as the style draws a text field's, so that it
        // shows keyboard focus as a field does.
        QStylePainter painter(this);
        QStyleOptionFrame option;
        initStyleOption(&option);
        if (hasFocus()) option.state |= QStyle::State_HasFocus;
        painter.drawPrimitive(QStyle::PE_FrameLineEdit, option);
        return true;
    }
    return QAbstractScrollArea::event(event);
}

void ResultListView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    QColor separator = palette().color(QPalette::Mid);
    separator.setAlpha(90);
    const int view = viewport()->height();
    int y = -top_.offset;
    for (qsizetype index = top_.row; index < rowCount() && y < view; ++index) {
        RowLayout& layout = layoutOf(index);
        for (LaidLine& line : layout.lines) {
            painter.setPen(colorFor(line.color, palette()));
            int sliceY = y + line.y;
            for (Slice& slice : line.slices) {
                if (sliceY < view && sliceY + slice.height > 0) {
                    sliceLayout(line, slice)
                        .draw(&painter, QPointF(kRowInset, sliceY),
                              markFormats(line.marks, slice.start, slice.length, palette()));
                }
                sliceY += slice.height;
            }
        }
        y += layout.height;
        painter.setPen(separator);
        painter.drawLine(kRowInset, y - 1, viewport()->width() - kRowInset, y - 1);
    }
}

void ResultListView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    if (textWidth() != laidOutWidth_ && rowCount() > 0) {
        // Every row flows anew. The text at the top of the view stays at the top: the visual
        // line it is on is found again by its first character.
        RowLayout& top = layoutOf(top_.row);
        int lineIndex = -1;
        std::size_t sliceIndex = 0;
        qsizetype character = 0;
        int below = 0;
        for (std::size_t i = 0; i < top.lines.size() && lineIndex < 0; ++i) {
            LaidLine& line = top.lines[i];
            int sliceTop = line.y;
            for (std::size_t p = 0; p < line.slices.size(); ++p) {
                Slice& slice = line.slices[p];
                if (top_.offset >= sliceTop && top_.offset < sliceTop + slice.height) {
                    const QTextLayout& laid = sliceLayout(line, slice);
                    const int inSlice = top_.offset - sliceTop;
                    for (int v = 0; v < laid.lineCount(); ++v) {
                        const QTextLine visual = laid.lineAt(v);
                        if (inSlice < visual.y() + visual.height()) {
                            character = visual.textStart();
                            below = inSlice - static_cast<int>(visual.y());
                            break;
                        }
                    }
                    lineIndex = static_cast<int>(i);
                    sliceIndex = p;
                    break;
                }
                sliceTop += slice.height;
            }
        }
        const int oldOffset = top_.offset, oldHeight = std::max(1, top.height);

        laidOutWidth_ = textWidth();
        standardRowHeight_ = 0;
        heights_.reset(rowCount(), standardRowHeight());
        for (auto& [index, layout] : layouts_) {
            reflow(layout);
            heights_.setHeight(index, layout.height);
        }
        if (lineIndex >= 0) {
            LaidLine& line = top.lines[static_cast<std::size_t>(lineIndex)];
            Slice& slice = line.slices[sliceIndex];
            const QTextLine visual =
                sliceLayout(line, slice).lineForTextPosition(static_cast<int>(character));
            placeLines(top);
            heights_.setHeight(top_.row, top.height);
            int sliceTop = line.y;
            for (std::size_t p = 0; p < sliceIndex; ++p) sliceTop += line.slices[p].height;
            top_.offset = sliceTop + (visual.isValid()
                                          ? static_cast<int>(visual.y()) +
                                                std::min(below, static_cast<int>(visual.height()))
                                          : 0);
        } else {
            top_.offset = static_cast<int>(qint64{oldOffset} * top.height / oldHeight);
        }
    }
    settle();
}

void ResultListView::changeEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::LayoutDirectionChange:
            forgetLayouts();
            settle();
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
    int dy = -event->pixelDelta().y();
    if (dy == 0)
        dy = -event->angleDelta().y() * QApplication::wheelScrollLines() * lineStep() / 120;
    if (dy == 0) {
        event->ignore();
        return;
    }
    scrollBy(dy);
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
        top_ = {};
        settle();
    } else if (event == QKeySequence::MoveToEndOfDocument || event->key() == Qt::Key_End) {
        top_ = lastTop();
        settle();
    } else {
        QAbstractScrollArea::keyPressEvent(event);
    }
}

}  // namespace velmor
