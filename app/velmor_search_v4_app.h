// The application: one kind of window, a group of windows that each show a fresh search screen
// with its own state. Nothing outlives a window or the application's run.
#pragma once

#include <functional>

#include "state/content_view.h"

class QIcon;
class QWidget;

namespace velmor {

class WindowGroup {
  public:
    explicit WindowGroup(std::function<ContentView()> content) : content_(std::move(content)) {}

    // Makes and shows a window whose content is a new screen from the content builder.
    QWidget* openWindow() const;

  private:
    std::function<ContentView()> content_;
};

class VelmorSearchV4App {
  public:
    VelmorSearchV4App() = default;

    WindowGroup body() const;

    // The application's icon: the icon theme's, or else the one built into the program.
    static QIcon icon();

    // The application entry: makes the application, opens the group's first window and runs
    // the event loop until the user quits. Returns the loop's status.
    static int main(int argc, char** argv);

    // Process-wide, once at the start: under a low limit on open descriptors, the toolkit draws
    // with fewer threads (each of its pool's threads holds one, for its event loop's wake-ups,
    // and one it cannot have ends the process), so that its threads and the search's fit.
    static void fitToolkitToDescriptorLimit();
    // Process-wide, once at the start: under a limit on address space (ulimit -v), the toolkit
    // draws with two threads at most (and its threads share the allocator's heaps with the
    // search's: applyProcessSettings); else a search that filled the space leaves the window
    // none to start the threads it draws with, and it ends.
    static void fitToAddressSpaceLimit();
};

}  // namespace velmor
