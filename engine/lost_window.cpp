#include "engine/lost_window.h"

#include <X11/Xlib.h>

namespace {

XErrorHandler previousHandler = nullptr;
bool lost = false;

// A request on a window or drawable that is gone: the window was destroyed
// under the game. It ends as the close button ends it; other errors go on to
// the handler that was there before.
int noteLostWindow(Display* display, XErrorEvent* error) {
    if (error->error_code == BadWindow || error->error_code == BadDrawable) {
        lost = true;
        return 0;
    }
    return previousHandler != nullptr ? previousHandler(display, error) : 0;
}

}  // namespace

namespace Engine {

void watchForLostWindow() {
    if (previousHandler == nullptr)
        previousHandler = XSetErrorHandler(noteLostWindow);
}

bool windowLost() {
    return lost;
}

}  // namespace Engine
