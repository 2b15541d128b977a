#include "platform/ui/PluginScrollHost.h"

#include <algorithm>

PluginScrollHost::PluginScrollHost(GtkWidget* plugin, bool flowing)
    : plugin_(GTK_WIDGET(g_object_ref_sink(plugin))),
      scroll_(gtk_scrolled_window_new(nullptr, nullptr)),
      flowing_(flowing) {
  g_object_ref_sink(scroll_);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll_), flowing ? GTK_POLICY_NEVER : GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll_), GTK_SHADOW_NONE);
  // The view hangs from the top-left corner; a flowing one fills the width.
  gtk_widget_set_halign(plugin_, flowing ? GTK_ALIGN_FILL : GTK_ALIGN_START);
  gtk_widget_set_valign(plugin_, GTK_ALIGN_START);
  gtk_container_add(GTK_CONTAINER(scroll_), plugin_);
}

PluginScrollHost::~PluginScrollHost() {
  g_object_unref(plugin_);
  g_object_unref(scroll_);
}

int PluginScrollHost::flowingContentHeight(int width) const {
  int minimum = 0, natural = 0;
  gtk_widget_get_preferred_height_for_width(plugin_, width, &minimum, &natural);
  return std::max(minimum, natural);
}

std::optional<std::pair<int, int>> PluginScrollHost::naturalSize(int maxWidth, int maxHeight) const {
  if (flowing_) return std::nullopt;
  GtkRequisition minimum{}, natural{};
  gtk_widget_get_preferred_size(plugin_, &minimum, &natural);
  GtkAllocation frame{};
  gtk_widget_get_allocation(plugin_, &frame);
  int width = 0, height = 0;
  for (auto [w, h] : {std::pair{natural.width, natural.height}, std::pair{frame.width, frame.height},
                      std::pair{minimum.width, minimum.height}}) {
    if (w <= 40 || h <= 40) continue;
    width = std::max(width, w);
    height = std::max(height, h);
  }
  if (width == 0) return std::nullopt;
  return std::pair{std::min(width, maxWidth), std::min(height, maxHeight)};
}

std::pair<int, int> PluginScrollHost::fittingSize() const {
  GtkRequisition minimum{}, natural{};
  gtk_widget_get_preferred_size(plugin_, &minimum, &natural);
  return {natural.width, natural.height};
}
