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
constexpr int kFirstLayOut = 4096;  // device pixels of a new row measured at once
constexpr int kKeptViews = 2;       // slice layouts are kept within this many views of the view
constexpr qint64 kLargestBarValue = qint64{1} << 30;
// A slice is laid out with this much of the text after it, so that its last visual line ends
// where it would with the whole text after it.
constexpr qsizetype kLookahead = 1024;
// Text of the lookahead that a slice's last visual line must not reach into.
constexpr qsizetype kContext = 64;
// How far past the last slice laid out in order a slice may be and still be reached by laying
// out those between (about 25 ms); one farther starts a chain of its own this far ahead of it.
constexpr qsizetype kChainCharacters = qsizetype{256} << 10;
// A jump into text not laid out (End, the scroll bar, a resize) starts its chain a few slices
// ahead; one that grows upwards from a chain, as the view moves up, many, so that chains meet
// rarely on the way up.
constexpr qsizetype kChainLead = 3 * kSliceCharacters;
constexpr qsizetype kUpwardChainLead = 16 * kSliceCharacters;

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

qreal ResultListView::pixelRatio() const {
    return viewport()->devicePixelRatioF();
}

int ResultListView::scaled(int logical) const {
    return qRound(logical * pixelRatio());
}

int ResultListView::viewPixels() const {
    // Whole device pixels only: a pixel the view covers in part is not room for a row.
    return static_cast<int>(viewport()->height() * pixelRatio() + 1e-6);
}

const LinePitch& ResultListView::pitchOf(TextStyle style) const {
    std::optional<LinePitch>& pitch = pitches_[static_cast<std::size_t>(style)];
    if (!pitch) pitch = linePitchFor(fontFor(style), laidOutRatio_);
    return *pitch;
}

int ResultListView::lineStep() const {
    return pitchOf(TextStyle::Body).height;
}

int ResultListView::pageStep() const {
    return std::max(lineStep(), viewPixels() - lineStep());
}

// ---- Laying out rows

QTextLayout* ResultListView::newLayout(const LaidLine& line, qsizetype start,
                                       qsizetype length) const {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // The row's lines run as the window does, whatever the direction of a name in them.
    option.setTextDirection(layoutDirection());
    auto* layout = new QTextLayout(line.text.mid(start, length), fontFor(line.style));
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    return layout;
}

int ResultListView::estimate(const LaidLine& line, qsizetype length) const {
    const QFontMetrics metrics(fontFor(line.style));
    const qint64 width = qint64{length} * metrics.averageCharWidth();
    const int laidOutWidth = std::max(1, laidOutWidth_);
    const qint64 lines = std::max<qint64>(1, (width + laidOutWidth - 1) / laidOutWidth);
    return static_cast<int>(std::min<qint64>(lines * pitchOf(line.style).height, INT_MAX / 4));
}

void ResultListView::measureSlice(LaidLine& line, std::size_t index) const {
    std::vector<Slice>& slices = line.slices;
    if (slices[index].measured) return;
    // A slice follows on from the one before it where that one is measured. Where it is not,
    // those between the last measured one and this one are measured first, in order, if they
    // are few; else a chain starts a little ahead of this one.
    if (index > 0 && !slices[index - 1].measured) {
        std::size_t from = index - 1;
        while (from > 0 && !slices[from - 1].measured) --from;
        const qsizetype target = slices[index].start;
        if (target - slices[from].start > kChainCharacters) {
            const bool upwards = index + 1 < slices.size() && slices[index + 1].measured;
            const qsizetype lead = upwards ? kUpwardChainLead : kChainLead;
            while (from < index && target - slices[from].start > lead) ++from;
        }
        // Laying out moves where the later slices start, and may merge some into one before.
        while (from < slices.size() && slices[from].start < target) layOutSlice(line, from++);
        for (index = 0; index + 1 < slices.size() && slices[index + 1].start <= target;) ++index;
        if (slices[index].measured) return;
    }
    layOutSlice(line, index);
}

