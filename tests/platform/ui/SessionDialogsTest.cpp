#include "platform/ui/SessionDialogs.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace {

// Presses the button with this label in the first dialog that opens.
void pressWhenShown(const std::string& label) {
  auto* wanted = new std::string(label);
  g_timeout_add(
      20,
      +[](gpointer data) -> gboolean {
        auto* text = static_cast<std::string*>(data);
        GList* windows = gtk_window_list_toplevels();
        bool pressed = false;
        for (GList* item = windows; item && !pressed; item = item->next) {
          if (!GTK_IS_DIALOG(item->data) || !gtk_widget_get_visible(GTK_WIDGET(item->data))) continue;
          // The dialog's buttons, whatever responses they carry.
          for (int response : {1, 2, 3, static_cast<int>(GTK_RESPONSE_OK)}) {
            GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(item->data), response);
            if (button && *text == gtk_button_get_label(GTK_BUTTON(button))) {
              gtk_button_clicked(GTK_BUTTON(button));
              pressed = true;
              break;
            }
          }
        }
        g_list_free(windows);
        if (pressed) delete text;
        return pressed ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      wanted);
}

}  // namespace

TEST(SessionDialogs, EachButtonOfTheSaveQuestionGivesItsAnswer) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  using Answer = SessionDialogs::SaveAnswer;
  for (const auto& [label, answer] : std::vector<std::pair<std::string, Answer>>{
           {"Save", Answer::save}, {"Don't Save", Answer::dontSave}, {"Cancel", Answer::cancel}}) {
    SCOPED_TRACE(label);
    pressWhenShown(label);
    EXPECT_EQ(SessionDialogs::askToSaveChanges("Show"), answer);
  }
  pressWhenShown("OK");
  SessionDialogs::showLoadFailure("/x/Show.tambrelix", "the file is not a TAMBRELIX session");
}
