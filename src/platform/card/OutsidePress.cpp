#include "platform/card/OutsidePress.h"

#include <gdk/gdk.h>

// Last: Xlib's macros (None, Bool, ...) would clash with the headers above.
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

namespace OutsidePress {

namespace {

struct Watch {
  std::function<void()> pressed;
  GdkDisplay* display = nullptr;
  int opcode = 0;
};

void selectRawPresses(Display* xdisplay, bool on) {
  unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {0};
  if (on) XISetMask(mask, XI_RawButtonPress);
  XIEventMask events{XIAllMasterDevices, int(sizeof mask), mask};
  XISelectEvents(xdisplay, DefaultRootWindow(xdisplay), &events, 1);
  XSync(xdisplay, False);
}

// GDK has fetched a generic event's data before its filters run.
GdkFilterReturn onEvent(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  auto* event = static_cast<XEvent*>(native);
  if (event->type != GenericEvent || event->xcookie.extension != watch->opcode ||
      event->xcookie.evtype != XI_RawButtonPress || !event->xcookie.data)
    return GDK_FILTER_CONTINUE;
  const int button = static_cast<XIRawEvent*>(event->xcookie.data)->detail;
  if (button != 1 && button != 3) return GDK_FILTER_CONTINUE;
  // A press over one of this application's windows is the window's own to handle.
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(watch->display));
  if (pointer && gdk_device_get_window_at_position(pointer, nullptr, nullptr)) return GDK_FILTER_CONTINUE;
  // The call may release the token, and with it this watch: nothing of it is touched after.
  auto pressed = watch->pressed;
  pressed();
  return GDK_FILTER_CONTINUE;
}

}  // namespace

std::shared_ptr<void> observe(std::function<void()> pressed) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  int opcode = 0, firstEvent = 0, firstError = 0;
  if (!XQueryExtension(xdisplay, "XInputExtension", &opcode, &firstEvent, &firstError)) return nullptr;
  // The toolkit has agreed its XInput2 version already; a server without raw events refuses.
  gdk_x11_display_error_trap_push(display);
  selectRawPresses(xdisplay, true);
  if (gdk_x11_display_error_trap_pop(display) != 0) return nullptr;
  auto* watch = new Watch{std::move(pressed), display, opcode};
  gdk_window_add_filter(nullptr, onEvent, watch);
  return std::shared_ptr<void>(watch, [](void* data) {
    auto* w = static_cast<Watch*>(data);
    gdk_window_remove_filter(nullptr, onEvent, w);
    selectRawPresses(gdk_x11_display_get_xdisplay(w->display), false);
    delete w;
  });
}

}  // namespace OutsidePress
