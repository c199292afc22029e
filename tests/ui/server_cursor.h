// What pointer an X server shows, read through XFixes on a connection of its own while the
// calling thread is busy with an action: the cursor's serial before the action, every few
// milliseconds while it runs, and after it. Xlib stays out of this header, whose names clash with
// the tests' own.
#pragma once

#include <functional>
#include <vector>

namespace velmor::testing {

struct ServerCursor {
    unsigned long before = 0;
    std::vector<unsigned long> whileRunning;
    unsigned long after = 0;
};

// Empty when no X server can be reached.
ServerCursor watchServerCursor(const std::function<void()>& action);

}  // namespace velmor::testing
