#include "platform/web/FileClipboard.h"

#include "platform/web/SelectionUris.h"

#include <gtk/gtk.h>

#include <climits>
#include <cstdlib>
#include <memory>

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

std::vector<std::string> localPaths(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const auto& uri : uris) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    // A file of another computer is not one this one can copy.
    const bool local = path && (!host || std::string(host) == "localhost");
    if (local) paths.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  return paths;
}

std::vector<std::string> urisOfCopiedFiles(const std::string& text) {
  std::vector<std::string> uris;
  size_t start = text.find('\n');
  while (start != std::string::npos) {
    const size_t end = text.find('\n', start + 1);
    std::string line = text.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) uris.push_back(std::move(line));
    start = end;
  }
  return uris;
}

namespace {

struct PasteRequest {
  std::function<void(std::vector<std::string>)> done;
};

void copiedFilesArrived(GtkClipboard*, GtkSelectionData* data, gpointer user) {
  std::unique_ptr<PasteRequest> request(static_cast<PasteRequest*>(user));
  std::vector<std::string> uris;
  gint length = 0;
  const guchar* bytes = data ? gtk_selection_data_get_data_with_length(data, &length) : nullptr;
  if (bytes && length > 0) uris = urisOfCopiedFiles(std::string(reinterpret_cast<const char*>(bytes), size_t(length)));
  request->done(localPaths(uris));
}

void urisArrived(GtkClipboard* clipboard, gchar** list, gpointer user) {
  if (!list) {
    gtk_clipboard_request_contents(clipboard, gdk_atom_intern_static_string("x-special/gnome-copied-files"),
                                   copiedFilesArrived, user);
    return;
  }
  std::unique_ptr<PasteRequest> request(static_cast<PasteRequest*>(user));
  std::vector<std::string> uris;
  for (gchar** uri = list; *uri; ++uri) uris.emplace_back(*uri);
  request->done(localPaths(uris));
}

}  // namespace

void requestPastedFiles(std::function<void(std::vector<std::string>)> done) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return done({});
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_request_uris(clipboard, urisArrived, new PasteRequest{std::move(done)});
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
