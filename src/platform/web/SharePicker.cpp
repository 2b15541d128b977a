#include "platform/web/SharePicker.h"

#include "platform/web/WebViewHost.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace SharePicker {

namespace {

constexpr const char* menuKey = "tambrelix-share-menu";
constexpr const char* applicationKey = "tambrelix-share-application";
constexpr const char* pathKey = "tambrelix-share-path";

std::string contentTypeOf(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GFileInfo* info =
      g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  g_object_unref(file);
  std::string type;
  if (info) {
    if (const char* known = g_file_info_get_content_type(info)) type = known;
    g_object_unref(info);
  }
  if (type.empty()) {
    gchar* guessed = g_content_type_guess(path.c_str(), nullptr, 0, nullptr);
    if (guessed) type = guessed;
    g_free(guessed);
  }
  return type;
}

// The registered applications in offer order, each with a reference the caller releases.
std::vector<GAppInfo*> registered(const std::string& path) {
  const std::string type = contentTypeOf(path);
  std::vector<GAppInfo*> found;
  if (type.empty()) return found;
  auto take = [&](GAppInfo* info) {
    const bool known = std::any_of(found.begin(), found.end(), [&](GAppInfo* f) { return g_app_info_equal(f, info); });
    if (known || !g_app_info_should_show(info)) {
      g_object_unref(info);
      return;
    }
    found.push_back(info);
  };
  if (GAppInfo* preferred = g_app_info_get_default_for_type(type.c_str(), FALSE)) take(preferred);
  GList* all = g_app_info_get_all_for_type(type.c_str());
  for (GList* item = all; item; item = item->next) take(G_APP_INFO(g_object_ref(item->data)));
  g_list_free_full(all, g_object_unref);
  return found;
}

bool launch(GAppInfo* application, const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GList files = {file, nullptr, nullptr};
  GdkAppLaunchContext* context =
      gdk_display_get_default() ? gdk_display_get_app_launch_context(gdk_display_get_default()) : nullptr;
  const bool started =
      g_app_info_launch(application, &files, context ? G_APP_LAUNCH_CONTEXT(context) : nullptr, nullptr);
  if (context) g_object_unref(context);
  g_object_unref(file);
  return started;
}

void chosen(GtkMenuItem* item, gpointer) {
  auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), applicationKey));
  auto* path = static_cast<const char*>(g_object_get_data(G_OBJECT(item), pathKey));
  if (id && path) open(id, path);
}

}  // namespace

std::vector<Application> applicationsFor(const std::string& path) {
  std::vector<Application> list;
  for (GAppInfo* info : registered(path)) {
    const char* id = g_app_info_get_id(info);
    if (id) list.push_back({id, g_app_info_get_display_name(info)});
    g_object_unref(info);
  }
  return list;
}

bool open(const std::string& applicationId, const std::string& path) {
  bool started = false;
  bool tried = false;
  for (GAppInfo* info : registered(path)) {
    const char* id = g_app_info_get_id(info);
    if (!tried && id && applicationId == id) {
      tried = true;
      started = launch(info, path);
    }
    g_object_unref(info);
  }
  return started;
}

bool show(WebViewHost& view, const std::string& path) {
  auto* widget = static_cast<GtkWidget*>(view.nativeWidget());
  GdkWindow* window = widget && gtk_widget_get_realized(widget) ? gtk_widget_get_window(widget) : nullptr;
  if (!window) return false;
  auto applications = applicationsFor(path);
  if (applications.empty()) return false;

  // The previous picker goes when a new one opens; one that was used stays until then.
  if (auto* previous = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(widget), menuKey)))
    gtk_widget_destroy(previous);
  GtkWidget* menu = gtk_menu_new();
  for (const auto& application : applications) {
    GtkWidget* item = gtk_menu_item_new_with_label(application.name.c_str());
    g_object_set_data_full(G_OBJECT(item), applicationKey, g_strdup(application.id.c_str()), g_free);
    g_object_set_data_full(G_OBJECT(item), pathKey, g_strdup(path.c_str()), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(chosen), nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  gtk_menu_attach_to_widget(GTK_MENU(menu), widget, nullptr);
  g_object_set_data(G_OBJECT(widget), menuKey, menu);
  // Tied to the view: a menu that outlives it (GTK destroys it later) must not touch it then.
  g_signal_connect_object(menu, "destroy",
                          G_CALLBACK(+[](GObject* owner) { g_object_set_data(owner, menuKey, nullptr); }), widget,
                          G_CONNECT_SWAPPED);

  // A point of the view's window: the pointer when it is over the view, else the view's corner.
  GtkAllocation area;
  gtk_widget_get_allocation(widget, &area);
  if (gtk_widget_get_has_window(widget)) area.x = area.y = 0;
  GdkRectangle point = {area.x, area.y, 1, 1};
  if (GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)))) {
    int x = 0, y = 0;
    gdk_window_get_device_position(window, pointer, &x, &y, nullptr);
    if (x >= area.x && y >= area.y && x < area.x + area.width && y < area.y + area.height) point = {x, y, 1, 1};
  }
  gtk_menu_popup_at_rect(GTK_MENU(menu), window, &point, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  return true;
}

}  // namespace SharePicker
