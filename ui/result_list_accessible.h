// The result list as assistive technology sees it: a list whose children are its rows, each a
// list item named by the row's texts. Row interfaces are made only when asked for and are
// dropped when the list gets new results.
#pragma once

#include <QAccessibleWidget>

namespace velmor {

class ResultListView;

void installResultListAccessibility();

class ResultListAccessible : public QAccessibleWidget {
  public:
    explicit ResultListAccessible(ResultListView* view);

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

    static void forgetRows(const ResultListView* view);

  private:
    ResultListView* view() const;
};

}  // namespace velmor
