#include "platform/web/MenuBar.h"

#include "platform/web/WebViewHost.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <list>

struct MenuBar::Impl {
  struct Entry {
    Impl* owner;
    MenuItemModel model;
    GtkWidget* widget = nullptr;
  };
  MenuBar* bar = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;
  GtkWidget* menuBar = nullptr;
  GtkAccelGroup* accelGroup = nullptr;
  std::function<void(const MenuItemModel&)> onAction;
  std::list<Entry> entries;  // stable addresses for the signal data
  std::vector<std::pair<std::string, GtkWidget*>> menus;
  bool updating = false;

  bool enabled(const MenuItemModel& model) const { return model.enabled && (!bar->isEnabled || bar->isEnabled(model)); }

  void perform(const MenuItemModel& model) {
    const std::string& a = model.action;
    if (a == "cut")
      webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(view), WEBKIT_EDITING_COMMAND_CUT);
    else if (a == "copy")
      webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(view), WEBKIT_EDITING_COMMAND_COPY);
    else if (a == "paste")
      webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(view), WEBKIT_EDITING_COMMAND_PASTE);
    else if (a == "selectAll")
      webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(view), WEBKIT_EDITING_COMMAND_SELECT_ALL);
    else if (a == "miniaturize" || a == "hide")
      gtk_window_iconify(GTK_WINDOW(window));
    else if (a == "performClose")
      gtk_window_close(GTK_WINDOW(window));
    else if (onAction)
      onAction(model);
  }

  static void onActivate(GtkMenuItem*, gpointer data) {
    auto* entry = static_cast<Entry*>(data);
    if (entry->owner->updating || entry->model.action.empty()) return;
    if (!entry->owner->enabled(entry->model)) return;  // a key may arrive while the state is stale
    entry->owner->perform(entry->model);
  }

  static void onMenuShow(GtkWidget* menu, gpointer data) { static_cast<Impl*>(data)->update(GTK_MENU_SHELL(menu)); }

  void update(GtkMenuShell* menu) {
    auto* data = static_cast<const char*>(g_object_get_data(G_OBJECT(menu), "identifier"));
    std::string identifier = data ? data : "";
    if (!identifier.empty() && bar->rebuild) {
      clear(GTK_CONTAINER(menu));
      for (const auto& model : bar->rebuild(identifier)) append(menu, model);
      gtk_widget_show_all(GTK_WIDGET(menu));
    }
    updating = true;
    for (auto& entry : entries) {
      if (gtk_widget_get_parent(entry.widget) != GTK_WIDGET(menu) || entry.model.separator) continue;
      gtk_widget_set_sensitive(entry.widget, entry.model.submenu.empty() ? enabled(entry.model) : TRUE);
      if (entry.model.checkable && bar->checkMark)
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry.widget), bar->checkMark(entry.model).value_or(false));
    }
    updating = false;
  }

  void clear(GtkContainer* menu) {
    for (auto it = entries.begin(); it != entries.end();) {
      if (gtk_widget_get_parent(it->widget) == GTK_WIDGET(menu)) {
        gtk_widget_destroy(it->widget);
        it = entries.erase(it);
      } else {
        ++it;
      }
    }
  }

  GtkWidget* submenuOf(const std::string& identifier) {
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accelGroup);
    if (!identifier.empty()) g_object_set_data_full(G_OBJECT(menu), "identifier", g_strdup(identifier.c_str()), g_free);
    g_signal_connect(menu, "show", G_CALLBACK(onMenuShow), this);
    return menu;
  }

  void append(GtkMenuShell* shell, const MenuItemModel& model) {
    GtkWidget* item = model.separator   ? gtk_separator_menu_item_new()
                      : model.checkable ? gtk_check_menu_item_new_with_label(model.title.c_str())
                                        : gtk_menu_item_new_with_label(model.title.c_str());
    entries.push_back(Entry{this, model, item});
    Entry& entry = entries.back();
    if (!model.toolTip.empty()) gtk_widget_set_tooltip_text(item, model.toolTip.c_str());
    if (!model.accelerator.empty()) {
      guint key = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(model.accelerator.c_str(), &key, &mods);
      if (key) gtk_widget_add_accelerator(item, "activate", accelGroup, key, mods, GTK_ACCEL_VISIBLE);
    }
    if (!model.submenu.empty() || !model.identifier.empty()) {
      GtkWidget* menu = submenuOf(model.identifier);
      for (const auto& child : model.submenu) append(GTK_MENU_SHELL(menu), child);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    }
    if (!model.separator) g_signal_connect(item, "activate", G_CALLBACK(onActivate), &entry);
    gtk_menu_shell_append(shell, item);
  }

  // Whether an item sits in that menu or in one of its submenus.
  static bool belongsTo(GtkWidget* item, GtkWidget* menu) {
    for (GtkWidget* parent = gtk_widget_get_parent(item); parent && GTK_IS_MENU(parent);) {
      if (parent == menu) return true;
      GtkWidget* attached = gtk_menu_get_attach_widget(GTK_MENU(parent));
      parent = attached ? gtk_widget_get_parent(attached) : nullptr;
    }
    return false;
  }

  Entry* find(const std::string& menu, const std::string& title) {
    for (const auto& [name, widget] : menus) {
      if (name != menu) continue;
      for (auto& entry : entries)
        if (entry.model.title == title && belongsTo(entry.widget, widget)) return &entry;
    }
    return nullptr;
  }
};

