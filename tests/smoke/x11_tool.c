/* tolva-x11-tool: what a window manager and a desktop would do, for the smoke tests under
   Xvfb (which has neither).
     close WINDOW-ID   sends the WM_DELETE_WINDOW request a window manager sends on close
     desktop           paints the root window with an 8 × 8 checkerboard of #2a6fdb and
                       #f2c14e and publishes it as the desktop background (_XROOTPMAP_ID),
                       which a compositing manager draws behind transparent windows */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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
  else
    fprintf(stderr, "usage: tolva-x11-tool close WINDOW-ID | desktop\n");
  XCloseDisplay(d);
  return rc;
}
