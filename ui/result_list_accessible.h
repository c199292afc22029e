// The result list as assistive technology sees it: a list whose children are its rows, each a
// list item named by the row's texts. Row interfaces are made only when asked for, kept by the
// list's interface with their indices both ways, and dropped when the list's rows are.
#pragma once

#include <QAccessibleWidget>
#include <QHash>
#include <QMetaObject>

namespace velmor {

class ResultListView;

// Makes the list's interface for every ResultListView that assistive technology asks for.
void installResultListAccessibility();

class ResultListAccessible : public QAccessibleWidget {
  public:
    explicit ResultListAccessible(ResultListView* view);
    ~ResultListAccessible() override;

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

  private:
    ResultListView* view() const;
    // Deletes the row interfaces made so far.
    void forgetRows();

    // The row interfaces made so far (registered with Qt, which deletes them when told), by row
    // and by id.
    struct MadeRows {
        QHash<int, QAccessible::Id> idOfRow;
        QHash<QAccessible::Id, int> rowOfId;
    };
    // child() makes them from a const function, as Qt's interfaces make their children.
    mutable MadeRows made_;
    QMetaObject::Connection rowsDropped_;
};

}  // namespace velmor
