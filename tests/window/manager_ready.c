/* Waits until the window manager takes in new windows: maps a small probe
 * window and waits for the manager to reparent and map it.  A manager that
 * has announced itself may still be starting, and openbox then drops a map
 * request for good, so the probe asks again every half second.
 * Usage: manager_ready SECONDS.  Status 0 once a probe was managed, 1 if
 * none was in time. */
#include <X11/Xlib.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* Whether the probe got a parent and was then mapped within `seconds`. */
static int managed_within(Display* display, Window probe, double seconds, int* reparented) {
    const double end = now() + seconds;
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ReparentNotify && event.xreparent.window == probe)
                *reparented = 1;
            else if (event.type == MapNotify && event.xmap.window == probe && *reparented)
                return 1;
        }
        const double left = end - now();
        if (left <= 0)
            return 0;
        struct pollfd connection = {ConnectionNumber(display), POLLIN, 0};
        poll(&connection, 1, (int)(left * 1000) + 1);
    }
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s SECONDS\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "manager_ready: cannot open display\n");
        return 1;
    }
    const Window probe =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, probe, StructureNotifyMask);
    const double end = now() + atof(argv[1]);
    int reparented = 0;
    int managed = 0;
    while (!managed && now() < end) {
        XMapWindow(display, probe);
        XFlush(display);
        managed = managed_within(display, probe, 0.5, &reparented);
    }
    XDestroyWindow(display, probe);
    XCloseDisplay(display);
    return managed ? 0 : 1;
}
