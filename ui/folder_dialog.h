// The folder-open dialog, as the Select Folder action uses it: modal to the whole application,
// folders only, one at a time, nothing preset (no title, prompt or start folder). A test hands
// the screen a function of its own in place of runFolderDialog.
#pragma once

#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace velmor {

struct FolderAnswer {
    bool confirmed = false;
    std::optional<QString>
        folder;  // after a confirmation: the chosen folder, if the dialog gave one
};

using FolderDialog = std::function<FolderAnswer(QWidget* parent)>;

FolderAnswer runFolderDialog(QWidget* parent);

}  // namespace velmor
