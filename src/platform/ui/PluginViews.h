#pragma once
// Views of one effect unit for its editor window (GTK, main thread; internal to the windows).
#include <gtk/gtk.h>

#include <memory>

class PluginInstance;

namespace PluginViews {

// The plug-in's own view (an LV2 plug-in's GTK3 or X11 UI through suil), or null when it has
// none or it cannot be shown. The view keeps the unit alive.
GtkWidget* ownView(const std::shared_ptr<PluginInstance>& unit);

// A plug-in's own UI makes and destroys X windows of its own; a request of ours that still
// names one fails with BadWindow, and the toolkit ends the process on any X error it did not
// expect. From this call on such errors are dropped; every other error is the toolkit's as
// before. ownView calls it; idempotent.
void forgiveVanishedWindows();

// One row per parameter: its name, a slider over its range (writable ones only move) and its
// unit. Moving a slider sets the parameter. The view keeps the unit alive.
GtkWidget* genericView(const std::shared_ptr<PluginInstance>& unit);

}  // namespace PluginViews
