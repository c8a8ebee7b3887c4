// Apart from the tests: Xlib's macros clash with the names of GoogleTest and cpp-httplib.
#include "window_manager.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <thread>

namespace tavrin::e2e {

// Polls about every 50 ms over a display connection of its own. False means either that no display
// could be opened, which returns at once, or that the timeout ran out.
bool wait_for_window_manager(std::chrono::milliseconds timeout) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool found = false;
  while (!found && std::chrono::steady_clock::now() < deadline) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // A missing property also returns Success, with a count of 0, so only a count of 1, one window
    // id, ends the wait.
    if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &after, &data) == Success &&
        count == 1)
      found = true;
    if (data) XFree(data);
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  XCloseDisplay(display);
  return found;
}

}  // namespace tavrin::e2e
