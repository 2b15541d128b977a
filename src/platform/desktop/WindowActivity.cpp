/*
 * Follows a GTK widget's toplevel window and reports changes of activity, presses in the widget
 * and moves of the window. Both observing functions find the window through windowOf(), give the
 * signals a heap record as their user data and return that record as a token whose deleter
 * disconnects the handlers. Weak pointers null the record's objects if they go first, so the
 * deleter touches only those that still exist.
 */
#include "platform/desktop/WindowActivity.h"

#include <gtk/gtk.h>

namespace WindowActivity {

namespace {

GtkWindow* windowOf(void* widget) {
  if (!widget || !GTK_IS_WIDGET(widget)) return nullptr;
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(widget));
  // For a widget outside any window GTK returns its topmost ancestor, possibly the widget itself,
  // hence the type check.
  return GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
}

struct Observer {
  std::function<void(bool)> changed;
  GtkWindow* window = nullptr;  // cleared by GObject when the window goes
  gulong handler = 0;
};

void onNotify(GObject* object, GParamSpec*, gpointer data) {
  auto* observer = static_cast<Observer*>(data);
  // The notify signal carries no value, so the state is read from the window.
  observer->changed(gtk_window_is_active(GTK_WINDOW(object)));
}

struct InputObserver {
  std::function<void(double, double)> pressed;
  std::function<void()> moved;
  GtkWidget* widget = nullptr;  // cleared by GObject when the widget goes
  GtkWidget* window = nullptr;
  gulong press = 0, configure = 0, state = 0;
  // The last known geometry, which onConfigure compares with each event.
  int lastX = 0, lastY = 0, lastWidth = 0, lastHeight = 0;
};

gboolean onPress(GtkWidget*, GdkEventButton* event, gpointer data) {
  static_cast<InputObserver*>(data)->pressed(event->x, event->y);
  return FALSE;
}

gboolean onConfigure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* o = static_cast<InputObserver*>(data);
  bool changed =
      event->x != o->lastX || event->y != o->lastY || event->width != o->lastWidth || event->height != o->lastHeight;
  o->lastX = event->x;
  o->lastY = event->y;
  o->lastWidth = event->width;
  o->lastHeight = event->height;
  if (changed) o->moved();
  // FALSE lets GTK's own handling of the event go on.
  return FALSE;
}

gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  // The bit must be both changed and now set: minimising gives 1 & 1 and reports, restoring gives
  // 1 & 0 and does not.
  if (event->changed_mask & event->new_window_state & GDK_WINDOW_STATE_ICONIFIED)
    static_cast<InputObserver*>(data)->moved();
  return FALSE;
}

}  // namespace

std::shared_ptr<void> observeInput(void* widget, std::function<void(double x, double y)> pressed,
                                   std::function<void()> moved) {
  GtkWindow* window = windowOf(widget);
  // A widget not yet placed in a window gets no token and no calls, so observe it after it has
  // been added.
  if (!window) return nullptr;
  auto* o = new InputObserver{std::move(pressed), std::move(moved), GTK_WIDGET(widget), GTK_WIDGET(window)};
  g_object_add_weak_pointer(G_OBJECT(o->widget), reinterpret_cast<gpointer*>(&o->widget));
  g_object_add_weak_pointer(G_OBJECT(o->window), reinterpret_cast<gpointer*>(&o->window));
  // Seeds the geometry, so a first configure event that merely repeats it is not reported as a
  // move.
  gtk_window_get_position(window, &o->lastX, &o->lastY);
  gtk_window_get_size(window, &o->lastWidth, &o->lastHeight);
  o->press = g_signal_connect(o->widget, "button-press-event", G_CALLBACK(onPress), o);
  o->configure = g_signal_connect(o->window, "configure-event", G_CALLBACK(onConfigure), o);
  o->state = g_signal_connect(o->window, "window-state-event", G_CALLBACK(onWindowState), o);
  return std::shared_ptr<void>(o, [](void* data) {
    auto* observer = static_cast<InputObserver*>(data);
    if (observer->widget) {
      g_signal_handler_disconnect(observer->widget, observer->press);
      // Without this, GObject would later write null into the deleted record.
      g_object_remove_weak_pointer(G_OBJECT(observer->widget), reinterpret_cast<gpointer*>(&observer->widget));
    }
    if (observer->window) {
      g_signal_handler_disconnect(observer->window, observer->configure);
      g_signal_handler_disconnect(observer->window, observer->state);
      g_object_remove_weak_pointer(G_OBJECT(observer->window), reinterpret_cast<gpointer*>(&observer->window));
    }
    delete observer;
  });
}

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
    // A null window has already taken its handler with it, leaving only the record to delete.
    if (o->window) {
      g_signal_handler_disconnect(o->window, o->handler);
      g_object_remove_weak_pointer(G_OBJECT(o->window), reinterpret_cast<gpointer*>(&o->window));
    }
    delete o;
  });
}

}  // namespace WindowActivity
