// A result list shown on the screen with rows of its own, for the list's tests.
#pragma once

#include <QScrollBar>
#include <QtTest>

#include "search/results/result_store.h"
#include "ui/result_list_view.h"

namespace velmor::testing {

struct ShownList {
    ResultStore store;
    ResultListView view;

    explicit ShownList(ResultStore rows, QSize size = {700, 400}) : store(std::move(rows)) {
        view.resize(size);
        view.show();
        if (!QTest::qWaitForWindowExposed(&view)) qFatal("the list was never shown");
        view.setResults(&store);
    }
    QScrollBar* bar() const { return view.verticalScrollBar(); }
    QImage shot() const { return view.viewport()->grab().toImage(); }
    void key(Qt::Key key) { QTest::keyClick(&view, key); }
};

}  // namespace velmor::testing
