// SearchScreen: the window's content, drawn from one ContentView's state.
//
// Top to bottom, 10 points apart inside the standard margin: the folder row ("Select Folder"
// and the folder label), the search field, the Search button, a divider and the result list,
// which takes all the height that is left. The folder row and the button keep their natural
// width at the leading edge; the field, divider and list span the width. Never smaller than
// 800 x 600, margin included, except on a screen with less room (a small screen, or a large
// scale), where the least size is the room there is, so that the whole window can be seen.
//
// The widgets hold no state of their own: every write to the ContentView asks for one rebuild,
// which runs once the current action has returned and brings the widgets in line with the state.
// So a search, which runs to its end inside the Search button's action, is shown once, whole. A
// search that ran out of memory or descriptors is shown with the hits it found, and a message
// over the list says so (the only message the screen shows).
#pragma once

#include <QWidget>

#include "state/content_view.h"
#include "ui/folder_dialog.h"

class QLineEdit;
class QPushButton;
class QFrame;

namespace velmor {

class ElidedLabel;
class ResultListView;

class SearchScreen : public QWidget {
    Q_OBJECT

  public:
    explicit SearchScreen(ContentView content, FolderDialog folderDialog = runFolderDialog,
                          QWidget* parent = nullptr);
    ~SearchScreen() override;

    const ContentView& content() const { return content_; }

    // The folder label's text for a state: the folder's path, or "No folder selected".
    static QString folderLabelText(const std::optional<FolderLocation>& folder);

    // `wanted` as far as the window's screen has room for it, its frame included.
    QSize fitted(QSize wanted) const;

  protected:
    bool event(QEvent* event) override;

  private:
    void fitToScreen();
    void selectFolder();
    void requestRebuild();
    void rebuild(std::uint8_t changes);
    // After a search that ran out of memory or descriptors: a message, over the list shown, that
    // says so and how many hits the list holds.
    void saySearchEndedEarly();

    ContentView content_;
    FolderDialog folderDialog_;
    bool showingState_ = false;  // the screen itself is writing the state into the widgets

    QPushButton* selectFolderButton_;
    ElidedLabel* folderLabel_;
    QLineEdit* searchField_;
    QPushButton* searchButton_;
    QFrame* divider_;
    ResultListView* resultList_;
};

}  // namespace velmor
