#include "platform/desktop/QuickLookPresenter.h"

#include "platform/desktop/Workspace.h"

#include <gio/gio.h>

namespace {

bool showInPreviewer(const std::string& uri) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* result = g_dbus_connection_call_sync(
      bus, "org.gnome.NautilusPreviewer", "/org/gnome/NautilusPreviewer", "org.gnome.NautilusPreviewer", "ShowFile",
      g_variant_new("(sib)", uri.c_str(), 0, FALSE), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (!result) return false;
  g_variant_unref(result);
  return true;
}

void presentFile(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return;
  std::string text = uri;
  g_free(uri);
  if (!showInPreviewer(text)) Workspace::openURL(text);
}

}  // namespace

QuickLookPresenter& QuickLookPresenter::shared() {
  static QuickLookPresenter presenter;
  return presenter;
}

QuickLookPresenter::QuickLookPresenter() : present(presentFile) {}

void QuickLookPresenter::show(const std::string& path) {
  url_ = path;
  if (present) present(path);
}
