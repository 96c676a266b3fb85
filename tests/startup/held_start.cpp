// Linked into a copy of the game: while the library starts, with the quit
// signals held back, it says "held" on standard error and waits until one of
// them is pending, so that a test can send it inside that moment.
#include <signal.h>
#include <unistd.h>

#include "engine/engine.h"

namespace {

void waitForAQuitSignal() {
    const char note[] = "held\n";
    if (write(STDERR_FILENO, note, sizeof note - 1) < 0)
        return;
    for (int i = 0; i < 6000; ++i) {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGTERM) || sigismember(&pending, SIGINT))
            return;
        usleep(10000);
    }
}

const bool installed = (Engine::setStartHook(waitForAQuitSignal), true);

}  // namespace
