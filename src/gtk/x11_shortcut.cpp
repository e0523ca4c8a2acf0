/*
 * Registers one system-wide key combination with the X server and reports its press and release to
 * a handler. grab() parses the accelerator into a keycode and a modifier mask, takes passive grabs
 * on the root window and installs filter() as a GDK event filter. From then on GDK hands X events
 * to filter(), which compares them with the stored keycode and mask and calls the handler once for
 * a press and once for the release. release() undoes both parts and also runs before a new grab
 * and on destruction.
 */
#include "gtk/x11_shortcut.hpp"

#include <gdk/gdkx.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cctype>
#include <string>
#include <vector>

namespace tolva {

namespace {

// Null when GDK has no display or runs on another backend such as Wayland; callers check it before
// any Xlib call.
Display* x_display() {
  GdkDisplay* d = gdk_display_get_default();
  return d && GDK_IS_X11_DISPLAY(d) ? GDK_DISPLAY_XDISPLAY(d) : nullptr;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The real modifier bit (Mod1…Mod5) that a modifier key such as Super_L sits on.
unsigned modifier_of(Display* dpy, KeySym key) {
  unsigned mask = 0;
  KeyCode code = XKeysymToKeycode(dpy, key);
  // Keycode 0 also marks the empty slots of the modifier map, so going on with it would match
  // those.
  if (!code) return 0;
  XModifierKeymap* map = XGetModifierMapping(dpy);
  if (!map) return 0;
  for (int mod = 0; mod < 8; ++mod) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      // Row mod holds the keys of one modifier, from Shift at 0 to Mod5 at 7; a key in row 6 gives
      // 1 << 6, which is Mod4Mask.
      if (map->modifiermap[mod * map->max_keypermod + k] == code) mask |= 1u << mod;
    }
  }
  XFreeModifiermap(map);
  return mask;
}

}  // namespace

X11Shortcut::~X11Shortcut() { release(); }

Result<void> X11Shortcut::grab(std::string_view accelerator, std::function<void(ShortcutState)> handler) {
  Display* dpy = x_display();
  if (!dpy) return fail("global shortcuts need the X11 display");
  // The old shortcut goes before the new text is parsed, so a bad accelerator leaves none
  // registered.
  release();

  unsigned mods = 0;
  KeySym key = NoSymbol;
  std::size_t start = 0;
  for (;;) {
    auto plus = accelerator.find('+', start);
    std::string part(accelerator.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) {
      // Keysym names are case-sensitive: a single letter is lowered, D to d, while names such as
      // F5 or Return must be given exactly.
      std::string name = part.size() == 1 ? lower(part) : part;
      key = XStringToKeysym(name.c_str());
      break;
    }
    auto m = lower(part);
    if (m == "shift")
      mods |= ShiftMask;
    else if (m == "ctrl" || m == "control")
      mods |= ControlMask;
    else if (m == "alt")
      mods |= modifier_of(dpy, XK_Alt_L) ? modifier_of(dpy, XK_Alt_L) : Mod1Mask;
    else if (m == "super") {
      unsigned super = modifier_of(dpy, XK_Super_L) | modifier_of(dpy, XK_Super_R);
      mods |= super ? super : Mod4Mask;
    } else
      return fail("unknown modifier " + part + " in " + std::string(accelerator));
    start = plus + 1;
  }
  KeyCode code = key == NoSymbol ? 0 : XKeysymToKeycode(dpy, key);
  if (!code) return fail("no key for " + std::string(accelerator));

  unsigned num_lock = modifier_of(dpy, XK_Num_Lock);
  unsigned scroll_lock = modifier_of(dpy, XK_Scroll_Lock);
  ignored_ = LockMask | num_lock | scroll_lock;
  // One grab for each combination of the lock modifiers, so that Caps Lock or Num Lock
  // being on does not hide the shortcut.
  std::vector<unsigned> locks = {0};
  for (unsigned bit : {static_cast<unsigned>(LockMask), num_lock, scroll_lock}) {
    if (!bit) continue;
    // Each bit doubles the list: with three distinct bits it grows 1, 2, 4, 8.
    auto n = locks.size();
    for (std::size_t i = 0; i < n; ++i) locks.push_back(locks[i] | bit);
  }
  Window root = DefaultRootWindow(dpy);
  GdkDisplay* gdk = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk);
  for (unsigned l : locks) XGrabKey(dpy, code, mods | l, root, False, GrabModeAsync, GrabModeAsync);
  // X errors arrive asynchronously; the sync brings in the error of a refused grab while the trap
  // is still set.
  XSync(dpy, False);
  if (gdk_x11_display_error_trap_pop(gdk) != 0) {
    gdk_x11_display_error_trap_push(gdk);
    // Some of the combinations may have been granted, so all are given back.
    for (unsigned l : locks) XUngrabKey(dpy, code, mods | l, root);
    XSync(dpy, False);
    gdk_x11_display_error_trap_pop_ignored(gdk);
    return fail(std::string(accelerator) + " is taken by another application");
  }
  keycode_ = code;
  modifiers_ = mods;
  handler_ = std::move(handler);
  pressed_ = false;
  // Without detectable auto-repeat a held key would arrive as press/release pairs and
  // toggle again and again.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(dpy, True, &supported);
  if (!filtering_) {
    gdk_window_add_filter(gdk_get_default_root_window(), filter, this);
    filtering_ = true;
  }
  return {};
}

void X11Shortcut::release() {
  Display* dpy = x_display();
  if (filtering_) {
    gdk_window_remove_filter(gdk_get_default_root_window(), filter, this);
    filtering_ = false;
  }
  if (dpy && keycode_) {
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    // AnyModifier drops every lock combination of this key at once.
    XUngrabKey(dpy, keycode_, AnyModifier, DefaultRootWindow(dpy));
    XSync(dpy, False);
    gdk_x11_display_error_trap_pop_ignored(gdk);
  }
  keycode_ = 0;
  handler_ = nullptr;
}

GdkFilterReturn X11Shortcut::filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* self = static_cast<X11Shortcut*>(data);
  auto* ev = static_cast<XEvent*>(xevent);
  if ((ev->type != KeyPress && ev->type != KeyRelease) || ev->xkey.keycode != self->keycode_)
    return GDK_FILTER_CONTINUE;
  const unsigned relevant = (ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask) &
                            ~self->ignored_;
  // A release skips the modifier test, since the user may let go of Super before the key; pressed_
  // decides below whether it belongs to a reported press.
  if ((ev->xkey.state & relevant) != self->modifiers_ && ev->type == KeyPress) return GDK_FILTER_CONTINUE;
  if (ev->type == KeyPress) {
    if (self->pressed_) return GDK_FILTER_REMOVE;  // auto-repeat
    self->pressed_ = true;
    if (self->handler_) self->handler_(ShortcutState::Pressed);
  } else {
    if (!self->pressed_) return GDK_FILTER_CONTINUE;
    self->pressed_ = false;
    if (self->handler_) self->handler_(ShortcutState::Released);
  }
  return GDK_FILTER_REMOVE;
}

}  // namespace tolva
