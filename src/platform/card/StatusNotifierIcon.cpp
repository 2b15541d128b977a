/*
 * Publishes an application indicator whose one menu item runs the caller's openCard, and feeds it
 * pictures through PNG files in a folder named after this process. The constructor needs GTK
 * initialised, builds the menu and makes the indicator active; a new picture is written to disk
 * first and only then named to the indicator. The callback and the toolkit objects live in Impl,
 * which the menu's signal handler reaches by raw pointer.
 */
#include "platform/card/StatusNotifierIcon.h"

#include "platform/desktop/ApplicationIcon.h"
#include "platform/desktop/SessionBus.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <string>

struct StatusNotifierIcon::Impl {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::function<void()> openCard;
  std::string folder;
  int serial = 0;
  std::string lastFile;
};

namespace {

void onOpen(GtkMenuItem*, gpointer data) {
  auto* self = static_cast<StatusNotifierIcon::Impl*>(data);
  if (self->openCard) self->openCard();
}

}  // namespace

void StatusNotifierIcon::findHost(std::function<void(bool)> answer) {
  SessionBus::call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                   g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), true, 1000,
                   [answer = std::move(answer)](GVariant* reply) {
                     // A gboolean and not a bool, because g_variant_get writes an int-sized value
                     // for "b". It stays FALSE when no reply came, so a failed call answers false.
                     gboolean owned = FALSE;
                     if (reply) g_variant_get(reply, "(b)", &owned);
                     answer(owned);
                   });
}

StatusNotifierIcon::StatusNotifierIcon(std::function<void()> openCard) : impl_(std::make_unique<Impl>()) {
  impl_->openCard = std::move(openCard);
  // The pictures live in the user's private runtime folder: the panel reads them by path.
  impl_->folder = std::string(g_get_user_runtime_dir()) + "/tambrelix-card-" + std::to_string(getpid());
  g_mkdir_with_parents(impl_->folder.c_str(), 0700);
  impl_->indicator =
      app_indicator_new("tambrelix-card", ApplicationIcon::name, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  impl_->menu = gtk_menu_new();
  GtkWidget* open = gtk_menu_item_new_with_label("Show Card");
  g_signal_connect(open, "activate", G_CALLBACK(onOpen), impl_.get());
  gtk_menu_shell_append(GTK_MENU_SHELL(impl_->menu), open);
  gtk_widget_show_all(impl_->menu);
  app_indicator_set_menu(impl_->indicator, GTK_MENU(impl_->menu));
  // A secondary activation, usually a middle click on the icon, runs the same item without opening
  // the menu.
  app_indicator_set_secondary_activate_target(impl_->indicator, open);
  app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_ACTIVE);
}

StatusNotifierIcon::~StatusNotifierIcon() {
  app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(impl_->indicator);
  if (!impl_->lastFile.empty()) unlink(impl_->lastFile.c_str());
  rmdir(impl_->folder.c_str());
}

void StatusNotifierIcon::setPicture(const Canvas& picture) {
  // A new name each time: hosts cache pictures by name.
  std::string file = impl_->folder + "/card-" + std::to_string(++impl_->serial % 2) + ".png";
  // The remainder alternates the name: serial 1 gives card-1.png, 2 gives card-0.png, 3 gives
  // card-1.png again. When writing fails, the indicator is not pointed to the new file and
  // lastFile keeps its earlier name.
  if (!picture.writePng(file)) return;
  app_indicator_set_icon_full(impl_->indicator, file.c_str(), "TAMBRELIX");
  impl_->lastFile = file;
}

void StatusNotifierIcon::setToolTip(const std::string& text) {
  app_indicator_set_title(impl_->indicator, text.c_str());
}

void StatusNotifierIcon::setVisible(bool visible) {
  app_indicator_set_status(impl_->indicator, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
}
