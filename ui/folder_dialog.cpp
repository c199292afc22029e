#include "ui/folder_dialog.h"

#include <QFileDialog>

namespace velmor {

FolderAnswer runFolderDialog(QWidget* parent) {
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty()) return {true, std::nullopt};
    return {true, chosen.front()};
}

}  // namespace velmor
