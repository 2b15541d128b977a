/*
 * Turns a file path into a URI and asks the desktop's previewer over the session bus to show it.
 * show() records the path, then hands it to the replaceable present function.
 */
#include "platform/desktop/QuickLookPresenter.h"

#include "platform/desktop/SessionBus.h"
#include "platform/desktop/Workspace.h"

#include <gio/gio.h>

namespace {

// The desktop's previewer when one runs (it is not started for this), else the default application.
void presentFile(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  // A path that is not absolute has no URI, so nothing is shown.
  if (!uri) return;
  std::string text = uri;
  g_free(uri);
  // The 2000 ms limit covers the connection and then the call, so the fallback may come after
  // about 4 seconds.
  SessionBus::call("org.gnome.NautilusPreviewer", "/org/gnome/NautilusPreviewer", "org.gnome.NautilusPreviewer",
                   "ShowFile", g_variant_new("(sib)", text.c_str(), 0, FALSE), nullptr, false, 2000,
                   [text](GVariant* shown) {
                     if (!shown) Workspace::openURL(text);
                   });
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
