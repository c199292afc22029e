// BusyPointer: while one lives, the pointer over the application's windows has the platform's
// busy shape (Qt's wait cursor).
//
// The search runs to its end inside the Search button's action, so the window does not answer
// while it runs; the busy shape tells the user why. Because the event loop does not run until the
// search is over, the change is pushed to the display server when the pointer is made, without
// processing any event (which could redraw the window before its time).
#pragma once

namespace velmor {

class BusyPointer {
  public:
    BusyPointer();
    ~BusyPointer();
    BusyPointer(const BusyPointer&) = delete;
    BusyPointer& operator=(const BusyPointer&) = delete;
};

}  // namespace velmor
