#include "platform/web/FileDragSource.h"

#include "platform/web/FileClipboard.h"
#include "platform/web/SelectionUris.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace FileDragSource {

namespace {

constexpr const char* urisKey = "tambrelix-drag-uris";
constexpr const char* handlerKey = "tambrelix-drag-source";
constexpr int iconSize = 32;

struct Pointer {
  int x = 0, y = 0;  // in the view's coordinates
  bool primaryHeld = false;
};

std::optional<Pointer> pointerOver(GtkWidget* view) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(view);
  GdkWindow* window = toplevel ? gtk_widget_get_window(toplevel) : nullptr;
  if (!window || !gtk_widget_get_realized(view)) return std::nullopt;
  GdkDevice* device = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
  if (!device) return std::nullopt;
  int x = 0, y = 0;
  GdkModifierType mask{};
  gdk_window_get_device_position(window, device, &x, &y, &mask);
  Pointer pointer;
  pointer.primaryHeld = (mask & GDK_BUTTON1_MASK) != 0;
  if (!gtk_widget_translate_coordinates(toplevel, view, x, y, &pointer.x, &pointer.y)) {
    pointer.x = x;
    pointer.y = y;
  }
  return pointer;
}

// The drag's data: the URIs kept on the drag context that this source started.
void provide(GtkWidget*, GdkDragContext* context, GtkSelectionData* selection, guint, guint, gpointer) {
  auto* uris = static_cast<std::vector<std::string>*>(g_object_get_data(G_OBJECT(context), urisKey));
  if (!uris) return;
  SelectionUris::set(selection, *uris);
}

GdkPixbuf* iconOf(const std::string& uri) {
  GFile* file = g_file_new_for_uri(uri.c_str());
  GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_ICON, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  g_object_unref(file);
  if (!info) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (GIcon* icon = g_file_info_get_icon(info)) {
    GtkIconInfo* found =
        gtk_icon_theme_lookup_by_gicon(gtk_icon_theme_get_default(), icon, iconSize, GTK_ICON_LOOKUP_FORCE_SIZE);
    if (found) {
      pixbuf = gtk_icon_info_load_icon(found, nullptr);
      g_object_unref(found);
    }
  }
  g_object_unref(info);
  return pixbuf;
}

// The file icons, fanned out, with the pointer at the centre of the first one.
void setIcon(GdkDragContext* context, const std::vector<std::string>& uris) {
  int spread = iconOffset(uris.size() - 1);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, iconSize + spread, iconSize + spread);
  cairo_t* cr = cairo_create(surface);
  bool drawn = false;
  for (size_t k = std::min<size_t>(uris.size(), 6); k-- > 0;) {
    if (GdkPixbuf* pixbuf = iconOf(uris[k])) {
      gdk_cairo_set_source_pixbuf(cr, pixbuf, iconOffset(k), iconOffset(k));
      cairo_paint(cr);
      g_object_unref(pixbuf);
      drawn = true;
    }
  }
  cairo_destroy(cr);
  if (drawn) {
    cairo_surface_set_device_offset(surface, -iconSize / 2.0, -iconSize / 2.0);
    gtk_drag_set_icon_surface(context, surface);
  } else {
    gtk_drag_set_icon_default(context);
  }
  cairo_surface_destroy(surface);
}

Outcome start(const std::vector<std::string>& uris, WebViewHost& host, Kind kind) {
  auto* view = static_cast<GtkWidget*>(host.nativeWidget());
  auto pointer = view ? pointerOver(view) : std::nullopt;
  if (!pointer) return Outcome::noWindow;
  if (uris.empty()) return Outcome::noFile;
  if (!pointer->primaryHeld) return Outcome::buttonReleased;

  if (!g_object_get_data(G_OBJECT(view), handlerKey)) {
    g_signal_connect(view, "drag-data-get", G_CALLBACK(provide), nullptr);
    g_object_set_data(G_OBJECT(view), handlerKey, GINT_TO_POINTER(1));
  }
  std::vector<std::string> paths;
  for (const auto& uri : uris)
    if (gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  host.ownDragPaths = paths;
  host.ownDragKind = kind;

  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  GdkDragContext* context =
      gtk_drag_begin_with_coordinates(view, targets, GDK_ACTION_COPY, 1, nullptr, pointer->x, pointer->y);
  gtk_target_list_unref(targets);
  if (!context) return Outcome::refused;
  g_object_set_data_full(G_OBJECT(context), urisKey, new std::vector<std::string>(uris),
                         [](gpointer data) { delete static_cast<std::vector<std::string>*>(data); });
  setIcon(context, uris);
  return Outcome::started;
}

}  // namespace

int iconOffset(size_t k) { return 3 * int(std::min<size_t>(k, 5)); }

bool isPrimaryButtonHeld(const WebViewHost& view) {
  auto* widget = static_cast<GtkWidget*>(view.nativeWidget());
  auto pointer = widget ? pointerOver(widget) : std::nullopt;
  return pointer && pointer->primaryHeld;
}

Outcome beginDrag(const std::string& path, WebViewHost& view, Kind kind) {
  return start(FileClipboard::realFileURIs({path}), view, kind);
}

Outcome beginDrag(const std::vector<std::string>& paths, WebViewHost& view) {
  if (paths.empty()) return Outcome::noFile;
  return start(FileClipboard::realFileURIs(paths), view, Kind::rows);
}

}  // namespace FileDragSource
