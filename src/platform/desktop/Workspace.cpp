/*
 * Opens URIs in their default application, reveals files through the file manager's bus interface
 * and fills the clipboard. When ShowItems gives no reply, revealFile() falls back to openURL() on
 * the parent folder.
 */
#include "platform/desktop/Workspace.h"

#include "platform/desktop/SessionBus.h"
#include "platform/queues/Log.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace Workspace {

namespace {
std::string uriOf(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return "";
  std::string out = uri;
  g_free(uri);
  return out;
}
}  // namespace

bool openURL(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return true;
  Log::write(std::string("TAMBRELIX: could not open ") + url + ": " + (error ? error->message : "?"));
  g_clear_error(&error);
  return false;
}

void revealFile(const std::string& path) {
  std::string uri = uriOf(path);
  if (uri.empty()) return;
  // The null ends the array for the ^as format; g_variant_new copies the strings, so neither needs
  // to outlive this call.
  const gchar* uris[] = {uri.c_str(), nullptr};
  SessionBus::call("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                   "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, true, 3000, [path](GVariant* shown) {
                     if (shown) return;
                     gchar* folder = g_path_get_dirname(path.c_str());
                     openURL(uriOf(folder));
                     g_free(folder);
                   });
}

void copyText(const std::string& text) {
  if (!gdk_display_get_default()) return;
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
  // Asks a clipboard manager, if there is one, to keep the text after the application exits.
  gtk_clipboard_store(clipboard);
}

}  // namespace Workspace
