#include "platform/web/SyntheticDrag.h"

#include "platform/queues/MainQueue.h"
#include "platform/web/SelectionUris.h"
#include "platform/web/WebViewHost.h"

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>

namespace SyntheticDrag {

namespace {

Display* xDisplay() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(display);
}

struct Offered {
  std::vector<std::string> uris;
};

void onDataGet(GtkWidget* widget, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer data) {
  auto* offered = static_cast<Offered*>(data);
  SelectionUris::set(selection, offered->uris);
  // The web view's own handler knows nothing of this drag.
  g_signal_stop_emission_by_name(widget, "drag-data-get");
}

}  // namespace

std::optional<std::string> unavailableReason() {
  Display* display = xDisplay();
  if (!display) return "the display is not an X display";
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event, &error, &major, &minor)) return "the X display has no XTest extension";
  return std::nullopt;
}

bool dragOwnFiles(WebViewHost& view, const std::vector<std::string>& paths, double x, double y, std::string* error) {
  auto fail = [&](const std::string& reason) {
    if (error) *error = reason;
    return false;
  };
  if (auto reason = unavailableReason()) return fail(*reason);
  auto* widget = static_cast<GtkWidget*>(view.nativeWidget());
  GtkWidget* toplevel = widget ? gtk_widget_get_toplevel(widget) : nullptr;
  if (!toplevel || !gtk_widget_get_mapped(widget)) return fail("the view's window is not shown");

  Offered offered;
  for (const auto& path : paths) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return fail("not an absolute path: " + path);
    offered.uris.emplace_back(uri);
    g_free(uri);
  }

  // Above any other window, so the drop lands on this view.
  gdk_window_raise(gtk_widget_get_window(toplevel));
  MainQueue::runFor(0.1);
  int originX = 0, originY = 0, inX = 0, inY = 0;
  gdk_window_get_origin(gtk_widget_get_window(toplevel), &originX, &originY);
  gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &inX, &inY);
  const int left = originX + inX, top = originY + inY;
  const int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);

  Display* display = xDisplay();
  auto moveTo = [&](double viewX, double viewY) {
    XTestFakeMotionEvent(display, -1, left + int(std::lround(viewX)), top + int(std::lround(viewY)), CurrentTime);
    XFlush(display);
    MainQueue::runFor(0.03);
  };
  auto button = [&](bool pressed) {
    XTestFakeButtonEvent(display, 1, pressed ? True : False, CurrentTime);
    XFlush(display);
    MainQueue::runFor(0.1);
  };

  // Pressed in the middle of the view, the drag starts there with the button held.
  const double startX = width / 2.0, startY = height / 2.0;
  moveTo(startX, startY);
  button(true);
  gulong handler = g_signal_connect(widget, "drag-data-get", G_CALLBACK(onDataGet), &offered);
  GtkTargetEntry entry{const_cast<gchar*>("text/uri-list"), 0, 0};
  GtkTargetList* targets = gtk_target_list_new(&entry, 1);
  GdkDragContext* context =
      gtk_drag_begin_with_coordinates(widget, targets, GDK_ACTION_COPY, 1, nullptr, int(startX), int(startY));
  gtk_target_list_unref(targets);
  if (!context) {
    g_signal_handler_disconnect(widget, handler);
    button(false);
    return fail("the toolkit did not start the drag");
  }
  constexpr int steps = 20;
  for (int i = 1; i <= steps; ++i) moveTo(startX + (x - startX) * i / steps, startY + (y - startY) * i / steps);
  // A few small moves at the target, as a hand never holds still; the page hears dragover.
  for (int i = 0; i < 6; ++i) moveTo(x + (i % 2), y);
  moveTo(x, y);
  MainQueue::runFor(0.3);
  button(false);
  MainQueue::runFor(1.0);
  g_signal_handler_disconnect(widget, handler);
  return true;
}

}  // namespace SyntheticDrag
