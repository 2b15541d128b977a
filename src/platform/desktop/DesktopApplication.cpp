/*
 * Wraps GTK's start, main loop, main window and modal dialogs. initialize comes first, then the
 * window is shown and run() blocks until that window is destroyed or quit() is called. showNotice
 * and ask do not need run(), since gtk_dialog_run spins a loop of its own until the dialog is
 * answered.
 */
#include "platform/desktop/DesktopApplication.h"

#include "platform/desktop/ApplicationIcon.h"

#include <gtk/gtk.h>

namespace DesktopApplication {

bool initialize(std::string* error) {
  // The windows' class comes from the program's name: the desktop finds the application's entry
  // (tambrelix.desktop) and icon by it.
  if (!g_get_prgname()) g_set_prgname(ApplicationIcon::name);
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
  // Starts the toolkit itself, so a notice can also be tried before initialize or after it failed;
  // GTK lets the start be repeated.
  if (!gtk_init_check(nullptr, nullptr)) return false;
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return true;
}

int ask(const std::string& message, const std::string& informative, const std::vector<std::string>& buttons,
        const AroundQuestion& around, void* parent) {
  // The text goes through "%s", so a percent sign in a message is shown as it is.
  GtkWidget* dialog = gtk_message_dialog_new(parent ? GTK_WINDOW(parent) : nullptr, GTK_DIALOG_MODAL,
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", message.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", informative.c_str());
  // The button's index serves as its response id. GTK's own ids, such as the one for a closed
  // window, are negative and so never collide with it.
  for (size_t i = 0; i < buttons.size(); ++i) gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), int(i));
  auto runModal = [dialog] { return gtk_dialog_run(GTK_DIALOG(dialog)); };
  int answer = 0;
  if (around) {
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    // The functions put in here hold the bare dialog pointer, so they are valid only until around
    // returns and the dialog is destroyed.
    QuestionWindow window;
    GtkWindow* own = GTK_WINDOW(dialog);
    window.present = [own](const std::string& activationToken) {
      if (!activationToken.empty()) gtk_window_set_startup_id(own, activationToken.c_str());
      gtk_window_present_with_time(own, GDK_CURRENT_TIME);
    };
    window.isActive = [own] { return bool(gtk_window_is_active(own)); };
    window.setUrgent = [own](bool urgent) { gtk_window_set_urgency_hint(own, urgent); };
    answer = around(window, runModal);
  } else {
    answer = runModal();
  }
  gtk_widget_destroy(dialog);
  // With two buttons, 0 and 1 pass through, while GTK's -4 for a closed window or a 2 returned by
  // around becomes -1.
  return answer >= 0 && size_t(answer) < buttons.size() ? answer : -1;
}

void quit() {
  if (gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace DesktopApplication
