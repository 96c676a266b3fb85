/* Asks a window to close the way a window manager's close button does: a
 * WM_DELETE_WINDOW client message; or, with --destroy, destroys it from this
 * client, as a broken manager or a tool may.
 * Usage: close_window [--destroy] WINDOW_ID */
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static Status askToClose(Display* display, Window window) {
    XEvent event = {0};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    return XSendEvent(display, window, False, NoEventMask, &event);
}

int main(int argc, char** argv) {
    const int destroy = argc == 3 && strcmp(argv[1], "--destroy") == 0;
    if (argc != 2 && !destroy) {
        fprintf(stderr, "usage: %s [--destroy] WINDOW_ID\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "close_window: cannot open display\n");
        return 1;
    }
    const Window window = (Window)strtoul(argv[argc - 1], NULL, 0);
    Status sent = 1;
    if (destroy) {
        XDestroyWindow(display, window);
    } else {
        sent = askToClose(display, window);
    }
    XSync(display, False);
    XCloseDisplay(display);
    return sent ? 0 : 1;
}
