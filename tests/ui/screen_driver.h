// A search screen in a window of its own, driven as a user would (clicks and keystrokes), with
// the folder dialog answered in the test's place, one queued answer per press; widgets are found
// by their object names.
#pragma once

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <deque>
#include <memory>

#include "state/content_view.h"
#include "tests/fixture_tree.h"
#include "ui/elided_label.h"
#include "ui/folder_dialog.h"
#include "ui/result_list_view.h"
#include "ui/search_screen.h"

namespace velmor::testing {

// Answers the folder dialog in a test's place, one queued answer per press.
struct DialogAnswers {
    std::deque<FolderAnswer> answers;
    int asked = 0;
    FolderDialog dialog() {
        return [this](QWidget*) {
            ++asked;
            FolderAnswer answer = answers.empty() ? FolderAnswer{} : answers.front();
            if (!answers.empty()) answers.pop_front();
            return answer;
        };
    }
};

struct Screen {
    DialogAnswers dialog;
    std::unique_ptr<SearchScreen> screen;

    Screen() : screen(std::make_unique<SearchScreen>(ContentView(), dialog.dialog())) {
        screen->resize(1000, 720);
        screen->show();
        settle();
    }
    template <typename T>
    T* find(const char* name) const {
        T* widget = screen->findChild<T*>(name);
        if (!widget) qFatal("no widget named %s", name);
        return widget;
    }
    QPushButton* selectFolder() const { return find<QPushButton>("selectFolderButton"); }
    ElidedLabel* label() const { return find<ElidedLabel>("folderLabel"); }
    QLineEdit* field() const { return find<QLineEdit>("searchField"); }
    QPushButton* search() const { return find<QPushButton>("searchButton"); }
    ResultListView* list() const { return find<ResultListView>("resultList"); }
    const ContentView& state() const { return screen->content(); }

    void chooseFolder(const QString& path) {
        dialog.answers.push_back({true, path});
        QTest::mouseClick(selectFolder(), Qt::LeftButton);
        settle();
    }
    void type(const QString& text) {
        QTest::keyClicks(field(), text);
        settle();
    }
    void pressSearch() {
        QTest::mouseClick(search(), Qt::LeftButton);
        settle();
    }
    void searchIn(const FixtureTree& tree, const QString& query) {
        chooseFolder(QString::fromStdString(tree.root()));
        type(query);
        pressSearch();
    }
    static void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
};

}  // namespace velmor::testing