void ResultListView::layOutSlice(LaidLine& line, std::size_t index) const {
    std::vector<Slice>& slices = line.slices;
    Slice& slice = slices[index];
    // It may not reach past a measured slice after it, nor the end of the text.
    qsizetype limit = line.text.size();
    for (std::size_t next = index + 1; next < slices.size(); ++next) {
        if (slices[next].measured) {
            limit = slices[next].start;
            break;
        }
    }
    const qsizetype wanted = slice.start + slice.length;  // where it may end
    // The width the rows are laid out at, which a resize changes only once it has found where
    // the text at the top was.
    const StackRules rules{static_cast<qreal>(laidOutWidth_), laidOutRatio_, -1,
                           index == 0 ? line.valueStart : 0};
    qsizetype lookahead = kLookahead;
    for (;;) {
        const qsizetype end = std::min(limit, wanted + lookahead);
        slice.layout.reset(newLayout(line, slice.start, end - slice.start));
        StackRules stop = rules;
        if (end < limit) stop.stopAt = wanted - slice.start;
        const StackedLines stacked = stackLines(*slice.layout, pitchOf(line.style), stop);
        if (end < limit && stacked.end > end - slice.start - kContext) {
            lookahead *= 4;  // a visual line longer than the lookahead: more of the text after it
            continue;
        }
        slice.length = stacked.end;
        slice.height = stacked.height;
        slice.tops = stacked.tops;
        slice.measured = true;
        break;
    }
    // The next slices start where this one ends.
    const qsizetype cut = slice.start + slice.length;
    std::size_t next = index + 1;
    while (next < slices.size() && !slices[next].measured &&
           slices[next].start + slices[next].length <= cut) {
        slices.erase(slices.begin() + static_cast<std::ptrdiff_t>(next));
    }
    if (next < slices.size() && !slices[next].measured && slices[next].start != cut) {
        Slice& after = slices[next];
        after.length = after.start + after.length - cut;
        after.start = cut;
        after.height = estimate(line, after.length);
    }
}

QTextLayout& ResultListView::sliceLayout(LaidLine& line, std::size_t index) const {
    Slice& slice = line.slices[index];
    Q_ASSERT(slice.measured);
    if (!slice.layout) {
        // Made again from its own text: the same visual lines.
        slice.layout.reset(newLayout(line, slice.start, slice.length));
        stackLines(*slice.layout, pitchOf(line.style),
                   {static_cast<qreal>(laidOutWidth_), laidOutRatio_, -1,
                    index == 0 ? line.valueStart : 0});
    }
    return *slice.layout;
}

void ResultListView::placeLines(RowLayout& layout) const {
    int y = scaled(SearchResultRow::kPadding);
    for (std::size_t i = 0; i < layout.lines.size(); ++i) {
        LaidLine& line = layout.lines[i];
        if (i > 0) y += scaled(SearchResultRow::kSpacing);
        line.y = y;
        for (const Slice& slice : line.slices) y += slice.height;
    }
    layout.height = y + scaled(SearchResultRow::kPadding);
}