bool MenuBar::isNativeAction(const std::string& action) {
  for (const char* name : {"cut", "copy", "paste", "selectAll", "miniaturize", "hide", "performClose"})
    if (action == name) return true;
  return false;
}

MenuBar::MenuBar(WebViewHost& host, const std::vector<MenuModel>& menus,
                 std::function<void(const MenuItemModel&)> onAction)
    : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.bar = this;
  d.onAction = std::move(onAction);
  d.view = static_cast<GtkWidget*>(host.nativeWidget());
  d.window = gtk_widget_get_toplevel(d.view);
  d.accelGroup = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(d.window), d.accelGroup);
  d.menuBar = gtk_menu_bar_new();
  for (const auto& model : menus) {
    GtkWidget* top = gtk_menu_item_new_with_label(model.title.c_str());
    GtkWidget* menu = d.submenuOf("");
    for (const auto& item : model.items) d.append(GTK_MENU_SHELL(menu), item);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(d.menuBar), top);
    d.menus.emplace_back(model.title, menu);
  }
  // The bar goes above the view: the view moves into a box with it.
  g_object_ref(d.view);
  gtk_container_remove(GTK_CONTAINER(d.window), d.view);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), d.menuBar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), d.view, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(d.window), box);
  g_object_unref(d.view);
  gtk_widget_show_all(box);
}

MenuBar::~MenuBar() {
  for (auto& entry : impl_->entries) g_signal_handlers_disconnect_by_data(entry.widget, &entry);
  for (auto& [name, menu] : impl_->menus) g_signal_handlers_disconnect_by_data(menu, impl_.get());
  // The items' key labels refer to the group without holding it: they go first.
  gtk_widget_destroy(impl_->menuBar);
  gtk_window_remove_accel_group(GTK_WINDOW(impl_->window), impl_->accelGroup);
  g_object_unref(impl_->accelGroup);
}

std::string MenuBar::canonical(const std::string& accelerator) {
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(accelerator.c_str(), &key, &mods);
  if (!key) return "";
  gchar* name = gtk_accelerator_name(key, mods);
  std::string text = name;
  g_free(name);
  return text;
}

std::optional<std::string> MenuBar::acceleratorOf(const std::string& menu, const std::string& title) const {
  auto* entry = impl_->find(menu, title);
  if (!entry) return std::nullopt;
  // The key the window's accelerator group holds for the item's own activation.
  std::optional<std::string> text;
  GList* closures = gtk_widget_list_accel_closures(entry->widget);
  for (GList* c = closures; c && !text; c = c->next) {
    GtkAccelKey* key = gtk_accel_group_find(
        impl_->accelGroup, [](GtkAccelKey*, GClosure* closure, gpointer data) { return closure == data ? 1 : 0; },
        c->data);
    if (!key) continue;
    gchar* name = gtk_accelerator_name(key->accel_key, key->accel_mods);
    text = name;
    g_free(name);
  }
  g_list_free(closures);
  return text;
}

bool MenuBar::pressAccelerator(const std::string& accelerator) {
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(accelerator.c_str(), &key, &mods);
  return key && gtk_accel_groups_activate(G_OBJECT(impl_->window), key, mods);
}

bool MenuBar::choose(const std::string& menu, const std::string& title) {
  auto* entry = impl_->find(menu, title);
  if (!entry) return false;
  gtk_menu_item_activate(GTK_MENU_ITEM(entry->widget));
  return true;
}

std::optional<MenuBar::ItemState> MenuBar::stateOf(const std::string& menu, const std::string& title) const {
  auto* entry = impl_->find(menu, title);
  if (!entry) return std::nullopt;
  ItemState state;
  state.enabled = gtk_widget_get_sensitive(entry->widget);
  state.checked =
      GTK_IS_CHECK_MENU_ITEM(entry->widget) && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(entry->widget));
  return state;
}

void MenuBar::refresh() {
  for (auto& [name, menu] : impl_->menus) impl_->update(GTK_MENU_SHELL(menu));
  std::vector<GtkWidget*> submenus;
  for (auto& entry : impl_->entries)
    if (!entry.model.separator)
      if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(entry.widget))) submenus.push_back(sub);
  for (GtkWidget* sub : submenus) impl_->update(GTK_MENU_SHELL(sub));
}
