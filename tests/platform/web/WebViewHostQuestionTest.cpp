// The window's modal questions: the answer given, and the question's own window handed to a
// caller that brings it to the front. Runs under a virtual display.
#include "platform/os/FileIO.h"
#include "platform/web/WebViewHost.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace {

GtkWindow* shownDialog() {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = windows; item && !found; item = item->next)
    if (GTK_IS_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) found = GTK_WINDOW(item->data);
  g_list_free(windows);
  return found;
}

// Presses the button with this label in the first dialog that shows.
void pressWhenShown(const std::string& label) {
  auto* wanted = new std::string(label);
  g_timeout_add(
      20,
      +[](gpointer data) -> gboolean {
        auto* text = static_cast<std::string*>(data);
        GtkWindow* dialog = shownDialog();
        bool pressed = false;
        for (int response = 0; dialog && response < 4 && !pressed; ++response) {
          GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
          if (button && *text == gtk_button_get_label(GTK_BUTTON(button))) {
            gtk_button_clicked(GTK_BUTTON(button));
            pressed = true;
          }
        }
        if (pressed) delete text;
        return pressed ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      wanted);
}

}  // namespace

TEST(WebViewHostQuestion, TheAnswerComesBackAndTheQuestionsWindowGoesToTheCaller) {
  TempFolder folder;
  std::string page = folder.path() + "/page.html";
  ASSERT_FALSE(FileIO::writeAtomically(page, "<!doctype html><html><body></body></html>"));
  WebViewHost::Options options;
  options.pageFile = page;
  options.visible = false;
  WebViewHost host(options);

  pressWhenShown("Discard");
  EXPECT_EQ(host.ask("Restore unsaved work?", "", {"Restore", "Discard"}), 1);

  bool urgentWhileAsked = false;
  bool handed = false;
  pressWhenShown("Restore");
  int answer = host.ask("Restore unsaved work?", "", {"Restore", "Discard"},
                        [&](const WebViewHost::QuestionWindow& window, const std::function<int()>& runModal) {
                          handed = window.present && window.isActive && window.setUrgent;
                          if (!handed) return -1;
                          window.present("");
                          window.setUrgent(true);
                          GtkWindow* dialog = shownDialog();
                          urgentWhileAsked = dialog && gtk_window_get_urgency_hint(dialog);
                          int given = runModal();
                          window.setUrgent(false);
                          return given;
                        });
  EXPECT_TRUE(handed);
  EXPECT_TRUE(urgentWhileAsked);
  EXPECT_EQ(answer, 0);
}
