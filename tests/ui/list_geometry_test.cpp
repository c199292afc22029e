// The result list's geometry over made-up rows: places and pixels, the end of the list, moves
// that take the text by exactly their step while estimates are replaced by measured heights,
// the scroll bar's scale for lists taller than an int, and wheel fractions that add up.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "ui/list_geometry.h"

namespace velmor {
namespace {

// A band of a row that is measured on its own, as a long line's slice is in the list.
struct Band {
    int estimate;
    int real;
    bool measured = false;
    int height() const { return measured ? real : estimate; }
};

// Rows of one band of `standard` pixels, measured, but those given bands of their own, which
// count their estimates until measured. A row's height counts once the row has been looked at.
class MadeUpRows final : public MeasurableRows {
  public:
    MadeUpRows(qsizetype count, int standard) : count_(count) { heights_.reset(count, standard); }

    void setRow(qsizetype row, std::vector<Band> bands) { rows_[row] = {std::move(bands)}; }
    // A row of `count` bands, each estimated at `estimate`, measuring as real(band).
    template <typename Real>
    void setTallRow(qsizetype row, int count, int estimate, Real real) {
        std::vector<Band> bands;
        for (int i = 0; i < count; ++i) bands.push_back({estimate, real(i)});
        setRow(row, std::move(bands));
    }

    qsizetype rowCount() const override { return count_; }
    const RowHeights& heights() const override { return heights_; }
    int height(qsizetype row) override {
        look(row);
        return heights_.height(row);
    }
    Measurement measure(qsizetype row, int top, int bottom, int anchor) override {
        look(row);
        Measurement done;
        const auto found = rows_.find(row);
        if (found == rows_.end()) return done;
        for (;;) {
            int y = 0;
            Band* next = nullptr;
            for (Band& band : found->second.bands) {
                if (!band.measured && y < bottom && y + band.height() > top) {
                    next = &band;
                    break;
                }
                y += band.height();
            }
            if (!next) break;
            if (y < anchor) done.grewAbove += next->real - next->estimate;
            next->measured = true;
            done.measuredAny = true;
        }
        heights_.setHeight(row, sum(found->second.bands));
        return done;
    }

    // A place in the text, which measuring does not move: a row, a band of it, and the pixels
    // of that (measured) band above the place.
    struct Place {
        qsizetype row;
        std::size_t band;
        int into;
    };
    Place placeAt(ListPosition position) const {
        const auto found = rows_.find(position.row);
        if (found == rows_.end()) return {position.row, 0, position.offset};
        int y = 0;
        for (std::size_t i = 0; i < found->second.bands.size(); ++i) {
            const Band& band = found->second.bands[i];
            if (position.offset < y + band.height()) {
                EXPECT_TRUE(band.measured) << "the top is on text not measured";
                return {position.row, i, position.offset - y};
            }
            y += band.height();
        }
        return {position.row, found->second.bands.size(), position.offset - y};
    }
    // Where the place is now.
    qint64 pixelOf(const Place& place) const {
        qint64 pixel = heights_.top(place.row) + place.into;
        if (const auto found = rows_.find(place.row); found != rows_.end()) {
            for (std::size_t i = 0; i < place.band; ++i) pixel += found->second.bands[i].height();
        }
        return pixel;
    }
    // Whether every band from a's to b's is measured.
    bool allMeasuredBetween(const Place& a, const Place& b) const {
        for (const auto& [row, made] : rows_) {
            for (std::size_t i = 0; i < made.bands.size(); ++i) {
                const bool after = row > a.row || (row == a.row && i >= a.band);
                const bool before = row < b.row || (row == b.row && i <= b.band);
                if (after && before && !made.bands[i].measured) return false;
            }
        }
        return true;
    }

  private:
    struct Made {
        std::vector<Band> bands;
        bool looked = false;
    };
    static int sum(const std::vector<Band>& bands) {
        int total = 0;
        for (const Band& band : bands) total += band.height();
        return total;
    }
    void look(qsizetype row) {
        const auto found = rows_.find(row);
        if (found == rows_.end() || found->second.looked) return;
        found->second.looked = true;
        heights_.setHeight(row, sum(found->second.bands));
    }

