#include "ui/search_screen.h"

#include <QAccessibleWidget>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <limits>

#include "ui/busy_pointer.h"
#include "ui/elided_label.h"
#include "ui/localized_text.h"
#include "ui/result_list_view.h"
#include "ui/text_styles.h"

namespace velmor {
namespace {

// The screen is the application's window: assistive technology sees a frame with its title.
QAccessibleInterface* searchScreenFactory(const QString&, QObject* object) {
    auto* screen = qobject_cast<SearchScreen*>(object);
    return screen && screen->isWindow() ? new QAccessibleWidget(screen, QAccessible::Window)
                                        : nullptr;
}

}  // namespace

SearchScreen::SearchScreen(ContentView content, FolderDialog folderDialog, QWidget* parent)
    : QWidget(parent), content_(std::move(content)), folderDialog_(std::move(folderDialog)) {
    // Qt keeps one of each factory: installing it again, for the next screen, does nothing.
    QAccessible::installFactory(searchScreenFactory);
    // The application's name, for the window manager, the compositor and assistive technology.
    setWindowTitle(QStringLiteral("Velmor Search"));
    fitToScreen();

    selectFolderButton_ = new QPushButton(VelmorSearch::tr("Select Folder"));
    selectFolderButton_->setObjectName("selectFolderButton");
    folderLabel_ = new ElidedLabel;
    folderLabel_->setObjectName("folderLabel");
    folderLabel_->setFont(fontFor(TextStyle::Caption));
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(selectFolderButton_, 0);
    folderRow->addWidget(folderLabel_, 1);  // takes what is left, and is cut off past that

    searchField_ = new QLineEdit;
    searchField_->setObjectName("searchField");
    searchField_->setPlaceholderText(VelmorSearch::tr("Enter search string (case-insensitive)"));
    searchField_->setAccessibleName(searchField_->placeholderText());
    searchField_->setMaxLength(std::numeric_limits<int>::max());  // a query of any length, whole

    searchButton_ = new QPushButton(VelmorSearch::tr("Search"));
    searchButton_->setObjectName("searchButton");
    searchButton_->setAutoDefault(false);

    divider_ = new QFrame;
    divider_->setObjectName("divider");
    divider_->setFrameShape(QFrame::HLine);
    divider_->setFrameShadow(QFrame::Sunken);

    resultList_ = new ResultListView;
    resultList_->setObjectName("resultList");
    //: the result list's name for assistive technology
    resultList_->setAccessibleName(VelmorSearch::tr("Results"));

    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(10);
    stack->addLayout(folderRow);
    stack->addWidget(searchField_);
    stack->addWidget(searchButton_, 0, Qt::AlignLeft);
    stack->addWidget(divider_);
    stack->addWidget(resultList_, 1);

    connect(selectFolderButton_, &QPushButton::clicked, this, &SearchScreen::selectFolder);
    const Binding<std::string> searchString = content_.searchStringBinding();
    // Every change of the field's text that the screen did not make itself writes the binding:
    // typing, pasting, undo, and text set through assistive technology.
    connect(searchField_, &QLineEdit::textChanged, this, [this, searchString](const QString& text) {
        if (!showingState_) searchString.set(text.toStdString());
    });
    // The action holds a copy of the screen's state handle; the copy writes the live state. The
    // pointer shows that the window is busy until the search is over.
    connect(searchButton_, &QPushButton::clicked, this, [action = content_] {
        const BusyPointer busy;
        action.performSearch();
    });

    content_.setRebuildRequest([this] { requestRebuild(); });
    content_.takeChanges();
    rebuild(ContentView::kDirectoryPath | ContentView::kSearchString | ContentView::kResults);
}

QString SearchScreen::folderLabelText(const std::optional<FolderLocation>& folder) {
    return folder ? QString::fromStdString(folder->path()) : QStringLiteral("No folder selected");
}

void SearchScreen::selectFolder() {
    const FolderAnswer answer = folderDialog_(this);
    if (!answer.confirmed) return;
    if (answer.folder) {
        content_.setDirectoryPath(
            FolderLocation::fromPath(QFile::encodeName(*answer.folder).toStdString()));
    } else {
        content_.setDirectoryPath(std::nullopt);
    }
}

QSize SearchScreen::fitted(QSize wanted) const {
    const QScreen* on = screen();
    if (!on) return wanted;
    QSize room = on->availableGeometry().size();
    if (isWindow() && windowHandle()) {
        const QMargins frame = windowHandle()->frameMargins();
        room -= QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    }
    return wanted.boundedTo(room.expandedTo(QSize(1, 1)));
}

void SearchScreen::fitToScreen() {
    setMinimumSize(isWindow() ? fitted(QSize(800, 600)) : QSize(800, 600));
    if (isWindow() && isVisible() && fitted(size()) != size()) resize(fitted(size()));
}

bool SearchScreen::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::Show:
        case QEvent::ScreenChangeInternal:
            // The frame is known once shown; the room is another on another screen.
            fitToScreen();
            break;
        default:
            break;
    }
    return QWidget::event(event);
}

SearchScreen::~SearchScreen() {
    content_.setRebuildRequest(nullptr);
}

// The state asks once until its changes are taken, so a burst of writes gives one rebuild.
void SearchScreen::requestRebuild() {
    QTimer::singleShot(0, this, [this] { rebuild(content_.takeChanges()); });
}

void SearchScreen::rebuild(std::uint8_t changes) {
    if (changes & ContentView::kDirectoryPath) {
        folderLabel_->setText(folderLabelText(content_.directoryPath()));
    }
    if (changes & ContentView::kSearchString) {
        const QString text = QString::fromStdString(content_.searchString());
        if (searchField_->text() != text) {
            showingState_ = true;
            searchField_->setText(text);
            showingState_ = false;
        }
    }
    if (changes & ContentView::kResults) {
        resultList_->setResults(&content_.results());
        if (content_.lastSearchStats().end != SearchEnd::kComplete) {
            QTimer::singleShot(0, this, &SearchScreen::saySearchEndedEarly);
        }
    }
    searchButton_->setEnabled(!content_.isSearchDisabled());
}

void SearchScreen::saySearchEndedEarly() {
    const SearchEnd end = content_.lastSearchStats().end;
    if (end == SearchEnd::kComplete) return;
    repaint();  // the list first, with the hits it holds, and the message over it
    QString said;
    if (end == SearchEnd::kOutOfMemory) {
        //: a message after a search that memory was too short for
        said = VelmorSearch::tr("The search ran out of memory and ended early.");
    } else {
        //: a message after a search that could open no more files or folders (the limit on
        //: open files)
        said = VelmorSearch::tr("The search ran out of open files and ended early.");
    }
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), said, QMessageBox::Ok, this);
    box->setObjectName("searchEndedEarlyMessage");
    //: under the message after a search that ended early: how many hits the list holds
    box->setInformativeText(VelmorSearch::tr("Hits in the list, found before it ended: %1")
                                .arg(QLocale().toString(qulonglong{content_.results().size()})));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

}  // namespace velmor
