/* tolva-x11-tool: what a window manager and a desktop would do, for the smoke tests under
   Xvfb (which has neither).
     close WINDOW-ID   sends the WM_DELETE_WINDOW request a window manager sends on close
     desktop           paints the root window with an 8 × 8 checkerboard of #2a6fdb and
                       #f2c14e and publishes it as the desktop background (_XROOTPMAP_ID),
                       which a compositing manager draws behind transparent windows
     watch MS X,Y...   reads the screen's pixels at the given points (root coordinates) over
                       and over for MS milliseconds, or until standard input closes, and prints
                       one line "NS X,Y RRGGBB" whenever a point's colour changes (NS: the
                       monotonic clock in nanoseconds, the clock Node's process.hrtime reads);
                       what the screen showed, not what a program says it drew */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int close_window(Display* d, Window w) {
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XSync(d, False);
  return 0;
}

static int desktop(Display* d) {
  int screen = DefaultScreen(d);
  Window root = RootWindow(d, screen);
  int w = DisplayWidth(d, screen), h = DisplayHeight(d, screen);
  Pixmap pm = XCreatePixmap(d, root, (unsigned)w, (unsigned)h, (unsigned)DefaultDepth(d, screen));
  GC gc = XCreateGC(d, pm, 0, NULL);
  for (int y = 0; y < h; y += 8) {
    for (int x = 0; x < w; x += 8) {
      XSetForeground(d, gc, ((x / 8 + y / 8) % 2) ? 0x2a6fdbUL : 0xf2c14eUL);
      XFillRectangle(d, pm, gc, x, y, 8, 8);
    }
  }
  XFreeGC(d, gc);
  XSetWindowBackgroundPixmap(d, root, pm);
  XClearWindow(d, root);
  Atom props[2] = {XInternAtom(d, "_XROOTPMAP_ID", False), XInternAtom(d, "ESETROOT_PMAP_ID", False)};
  for (int i = 0; i < 2; ++i)
    XChangeProperty(d, root, props[i], XA_PIXMAP, 32, PropModeReplace, (unsigned char*)&pm, 1);
  /* The pixmap outlives this program. */
  XSetCloseDownMode(d, RetainPermanent);
  XSync(d, False);
  return 0;
}

static long long now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static int watch(Display* d, long ms, int count, char** points) {
  Window root = DefaultRootWindow(d);
  int xs[64], ys[64];
  unsigned long last[64];
  if (count > 64) count = 64;
  for (int i = 0; i < count; ++i) {
    if (sscanf(points[i], "%d,%d", &xs[i], &ys[i]) != 2) {
      fprintf(stderr, "tolva-x11-tool: bad point %s\n", points[i]);
      return 2;
    }
    last[i] = (unsigned long)-1;
  }
  setvbuf(stdout, NULL, _IOLBF, 0);
  const long long end = now_ns() + ms * 1000000LL;
  struct pollfd in = {0, POLLIN, 0};
  while (now_ns() < end) {
    for (int i = 0; i < count; ++i) {
      XImage* img = XGetImage(d, root, xs[i], ys[i], 1, 1, AllPlanes, ZPixmap);
      if (!img) continue;
      unsigned long px = XGetPixel(img, 0, 0) & 0xffffffUL;
      XDestroyImage(img);
      if (px != last[i]) {
        last[i] = px;
        printf("%lld %d,%d %06lx\n", now_ns(), xs[i], ys[i], px);
      }
    }
    /* A closed standard input (the caller is done) ends the watch; otherwise wait 2 ms. */
    if (poll(&in, 1, 2) > 0) {
      char buf[64];
      if (read(0, buf, sizeof buf) <= 0) break;
    }
  }
  return 0;
}

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "tolva-x11-tool: cannot open display\n");
    return 1;
  }
  int rc = 2;
  if (argc == 3 && strcmp(argv[1], "close") == 0)
    rc = close_window(d, (Window)strtoul(argv[2], NULL, 0));
  else if (argc == 2 && strcmp(argv[1], "desktop") == 0)
    rc = desktop(d);
  else if (argc >= 4 && strcmp(argv[1], "watch") == 0)
    rc = watch(d, strtol(argv[2], NULL, 10), argc - 3, argv + 3);
  else
    fprintf(stderr, "usage: tolva-x11-tool close WINDOW-ID | desktop | watch MS X,Y...\n");
  XCloseDisplay(d);
  return rc;
}
