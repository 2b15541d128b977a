/*
 * Resolves a widget to its toplevel GTK window and reads or follows that window's active flag.
 * observe ties a heap Observer to the window by a signal handler and a weak pointer, and the
 * returned token undoes both.
 */
#include "platform/card/WindowActivity.h"

#include <gtk/gtk.h>

namespace WindowActivity {

namespace {

GtkWindow* windowOf(void* widget) {
  if (!widget || !GTK_IS_WIDGET(widget)) return nullptr;
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(widget));
  // A widget not yet placed in a window has itself or its outermost container as toplevel, hence
  // the check.
  return GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
}

struct Observer {
  std::function<void(bool)> changed;
  GtkWindow* window = nullptr;  // cleared by GObject when the window goes
  gulong handler = 0;
};

void onNotify(GObject* object, GParamSpec*, gpointer data) {
  auto* observer = static_cast<Observer*>(data);
  observer->changed(gtk_window_is_active(GTK_WINDOW(object)));
}

}  // namespace

bool isActive(void* widget) {
  GtkWindow* window = windowOf(widget);
  return window && gtk_window_is_active(window);
}

std::shared_ptr<void> observe(void* widget, std::function<void(bool active)> changed) {
  GtkWindow* window = windowOf(widget);
  if (!window) return nullptr;
  auto* observer = new Observer{std::move(changed), window, 0};
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&observer->window));
  observer->handler = g_signal_connect(window, "notify::is-active", G_CALLBACK(onNotify), observer);
  return std::shared_ptr<void>(observer, [](void* data) {
    auto* o = static_cast<Observer*>(data);
    // Null once the window is gone, and its handlers with it. Otherwise both links must go before
    // the delete, or GObject would later use freed memory.
    if (o->window) {
      g_signal_handler_disconnect(o->window, o->handler);
      g_object_remove_weak_pointer(G_OBJECT(o->window), reinterpret_cast<gpointer*>(&o->window));
    }
    delete o;
  });
}

}  // namespace WindowActivity
