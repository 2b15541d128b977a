/*
 * Adds the folder to the default icon theme's search path unless the same string is already there,
 * so repeated calls add it once, and sets the default window icon.
 */
#include "platform/desktop/ApplicationIcon.h"

#include <gtk/gtk.h>

namespace ApplicationIcon {

void use(const std::string& iconsFolder) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  gchar** paths = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &paths, &count);
  bool known = false;
  for (gint i = 0; i < count; ++i) known = known || iconsFolder == paths[i];
  g_strfreev(paths);
  if (!known) gtk_icon_theme_append_search_path(theme, iconsFolder.c_str());
  gtk_window_set_default_icon_name(name);
}

}  // namespace ApplicationIcon