    qsizetype count_;
    RowHeights heights_;
    std::map<qsizetype, Made> rows_;
};

// Rows whose heights are known: one measured band each.
MadeUpRows rowsOf(const std::vector<int>& heights) {
    MadeUpRows rows(static_cast<qsizetype>(heights.size()), 1);
    for (std::size_t i = 0; i < heights.size(); ++i) {
        rows.setRow(static_cast<qsizetype>(i), {{heights[i], heights[i], true}});
    }
    return rows;
}

TEST(ListGeometry, NormalizedPlacesAreWithinTheRowsAndTheirRow) {
    MadeUpRows rows = rowsOf({10, 20, 30});
    const ListGeometry geometry(rows);
    const struct {
        ListPosition given, expected;
    } cases[] = {
        {{0, 0}, {0, 0}},   {{0, 9}, {0, 9}},   {{0, 10}, {1, 0}},  {{0, 35}, {2, 5}},
        {{2, -15}, {1, 5}}, {{1, -5}, {0, 5}},  {{1, -40}, {0, 0}}, {{7, 3}, {2, 3}},
        {{-2, 4}, {0, 4}},  {{2, 45}, {2, 45}},  // the last row's offset is not cut
    };
    for (const auto& [given, expected] : cases) {
        EXPECT_EQ(geometry.normalized(given), expected) << given.row << " " << given.offset;
    }
    MadeUpRows none(0, 40);
    EXPECT_EQ(ListGeometry(none).normalized({3, 7}), (ListPosition{0, 0}));
}

TEST(ListGeometry, EveryPixelIsAPlaceAndBack) {
    MadeUpRows rows = rowsOf({10, 1, 25, 7, 40, 3});
    const ListGeometry geometry(rows);
    for (qint64 pixel = 0; pixel < 86; ++pixel) {
        const ListPosition place = geometry.positionAt(pixel);
        EXPECT_EQ(geometry.pixelOf(place), pixel);
        EXPECT_GE(place.offset, 0);
        EXPECT_LT(place.offset, rows.height(place.row));
    }
}

TEST(ListGeometry, RowsStartInViewUntilTheViewEnds) {
    MadeUpRows rows = rowsOf({10, 20, 30, 40});
    ListGeometry geometry(rows);
    geometry.setTop({1, 5});
    const struct {
        qsizetype row;
        int view;
        std::optional<int> top;
    } cases[] = {
        {0, 100, std::nullopt}, {1, 100, -5}, {2, 100, 15},          {3, 100, 45},
        {4, 100, std::nullopt}, {3, 46, 45},  {3, 45, std::nullopt},
    };
    for (const auto& [row, view, top] : cases) {
        EXPECT_EQ(geometry.rowTopInView(row, view), top) << row << " in " << view;
    }
}

// 400 rows of 40 pixels with tall ones among them whose bands are estimated wrong: too short,
// too tall, or both in turn.
MadeUpRows rowsWithTallOnes() {
    MadeUpRows rows(400, 40);
    rows.setTallRow(150, 100, 100, [](int i) { return 60 + 40 * (i % 3); });
    rows.setTallRow(152, 30, 50, [](int) { return 90; });
    rows.setTallRow(153, 30, 90, [](int) { return 30; });
    rows.setTallRow(155, 4, 70, [](int i) { return 1 + 50 * i; });
    return rows;
}

TEST(ListGeometry, AMoveTakesTheTextByExactlyItsStepWhileEstimatesAreReplaced) {
    constexpr int kView = 600;
    const ListPosition starts[] = {{149, 10},  {150, 3000}, {150, 9990}, {152, 100},
                                   {153, 500}, {155, 30},   {160, 0}};
    for (const ListPosition start : starts) {
        for (const int dy : {1, 37, 562, 4000, -1, -37, -562, -4000}) {
            SCOPED_TRACE(testing::Message()
                         << "from " << start.row << "/" << start.offset << " by " << dy);
            MadeUpRows rows = rowsWithTallOnes();
            ListGeometry geometry(rows);
            geometry.setTop(start);
            geometry.measureView(kView);
            const MadeUpRows::Place before = rows.placeAt(geometry.top());
            geometry.scrollBy(dy, kView);
            geometry.measureView(kView);
            const MadeUpRows::Place after = rows.placeAt(geometry.top());
            EXPECT_EQ(rows.pixelOf(after) - rows.pixelOf(before), dy);
            // What the move passed and what is in view now were measured before it moved.
            EXPECT_TRUE(dy > 0 ? rows.allMeasuredBetween(before, after)
                               : rows.allMeasuredBetween(after, before));
            EXPECT_TRUE(rows.allMeasuredBetween(
                after, rows.placeAt(geometry.normalized(
                           {geometry.top().row, geometry.top().offset + kView - 1}))));
        }
    }
}

TEST(ListGeometry, TheLastTopShowsTheLastPixelAtTheBottomOfTheView) {
    for (const int view : {1, 39, 600, 5000}) {
        SCOPED_TRACE(view);
        MadeUpRows rows = rowsWithTallOnes();
        rows.setTallRow(399, 50, 40, [](int i) { return 20 + i; });
        ListGeometry geometry(rows);
        geometry.setTop(geometry.lastTop(view));
        geometry.measureView(view);
        EXPECT_EQ(geometry.pixelOf(geometry.top()) + view, rows.heights().total());
        // Nothing below moves it: the end stays the end.
        const ListPosition end = geometry.top();
        geometry.scrollBy(1000, view);
        geometry.measureView(view);
        EXPECT_EQ(geometry.top(), end);
    }
    MadeUpRows few = rowsOf({10, 20});
    EXPECT_EQ(ListGeometry(few).lastTop(100), (ListPosition{0, 0}));
}

TEST(ListGeometry, AListTallerThanAnIntIsReachedToItsLastPixel) {
    MadeUpRows rows(100'000'000, 50);  // 5 000 000 000 pixels
    rows.setTallRow(99'999'990, 20, 100, [](int) { return 40; });
    ListGeometry geometry(rows);
    geometry.setTop(geometry.lastTop(600));
    geometry.measureView(600);
    const qint64 end = geometry.pixelOf(geometry.top());
    EXPECT_EQ(end + 600, rows.heights().total());
    const ScrollBarScale scale(end);
    EXPECT_LE(scale.valueOf(end), ScrollBarScale::kLargestValue);
    EXPECT_GT(scale.valueOf(end), ScrollBarScale::kLargestValue / 2);
    // The bar's middle is the list's middle row, reached at once.
    const qint64 pixel = scale.pixelOf(scale.valueOf(end) / 2);
    const ListPosition middle = geometry.positionAt(pixel);
    EXPECT_EQ(middle, (ListPosition{pixel / 50, static_cast<int>(pixel % 50)}));
    EXPECT_NEAR(static_cast<double>(middle.row), 50'000'000.0, 1000.0);
}

TEST(ScrollBarScale, CountsPixelsWhileTheListFitsAnIntsRange) {
    const struct {
        qint64 end;
        qint64 perValue;
        int line, lineValues;
    } cases[] = {
        {0, 1, 17, 17},
        {ScrollBarScale::kLargestValue, 1, 17, 17},
        {ScrollBarScale::kLargestValue + 1, 2, 17, 8},
        {10'000'000'000, 10, 17, 1},
        {10'000'000'000, 10, 5, 1},  // a step is at least one value
    };
    for (const auto& [end, perValue, line, lineValues] : cases) {
        const ScrollBarScale scale(end);
        EXPECT_EQ(scale.pixelsPerValue(), perValue) << end;
        EXPECT_EQ(scale.stepOf(line), lineValues) << end;
        EXPECT_LE(scale.valueOf(end), ScrollBarScale::kLargestValue) << end;
    }
}

TEST(PixelRemainder, FractionsAddUpToWholePixels) {
    const struct {
        std::vector<qreal> moves;
        int whole;
    } cases[] = {
        {std::vector<qreal>(3, 1.0 / 3), 1},
        {std::vector<qreal>(10, 0.1), 1},
        {std::vector<qreal>(40, -17.0 / 40), -17},
        {{0.7, -0.7, 0.7}, 0},
        {{2.5, 2.5, -0.25}, 5},  // what is left over is less than a pixel either way
    };
    for (const auto& [moves, whole] : cases) {
        PixelRemainder remainder;
        int taken = 0;
        for (const qreal move : moves) taken += remainder.take(move);
        EXPECT_EQ(taken, whole);
    }
}

TEST(DevicePixels, APixelCoveredInPartIsNoRoomAndARowTouchesEveryPixelItMeets) {
    EXPECT_EQ(wholeDevicePixels(400, 1.25), 500);
    EXPECT_EQ(wholeDevicePixels(333, 1.5), 499);
    EXPECT_EQ(logicalSpan(5, 10, 2.0).top, 2);
    EXPECT_EQ(logicalSpan(5, 10, 2.0).bottom, 8);
    EXPECT_EQ(logicalSpan(-3, 10, 1.5).top, -2);
    EXPECT_EQ(pageStepFor(400, 17), 383);
    EXPECT_EQ(pageStepFor(20, 17), 17);  // never less than a line
}

}  // namespace
}  // namespace velmor
