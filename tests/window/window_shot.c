/* Writes what a window shows as a binary PPM (P6) on standard output.
 * One GetImage request and nothing else: no server grab, no mapping, no
 * waiting for events. A tool that grabs the server and then waits for the
 * window (ImageMagick's import) hangs for good when the window is being made
 * anew at that moment, since neither the game nor the window manager can
 * answer under the grab.
 * Usage: window_shot WINDOW_ID|root.  Status 0 with the picture; 3 when the
 * window is gone or not viewable (nothing to show yet); 1 on other failures. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int window_failed = 0;

static int note_error(Display* display, XErrorEvent* error) {
    (void)display;
    (void)error;
    window_failed = 1;
    return 0;
}

/* The byte a channel mask picks out of a pixel, scaled to 0..255. */
static unsigned char channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0)
        return 0;
    unsigned shift = 0;
    while (((mask >> shift) & 1) == 0)
        shift++;
    const unsigned long top = mask >> shift;
    return (unsigned char)(((pixel & mask) >> shift) * 255 / top);
}

static int write_picture(XImage* image) {
    const int w = image->width, h = image->height;
    unsigned char* row = malloc((size_t)w * 3);
    if (row == NULL)
        return 1;
    printf("P6\n%d %d\n255\n", w, h);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            const unsigned long p = XGetPixel(image, x, y);
            row[3 * x] = channel(p, image->red_mask);
            row[3 * x + 1] = channel(p, image->green_mask);
            row[3 * x + 2] = channel(p, image->blue_mask);
        }
        fwrite(row, 3, (size_t)w, stdout);
    }
    free(row);
    return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s WINDOW_ID|root\n", argv[0]);
        return 1;
    }
    Display* display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "window_shot: cannot open display\n");
        return 1;
    }
    XSetErrorHandler(note_error);
    const Window window = strcmp(argv[1], "root") == 0 ? DefaultRootWindow(display)
                                                       : (Window)strtoul(argv[1], NULL, 0);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || window_failed ||
        attributes.map_state != IsViewable) {
        return 3;
    }
    XImage* image = XGetImage(display, window, 0, 0, (unsigned)attributes.width,
                              (unsigned)attributes.height, AllPlanes, ZPixmap);
    if (image == NULL || window_failed)
        return 3;
    const int status = write_picture(image);
    XDestroyImage(image);
    XCloseDisplay(display);
    return status;
}
