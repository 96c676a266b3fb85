#include "engine/held_display.h"

#include <X11/Xlib.h>
#include <time.h>

#include <cstdlib>
#include <cstring>

namespace {

// A reset lasts milliseconds; a display that does not answer in this time is not there.
constexpr int kTries = 3;
constexpr long kPauseNs = 20L * 1000 * 1000;

bool libraryMayUseX() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        return false;
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    return driver == nullptr || *driver == '\0' || std::strcmp(driver, "x11") == 0;
}

}  // namespace

namespace Engine {

HeldDisplay::HeldDisplay() {
    if (!libraryMayUseX())
        return;
    for (int i = 0; i < kTries && display_ == nullptr; ++i) {
        if (i > 0) {
            const timespec pause = {0, kPauseNs};
            nanosleep(&pause, nullptr);
        }
        display_ = XOpenDisplay(nullptr);
    }
}

HeldDisplay::~HeldDisplay() {
    if (display_ != nullptr)
        XCloseDisplay(static_cast<Display*>(display_));
}

}  // namespace Engine
