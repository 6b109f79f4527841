/* Watches the X server for what windows show: each time a top-level window's content changes, prints
 * "frame <ms since the epoch> <window> <hash of its pixels>". The start-up benchmark reads it for the
 * program and its baseline alike, so that both end at the same kind of event: the frame that leaves
 * the screen as it stays. Runs until it is ended. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

/* Tooltips, leader and input-only windows are not what a user looks at. */
enum { smallest_watched_side = 100 };

static double now_ms(void)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

static uint64_t pixels_hash(XImage* image)
{
    uint64_t hash = 1469598103934665603ull;
    for (int y = 0; y < image->height; ++y) {
        unsigned char const* row = (unsigned char const*)image->data + (size_t)y * image->bytes_per_line;
        for (int x = 0; x < image->width * image->bits_per_pixel / 8; ++x) {
            hash ^= row[x];
            hash *= 1099511628211ull;
        }
    }
    return hash;
}

/* A window that went away meanwhile makes XGetImage fail; that is no reason to stop watching. */
static int ignore_error(Display* display, XErrorEvent* error)
{
    (void)display;
    (void)error;
    return 0;
}

static void report_frame(Display* display, Window window, double at)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return;
    XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image)
        return;
    printf("frame %.1f %lu %016llx\n", at, window, (unsigned long long)pixels_hash(image));
    fflush(stdout);
    XDestroyImage(image);
}

int main(void)
{
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "no X display\n");
        return 1;
    }
    int damage_event, damage_error;
    if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
        fprintf(stderr, "the X server has no DAMAGE extension\n");
        return 1;
    }
    XSetErrorHandler(ignore_error);
    Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    printf("watching\n");
    fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == CreateNotify) {
            XCreateWindowEvent const* created = &event.xcreatewindow;
            if (created->parent == root && created->width >= smallest_watched_side && created->height >= smallest_watched_side)
                XDamageCreate(display, created->window, XDamageReportNonEmpty);
        } else if (event.type == damage_event + XDamageNotify) {
            XDamageNotifyEvent const* damaged = (XDamageNotifyEvent const*)&event;
            double const at = now_ms();
            XDamageSubtract(display, damaged->damage, None, None);
            report_frame(display, damaged->drawable, at);
        }
    }
}
