#include "platform/web/FileClipboard.h"

#include "platform/web/SelectionUris.h"

#include <gtk/gtk.h>

#include <climits>
#include <cstdlib>

namespace FileClipboard {

namespace {

constexpr guint uriListInfo = 1;
constexpr guint gnomeCopiedInfo = 2;

struct Offer {
  std::vector<std::string> uris;
};

void provide(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const auto* offer = static_cast<const Offer*>(data);
  if (info == uriListInfo) {
    SelectionUris::set(selection, offer->uris);
  } else if (info == gnomeCopiedInfo) {
    std::string text = gnomeCopiedFiles(offer->uris);
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(text.data()), gint(text.size()));
  }
}

void release(GtkClipboard*, gpointer data) { delete static_cast<Offer*>(data); }

}  // namespace

std::vector<std::string> realFileURIs(const std::vector<std::string>& paths) {
  std::vector<std::string> uris;
  for (const auto& path : paths) {
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved)) continue;
    if (gchar* uri = g_filename_to_uri(resolved, nullptr, nullptr)) {
      uris.emplace_back(uri);
      g_free(uri);
    }
  }
  return uris;
}

std::string gnomeCopiedFiles(const std::vector<std::string>& uris) {
  std::string text = "copy";
  for (const auto& uri : uris) text += "\n" + uri;
  return text;
}

bool copyFiles(const std::vector<std::string>& paths) {
  auto uris = realFileURIs(paths);
  if (uris.empty()) return false;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  const GtkTargetEntry targets[] = {
      {const_cast<gchar*>("text/uri-list"), 0, uriListInfo},
      {const_cast<gchar*>("x-special/gnome-copied-files"), 0, gnomeCopiedInfo},
  };
  auto* offer = new Offer{std::move(uris)};
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  if (!gtk_clipboard_set_with_data(clipboard, targets, G_N_ELEMENTS(targets), provide, release, offer)) {
    delete offer;
    return false;
  }
  gtk_clipboard_set_can_store(clipboard, targets, G_N_ELEMENTS(targets));
  return true;
}

}  // namespace FileClipboard
