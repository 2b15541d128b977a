#pragma once
// For tests under a virtual display: the dialog on screen, and pressing one of its buttons by
// label once it shows, from the toolkit loop the code under test runs.
#include <gtk/gtk.h>

#include <string>

namespace DialogButtons {

// The first visible dialog, or none.
inline GtkWindow* shownDialog() {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = windows; item && !found; item = item->next)
    if (GTK_IS_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) found = GTK_WINDOW(item->data);
  g_list_free(windows);
  return found;
}

// Presses the button with this label in the first dialog that shows, whatever response it carries.
inline void pressWhenShown(const std::string& label) {
  auto* wanted = new std::string(label);
  g_timeout_add(
      20,
      +[](gpointer data) -> gboolean {
        auto* text = static_cast<std::string*>(data);
        GtkWindow* dialog = shownDialog();
        bool pressed = false;
        for (int response : {0, 1, 2, 3, static_cast<int>(GTK_RESPONSE_OK)}) {
          GtkWidget* button = dialog ? gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response) : nullptr;
          if (button && *text == gtk_button_get_label(GTK_BUTTON(button))) {
            gtk_button_clicked(GTK_BUTTON(button));
            pressed = true;
            break;
          }
        }
        if (pressed) delete text;
        return pressed ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      wanted);
}

}  // namespace DialogButtons
