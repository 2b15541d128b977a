#include "platform/os/DesktopApplication.h"

#include <gtk/gtk.h>

namespace DesktopApplication {

bool initialize(std::string* error) {
  if (!gtk_init_check(nullptr, nullptr)) {
    if (error) *error = "cannot open a display";
    return false;
  }
  return true;
}

void showMainWindow(const std::string& title, int width, int height) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
}

void run() { gtk_main(); }

bool showNotice(const std::string& message, const std::string& detail) {
  if (!gtk_init_check(nullptr, nullptr)) return false;
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return true;
}

void quit() {
  if (gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace DesktopApplication
