// The save panel, answered by the test as a user would.
#include "platform/queues/MainQueue.h"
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

TEST_F(FilePanelsTest, SavePanelProposesTheNameAndAnswersThePath) {
  struct Step {
    TempFolder* folder;
    bool accept;
    std::string proposed;
    bool folderSet = false;
  };
  for (bool accept : {true, false}) {
    Step step{&folder, accept, ""};
    // The chooser may hold back a response while it still loads the folder: answer again on
    // every tick until the panel is gone.
    guint source = g_timeout_add(
        300,
        [](gpointer data) -> gboolean {
          auto* s = static_cast<Step*>(data);
          GtkWidget* dialog = openChooser("Save");
          if (!dialog) return G_SOURCE_CONTINUE;
          if (!s->folderSet) {
            gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
            s->proposed = name ? name : "";
            g_free(name);
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), s->folder->path().c_str());
            s->folderSet = true;
            return G_SOURCE_CONTINUE;
          }
          gtk_dialog_response(GTK_DIALOG(dialog), s->accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
          return G_SOURCE_CONTINUE;
        },
        &step);
    auto chosen = FilePanels::chooseSaveFile(nullptr, "Save", "Wikimedia Commons credits.txt", "text/plain");
    g_source_remove(source);
    EXPECT_EQ(step.proposed, "Wikimedia Commons credits.txt");
    if (accept)
      EXPECT_EQ(chosen, folder.file("Wikimedia Commons credits.txt"));
    else
      EXPECT_FALSE(chosen);
  }
}

}  // namespace
