#pragma once
// Private to the web layer's GTK code: fills a selection with a "text/uri-list".
#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace SelectionUris {

inline void set(GtkSelectionData* selection, const std::vector<std::string>& uris) {
  std::vector<gchar*> list;
  list.reserve(uris.size() + 1);
  for (const auto& uri : uris) list.push_back(const_cast<gchar*>(uri.c_str()));
  list.push_back(nullptr);
  gtk_selection_data_set_uris(selection, list.data());
}

}  // namespace SelectionUris
