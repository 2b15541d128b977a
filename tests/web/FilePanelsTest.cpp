// The folder and save panels, answered by the test as a user would.
#include "platform/os/MainQueue.h"
#include "platform/web/FilePanels.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace {

// The open file chooser with that title, if any.
GtkWidget* openChooser(const std::string& title) {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    if (!GTK_IS_FILE_CHOOSER_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
    const gchar* shown = gtk_window_get_title(GTK_WINDOW(w->data));
    if (shown && title == shown) found = GTK_WIDGET(w->data);
  }
  g_list_free(windows);
  return found;
}

class FilePanelsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(WebViewHost::initializeToolkit()); }
  TempFolder folder;
};

TEST_F(FilePanelsTest, FolderPanelAnswersTheChosenFolderOrNothing) {
  const std::string message = "Choose where TAMBRELIX creates project folders";
  struct Case {
    gint response;
    bool chosen;
  } cases[] = {{GTK_RESPONSE_ACCEPT, true}, {GTK_RESPONSE_CANCEL, false}, {GTK_RESPONSE_DELETE_EVENT, false}};
  for (const auto& c : cases) {
    int calls = 0;
    std::optional<std::string> answer;
    FilePanels::chooseFolder(nullptr, message, [&](const std::optional<std::string>& chosen) {
      ++calls;
      answer = chosen;
    });
    GtkWidget* dialog = nullptr;
    ASSERT_TRUE(MainQueue::runUntil([&] { return (dialog = openChooser(message)) != nullptr; }, 5));
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    EXPECT_TRUE(gtk_file_chooser_get_create_folders(GTK_FILE_CHOOSER(dialog)));
    EXPECT_EQ(calls, 0) << "answered before the panel closed";
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.path().c_str());
    MainQueue::runFor(0.3);
    gtk_dialog_response(GTK_DIALOG(dialog), c.response);
    MainQueue::runUntil([&] { return calls > 0; }, 5);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(answer, c.chosen ? std::optional<std::string>(folder.path()) : std::nullopt);
    EXPECT_FALSE(openChooser(message));
  }
}

TEST_F(FilePanelsTest, SavePanelProposesTheNameAndAnswersThePath) {
  struct Step {
    TempFolder* folder;
    bool accept;
    std::string proposed;
  };
  for (bool accept : {true, false}) {
    Step step{&folder, accept, ""};
    g_timeout_add(
        300,
        [](gpointer data) -> gboolean {
          auto* s = static_cast<Step*>(data);
          GtkWidget* dialog = openChooser("Save");
          if (!dialog) return G_SOURCE_CONTINUE;
          gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
          s->proposed = name ? name : "";
          g_free(name);
          gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), s->folder->path().c_str());
          gtk_dialog_response(GTK_DIALOG(dialog), s->accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
          return G_SOURCE_REMOVE;
        },
        &step);
    auto chosen = FilePanels::chooseSaveFile(nullptr, "Wikimedia Commons credits.txt", "text/plain");
    EXPECT_EQ(step.proposed, "Wikimedia Commons credits.txt");
    if (accept)
      EXPECT_EQ(chosen, folder.file("Wikimedia Commons credits.txt"));
    else
      EXPECT_FALSE(chosen);
  }
}

}  // namespace
