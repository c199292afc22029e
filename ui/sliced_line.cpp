#include "ui/sliced_line.h"

#include <QFontMetrics>
#include <QTextOption>
#include <algorithm>
#include <climits>

#include "ui/line_slices.h"
#include "ui/text_styles.h"

namespace velmor {
namespace {

// A slice is laid out with this much of the text after it, so that its last visual line ends
// where it would with the whole text after it.
constexpr qsizetype kLookahead = 1024;
// Text of the lookahead that a slice's last visual line must not reach into.
constexpr qsizetype kContext = 64;
// How far past the last slice measured in order a slice may be and still be reached by measuring
// those between (about 25 ms); one farther starts a chain of its own this far ahead of it.
constexpr qsizetype kChainCharacters = qsizetype{256} << 10;
// A jump into text not measured (End, the scroll bar, a resize) starts its chain a few slices
// ahead; one that grows upwards from a chain, as the view moves up, many, so that chains meet
// rarely on the way up.
constexpr qsizetype kChainLead = 3 * kSliceCharacters;
constexpr qsizetype kUpwardChainLead = 16 * kSliceCharacters;
// An estimate is at most this tall, so that sums of a few estimates stay within an int.
constexpr qint64 kTallestEstimate = INT_MAX / 4;

}  // namespace

const LinePitch& WrapRules::pitch(TextStyle style) {
    std::optional<LinePitch>& pitch = pitches_[static_cast<std::size_t>(style)];
    if (!pitch) pitch = linePitchFor(fontFor(style), pixelRatio_);
    return *pitch;
}

SlicedLine SlicedLine::cut(const RowLine& line) {
    SlicedLine sliced{line, 0, {}};
    const qsizetype size = line.text.size();
    if (size <= 2 * kSliceCharacters) {
        sliced.slices.push_back({0, size, 0});
    } else {
        for (qsizetype start = 0; start < size;) {
            const qsizetype end = sliceEnd(line.text, start);
            sliced.slices.push_back({start, end - start, 0});
            start = end;
        }
    }
    return sliced;
}

void SlicedLine::reestimate(WrapRules& rules) {
    for (Slice& slice : slices) {
        // Where it ended is a place where the line may wrap: a bound to start from again.
        slice.height = estimate(slice.length, rules);
        slice.measured = false;
        slice.layout.reset();
        slice.tops.clear();
    }
}

void SlicedLine::measure(std::size_t index, WrapRules& rules) {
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
        // Measuring moves where the later slices start, and may merge some into one before.
        while (from < slices.size() && slices[from].start < target) {
            measureFromItsStart(from++, rules);
        }
        index = sliceAt(target);
        if (slices[index].measured) return;
    }
    measureFromItsStart(index, rules);
}

void SlicedLine::measureFromItsStart(std::size_t index, WrapRules& rules) {
    Slice& slice = slices[index];
    // It may not reach past a measured slice after it, nor the end of the text.
    qsizetype limit = content.text.size();
    for (std::size_t next = index + 1; next < slices.size(); ++next) {
        if (slices[next].measured) {
            limit = slices[next].start;
            break;
        }
    }
    const qsizetype wanted = slice.start + slice.length;  // where it may end
    const StackRules stackRules{static_cast<qreal>(rules.width()), rules.pixelRatio(), -1,
                                index == 0 ? content.valueStart : 0};
    const LinePitch& pitch = rules.pitch(content.style);
    qsizetype lookahead = kLookahead;
    for (;;) {
        const qsizetype end = std::min(limit, wanted + lookahead);
        slice.layout = makeTextLayout(slice.start, end - slice.start, rules);
        StackRules stop = stackRules;
        if (end < limit) stop.stopAt = wanted - slice.start;
        const StackedLines stacked = stackLines(*slice.layout, pitch, stop);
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
        after.height = estimate(after.length, rules);
    }
}

QTextLayout& SlicedLine::textLayout(std::size_t index, WrapRules& rules) {
    Slice& slice = slices[index];
    Q_ASSERT(slice.measured);
    if (!slice.layout) {
        // Made again from its own text: the same visual lines.
        slice.layout = makeTextLayout(slice.start, slice.length, rules);
        stackLines(*slice.layout, rules.pitch(content.style),
                   {static_cast<qreal>(rules.width()), rules.pixelRatio(), -1,
                    index == 0 ? content.valueStart : 0});
    }
    return *slice.layout;
}

int SlicedLine::heightBefore(qsizetype character) const {
    int height = 0;
    for (const Slice& slice : slices) {
        if (slice.start >= character) break;
        height += slice.height;
    }
    return height;
}

std::size_t SlicedLine::sliceAt(qsizetype character) const {
    std::size_t index = 0;
    while (index + 1 < slices.size() && slices[index + 1].start <= character) ++index;
    return index;
}

std::unique_ptr<QTextLayout> SlicedLine::makeTextLayout(qsizetype start, qsizetype length,
                                                        const WrapRules& rules) const {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // The row's lines run as the window does, whatever the direction of a name in them.
    option.setTextDirection(rules.direction());
    auto layout =
        std::make_unique<QTextLayout>(content.text.mid(start, length), fontFor(content.style));
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    return layout;
}

int SlicedLine::estimate(qsizetype length, WrapRules& rules) const {
    const QFontMetrics metrics(fontFor(content.style));
    const qint64 width = qint64{length} * metrics.averageCharWidth();
    const int wrapWidth = std::max(1, rules.width());
    const qint64 lines = std::max<qint64>(1, (width + wrapWidth - 1) / wrapWidth);
    return static_cast<int>(
        std::min<qint64>(lines * rules.pitch(content.style).height, kTallestEstimate));
}

}  // namespace velmor