void ResultListView::reflow(RowLayout& layout) const {
    for (LaidLine& line : layout.lines) {
        for (Slice& slice : line.slices) {
            // Where it ended is a place where the line may wrap: a bound to start from again.
            slice.height = estimate(line, slice.length);
            slice.measured = false;
            slice.layout.reset();
            slice.tops.clear();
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
        LaidLine laid{line.text, line.style, line.color, line.marks, line.valueStart, 0, {}};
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

namespace {

// The height of the line's slices that start before `character`.
template <typename Slices>
int heightBefore(const Slices& slices, qsizetype character) {
    int height = 0;
    for (const auto& slice : slices) {
        if (slice.start >= character) break;
        height += slice.height;
    }
    return height;
}

}  // namespace

ResultListView::LaidOut ResultListView::layOut(qsizetype index, int top, int bottom,
                                               int anchor) const {
    RowLayout& layout = layoutOf(index);
    LaidOut result;
    for (LaidLine& line : layout.lines) {
        for (;;) {
            // The first slice in [top, bottom) that is not measured.
            int y = line.y;
            std::size_t found = line.slices.size();
            qsizetype below = line.text.size();  // the first text wholly below the anchor
            for (std::size_t i = 0; i < line.slices.size(); ++i) {
                const Slice& slice = line.slices[i];
                if (y >= anchor && below == line.text.size()) below = slice.start;
                if (found == line.slices.size() && !slice.measured && y < bottom &&
                    y + slice.height > top) {
                    found = i;
                }
                y += slice.height;
            }
            if (found == line.slices.size()) break;
            const int before = heightBefore(line.slices, below);
            measureSlice(line, found);
            result.shiftAbove += heightBefore(line.slices, below) - before;
            result.any = true;
            placeLines(layout);
        }
    }
    if (result.any) heights_.setHeight(index, layout.height);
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
        RowLayout layout;
        for (const RowLine& line : sample.lines) {
            LaidLine laid{line.text, line.style, TextColor::Default, {}, line.valueStart, 0, {}};
            laid.slices.push_back({0, line.text.size(), 0});
            measureSlice(laid, 0);
            layout.lines.push_back(std::move(laid));
        }
        placeLines(layout);
        standardRowHeight_ = layout.height;
    }
    return standardRowHeight_;
}

void ResultListView::forgetLayouts() {
    layouts_.clear();
    cachedCharacters_ = 0;
    laidOutWidth_ = textWidth();
    if (!qFuzzyCompare(laidOutRatio_, pixelRatio())) forgetPitches();
    heights_.reset(rowCount(), standardRowHeight());
}

void ResultListView::forgetPitches() {
    laidOutRatio_ = pixelRatio();
    pitches_ = {};
    standardRowHeight_ = 0;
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
    int remaining = viewPixels();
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
        const int pixels = dy + viewPixels();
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
        const int view = viewPixels();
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
        if (y >= viewPixels()) return {};
    }
    const qreal ratio = pixelRatio();
    const int top = static_cast<int>(std::floor(y / ratio));
    const int bottom = static_cast<int>(std::ceil((y + rowHeight(index)) / ratio));
    return QRect(0, top, viewport()->width(), bottom - top);
}

QVector<ResultListView::VisualLine> ResultListView::visualLines(qsizetype index) const {
    QVector<VisualLine> lines;
    const QRect row = rowRect(index);
    if (row.isEmpty()) return lines;
    int y = -top_.offset;
    for (qsizetype i = top_.row; i < index; ++i) y += rowHeight(i);
    RowLayout& layout = layoutOf(index);
    const int left = scaled(kRowInset), view = viewPixels();
    for (std::size_t l = 0; l < layout.lines.size(); ++l) {
        LaidLine& line = layout.lines[l];
        int sliceY = y + line.y;
        for (std::size_t p = 0; p < line.slices.size(); ++p) {
            const Slice& slice = line.slices[p];
            // Whatever is in view was measured when the view moved there.
            if (slice.measured && sliceY < view && sliceY + slice.height > 0) {
                const QTextLayout& laid = sliceLayout(line, p);
                for (int v = 0; v < laid.lineCount(); ++v) {
                    const QTextLine visual = laid.lineAt(v);
                    const int top = slice.tops[static_cast<std::size_t>(v)];
                    const int bottom = slice.bottomOf(static_cast<std::size_t>(v));
                    lines.append(
                        {static_cast<int>(l), slice.start + visual.textStart(), visual.textLength(),
                         QRect(
                             left, sliceY + top,
                             static_cast<int>(std::ceil(visual.naturalTextWidth() * pixelRatio())),
                             bottom - top)});
                }
            }
            sliceY += slice.height;
        }
    }
    return lines;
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
    if (!qFuzzyCompare(pixelRatio(), laidOutRatio_)) {
        // Moved to a screen of another scale: everything is measured again in its pixels.
        forgetLayouts();
        settle();
    }
    QPainter painter(viewport());
    const QColor separator = separatorColor(palette());
    const qreal ratio = pixelRatio();
    const int view = viewPixels();
    const qreal left = kRowInset, right = viewport()->width() - kRowInset;
    int y = -top_.offset;
    for (qsizetype index = top_.row; index < rowCount() && y < view; ++index) {
        RowLayout& layout = layoutOf(index);
        for (LaidLine& line : layout.lines) {
            painter.setPen(colorFor(line.color, palette()));
            int sliceY = y + line.y;
            for (std::size_t p = 0; p < line.slices.size(); ++p) {
                const Slice& slice = line.slices[p];
                if (slice.measured && sliceY < view && sliceY + slice.height > 0) {
                    sliceLayout(line, p).draw(
                        &painter, QPointF(left, sliceY / ratio),
                        markFormats(line.marks, slice.start, slice.length, palette()));
                }
                sliceY += slice.height;
            }
        }
        y += layout.height;
        // One device pixel, the row's last.
        painter.fillRect(QRectF(left, (y - 1) / ratio, right - left, 1 / ratio), separator);
    }
}

void ResultListView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    if (textWidth() != laidOutWidth_ && rowCount() > 0) {
        // Every row flows anew. The text at the top of the view stays at the top: the visual
        // line it is on is found again by its first character.
        RowLayout& top = layoutOf(top_.row);
        int lineIndex = -1;
        qsizetype character = 0;
        int below = 0;
        for (std::size_t i = 0; i < top.lines.size() && lineIndex < 0; ++i) {
            LaidLine& line = top.lines[i];
            int sliceTop = line.y;
            for (std::size_t p = 0; p < line.slices.size(); ++p) {
                if (top_.offset >= sliceTop && top_.offset < sliceTop + line.slices[p].height) {
                    const Slice& slice = line.slices[p];
                    const int inSlice = top_.offset - sliceTop;
                    character = slice.start;
                    below = inSlice;
                    const int lines = slice.measured ? sliceLayout(line, p).lineCount() : 0;
                    for (int v = lines - 1; v >= 0; --v) {
                        const int lineTop = slice.tops[static_cast<std::size_t>(v)];
                        if (inSlice >= lineTop) {
                            character = slice.start + slice.layout->lineAt(v).textStart();
                            below = inSlice - lineTop;
                            break;
                        }
                    }
                    lineIndex = static_cast<int>(i);
                    break;
                }
                sliceTop += line.slices[p].height;
            }
        }
        const int oldOffset = top_.offset, oldHeight = std::max(1, top.height);

        laidOutWidth_ = textWidth();
        standardRowHeight_ = 0;  // its lines may wrap at the new width
        heights_.reset(rowCount(), standardRowHeight());
        for (auto& [index, layout] : layouts_) {
            reflow(layout);
            heights_.setHeight(index, layout.height);
        }
        if (lineIndex >= 0) {
            LaidLine& line = top.lines[static_cast<std::size_t>(lineIndex)];
            const auto sliceOf = [&] {
                std::size_t p = 0;
                while (p + 1 < line.slices.size() && line.slices[p + 1].start <= character) ++p;
                return p;
            };
            // Measuring may move where the slices around it start.
            while (!line.slices[sliceOf()].measured) measureSlice(line, sliceOf());
            const std::size_t p = sliceOf();
            const QTextLayout& laid = sliceLayout(line, p);
            const Slice& slice = line.slices[p];
            const QTextLine visual =
                laid.lineForTextPosition(static_cast<int>(character - slice.start));
            placeLines(top);
            heights_.setHeight(top_.row, top.height);
            int offset = line.y;
            for (std::size_t q = 0; q < p; ++q) offset += line.slices[q].height;
            if (visual.isValid()) {
                const auto v = static_cast<std::size_t>(visual.lineNumber());
                offset += slice.tops[v] + std::min(below, slice.bottomOf(v) - slice.tops[v]);
            }
            top_.offset = offset;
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
            forgetPitches();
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
    wheelRemainder_ += dy;
    // A sum of fractions that should be whole may fall a rounding error short of it.
    const int whole = static_cast<int>(wheelRemainder_ + (wheelRemainder_ > 0 ? 1e-9 : -1e-9));
    wheelRemainder_ -= whole;
    scrollBy(whole);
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
