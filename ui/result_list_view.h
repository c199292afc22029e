// ResultListView: the scrolling list of result rows, built for millions of rows.
//
// It draws straight from the results (no widget and no stored layout per row): only the rows
// in view are laid out, each with its lines wrapped to the list's width. The scroll position is
// a row and a pixel offset into it, so that reaching any row costs the same whatever the
// list's length; the scroll bar counts rows. The wheel scrolls by pixels, so a row taller than
// the view can be read whole; keys and the scroll bar move by rows and pages. It keeps no
// selection and rows take no input. Rows reach assistive technology as list items.
#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QTextLayout>
#include <memory>
#include <unordered_map>
#include <vector>

#include "search/result_store.h"
#include "ui/search_result_row.h"

namespace velmor {

class ResultListView : public QAbstractScrollArea {
    Q_OBJECT

  public:
    explicit ResultListView(QWidget* parent = nullptr);
    ~ResultListView() override;

    // Shows `results` (which must outlive the view or the next call) from the top.
    void setResults(const ResultStore* results);

    qsizetype rowCount() const;
    SearchResultRow row(qsizetype index) const;
    // Where the row is drawn, in viewport coordinates; empty when it is out of view.
    QRect rowRect(qsizetype index) const;
    qsizetype firstVisibleRow() const { return top_.row; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;

  private:
    struct Position {
        qsizetype row = 0;
        int offset = 0;  // pixels of `row` scrolled out above the view
        friend auto operator<=>(const Position&, const Position&) = default;
    };
    // A line of a row's text: laid out whole, or, when it is long (a minified file's line of
    // megabytes), in pieces that are laid out only once they come into view; until then a
    // piece's height is estimated from its length.
    struct Piece {
        qsizetype start, length;
        int height;  // estimated until laid out
        std::shared_ptr<QTextLayout> layout;
    };
    struct LaidLine {
        QString text;
        QFont font;
        QColor color;
        int y = 0;  // in the row
        std::vector<Piece> pieces;
    };
    struct RowLayout {
        std::vector<LaidLine> lines;
        int height = 0;
    };

    const RowLayout& layoutOf(qsizetype index) const;
    // Lays out the pieces of the row's lines that fall in [top, bottom) of the row, and updates
    // the row's height and its lines' places to what they measure.
    void layOutPieces(RowLayout& layout, int top, int bottom) const;
    // Estimates the heights of the row's pieces anew for the current width, and lays out its
    // start.
    void reflow(RowLayout& layout) const;
    int rowHeight(qsizetype index) const { return layoutOf(index).height; }
    int textWidth() const;
    void forgetLayouts();
    Position lastTop() const;
    void setTop(Position top);
    void scrollByPixels(int dy);
    void updateScrollBar();

    const ResultStore* results_ = nullptr;
    Position top_;
    mutable std::unordered_map<qsizetype, RowLayout> layouts_;
    bool syncingScrollBar_ = false;
    // Interfaces made for rows that assistive technology asked for, by row; registered with Qt.
    mutable QHash<qsizetype, unsigned> accessibleRows_;

    friend class ResultListAccessible;
};

}  // namespace velmor
