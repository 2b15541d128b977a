#pragma once
// Views of one effect unit for its editor window (GTK, main thread; internal to the windows).
#include <gtk/gtk.h>

#include <memory>

class PluginInstance;

namespace PluginViews {

// The plug-in's own view (an LV2 plug-in's GTK3 or X11 UI through suil), or null when it has
// none or it cannot be shown. The view keeps the unit alive.
GtkWidget* ownView(const std::shared_ptr<PluginInstance>& unit);

// One row per parameter: its name, a slider over its range (writable ones only move) and its
// unit. Moving a slider sets the parameter. The view keeps the unit alive.
GtkWidget* genericView(const std::shared_ptr<PluginInstance>& unit);

}  // namespace PluginViews
