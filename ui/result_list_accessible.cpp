#include "ui/result_list_accessible.h"

#include <QPointer>
#include <algorithm>
#include <climits>

#include "ui/result_list_view.h"

namespace velmor {
namespace {

// A row's name is a bounded start of its texts, so that a minified file's line of megabytes does
// not swamp a screen reader; the whole texts are there through the text interface.
constexpr qsizetype kNameCharacters = 500;

class ResultRowAccessible : public QAccessibleInterface, public QAccessibleTextInterface {
  public:
    ResultRowAccessible(ResultListView* view, qsizetype index) : view_(view), index_(index) {}

    bool isValid() const override { return view_ && index_ < view_->rowCount(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return view_ ? QAccessible::queryAccessibleInterface(view_) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        if (!isValid() || (t != QAccessible::Name && t != QAccessible::Description)) return {};
        const QString whole = fullText();
        if (whole.size() <= kNameCharacters) return whole;
        return whole.left(kNameCharacters) + QChar(0x2026);
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::TextInterface ? static_cast<QAccessibleTextInterface*>(this)
                                                  : nullptr;
    }

    // The text interface: read only, no selection, no cursor.
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override {
        const QString whole = fullText();
        start = std::clamp(start, 0, static_cast<int>(std::min<qsizetype>(whole.size(), INT_MAX)));
        end = std::clamp(end, start, static_cast<int>(std::min<qsizetype>(whole.size(), INT_MAX)));
        return whole.mid(start, end - start);
    }
    int characterCount() const override {
        return static_cast<int>(std::min<qsizetype>(fullText().size(), INT_MAX));
    }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* start, int* end) const override {
        *start = *end = offset;
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        const QRect local = view_->rowRect(index_);
        if (local.isEmpty()) return {};
        return QRect(view_->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.readOnly = true;
        if (!isValid() || view_->rowRect(index_).isEmpty()) {
            state.invisible = true;
            state.offscreen = true;
        }
        return state;
    }

  private:
    QString fullText() const { return isValid() ? view_->rowText(index_) : QString(); }

    QPointer<ResultListView> view_;
    qsizetype index_;
};

QAccessibleInterface* resultListFactory(const QString&, QObject* object) {
    if (auto* view = qobject_cast<ResultListView*>(object)) return new ResultListAccessible(view);
    return nullptr;
}

}  // namespace

void installResultListAccessibility() {
    // Qt keeps a factory once however often it is installed, so each view installs it.
    QAccessible::installFactory(resultListFactory);
}

ResultListAccessible::ResultListAccessible(ResultListView* view)
    : QAccessibleWidget(view, QAccessible::List),
      rowsDropped_(
          QObject::connect(view, &ResultListView::rowsDropped, view, [this] { forgetRows(); })) {}

ResultListAccessible::~ResultListAccessible() {
    QObject::disconnect(rowsDropped_);
    forgetRows();
}

ResultListView* ResultListAccessible::view() const {
    return static_cast<ResultListView*>(widget());
}

int ResultListAccessible::childCount() const {
    return static_cast<int>(std::min<qsizetype>(view()->rowCount(), INT_MAX));
}

QAccessibleInterface* ResultListAccessible::child(int index) const {
    if (index < 0 || index >= childCount()) return nullptr;
    if (const auto found = made_.idOfRow.constFind(index); found != made_.idOfRow.constEnd()) {
        return QAccessible::accessibleInterface(*found);
    }
    auto* row = new ResultRowAccessible(view(), index);
    const QAccessible::Id id = QAccessible::registerAccessibleInterface(row);
    made_.idOfRow.insert(index, id);
    made_.rowOfId.insert(id, index);
    return row;
}

int ResultListAccessible::indexOfChild(const QAccessibleInterface* child) const {
    if (!child) return -1;
    const QAccessible::Id id = QAccessible::uniqueId(const_cast<QAccessibleInterface*>(child));
    return made_.rowOfId.value(id, -1);
}

QAccessibleInterface* ResultListAccessible::childAt(int x, int y) const {
    const QPoint local = view()->viewport()->mapFromGlobal(QPoint(x, y));
    for (qsizetype index = view()->firstVisibleRow(); index < view()->rowCount(); ++index) {
        const QRect rect = view()->rowRect(index);
        if (rect.isEmpty()) break;
        if (rect.contains(local)) return child(static_cast<int>(index));
    }
    return nullptr;
}

void ResultListAccessible::forgetRows() {
    for (const QAccessible::Id id : std::as_const(made_.idOfRow)) {
        QAccessible::deleteAccessibleInterface(id);
    }
    made_ = {};
}

}  // namespace velmor
