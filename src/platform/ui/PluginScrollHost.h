#pragma once
// The content of every editor window: the plug-in's view inside a scrolled area, so an editor
// larger than its window stays reachable. A flowing host (the generic editor) lets its view
// take the window's width and grow in height; a plug-in's own view keeps its own size.
// Internal to the editor windows (GTK); main thread.
#include <gtk/gtk.h>

#include <optional>
#include <utility>

class PluginScrollHost {
 public:
  // Takes a reference to the plug-in's view.
  PluginScrollHost(GtkWidget* plugin, bool flowing);
  ~PluginScrollHost();
  PluginScrollHost(const PluginScrollHost&) = delete;
  PluginScrollHost& operator=(const PluginScrollHost&) = delete;

  static constexpr const char* typeName = "PluginScrollHost";

  GtkWidget* widget() const { return scroll_; }
  GtkWidget* plugin() const { return plugin_; }
  bool flowing() const { return flowing_; }
  // The height the flowing view needs at that width.
  int flowingContentHeight(int width) const;
  // Width and height from the plug-in view's natural and minimum sizes, each side only when
  // both exceed 40 points, capped by the screen; none for a flowing host or a view without one.
  std::optional<std::pair<int, int>> naturalSize(int maxWidth, int maxHeight) const;
  // The size the whole host asks for (its view's natural size).
  std::pair<int, int> fittingSize() const;

 private:
  GtkWidget* plugin_;
  GtkWidget* scroll_;
  bool flowing_;
};
