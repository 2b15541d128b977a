#include "platform/ui/EditorCheck.h"

#include "platform/queues/MainQueue.h"
#include "platform/ui/PluginViews.h"

#include <gtk/gtk.h>

namespace EditorCheck {

std::optional<Kind> showAndClose(const std::shared_ptr<PluginInstance>& unit, const std::string& title,
                                 double showSeconds, double settleSeconds, std::string* error,
                                 const std::function<void()>& shown) {
  if (!gtk_init_check(nullptr, nullptr)) {
    if (error) *error = "cannot open a display";
    return std::nullopt;
  }
  GtkWidget* view = PluginViews::ownView(unit);
  const Kind kind = view ? Kind::own : Kind::generic;
  if (!view) view = PluginViews::genericView(unit);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  if (shown) shown();
  MainQueue::runFor(showSeconds);
  gtk_widget_hide(window);
  gtk_widget_destroy(window);
  MainQueue::runFor(settleSeconds);
  return kind;
}

}  // namespace EditorCheck
