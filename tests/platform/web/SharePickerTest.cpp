// The stand-in for the sharing picker on a virtual display: which applications it offers for a
// file, and that a chosen one gets the file.
#include "platform/files/FileIO.h"
#include "platform/queues/MainQueue.h"
#include "platform/web/SharePicker.h"
#include "platform/web/WebViewHost.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

namespace {

// Each test relies on desktop entries written once for the whole suite, so the folder their
// commands copy into is static and outlives every test, while the files to share sit in a folder
// of each test's own.
class SharePickerMenu : public testing::Test {
 protected:
  // Two applications take WAV files, one of them the default, and a third one hides itself.
  static void SetUpTestSuite() {
    ASSERT_TRUE(WebViewHost::initializeToolkit());
    const std::string applications = std::string(std::getenv("XDG_DATA_HOME")) + "/applications";
    ASSERT_FALSE(FileIO::createDirectories(applications));
    received = new TempFolder();
    // Each entry's command is a plain cp whose target is named after the entry. GIO puts the
    // shared file's path in place of %f, so a launch leaves <id>.wav in the received folder, and
    // that file is the evidence of which application ran. The target path is fixed in the entry's
    // text, so the received folder has to exist before the first call.
    auto entry = [&](const std::string& id, const std::string& name, const std::string& extra) {
      const std::string text = "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=cp %f " +
                               received->file(id + ".wav") + "\nMimeType=audio/x-wav;\n" + extra;
      // A failed assertion returns from the lambda only, so the set-up goes on to the next entry
      // with the failure recorded.
      ASSERT_FALSE(FileIO::writeAtomically(applications + "/" + id + ".desktop", text));
    };
    entry("tambrelix-test-editor", "Wave Editor", "");
    entry("tambrelix-test-mailer", "Mail Sender", "");
    entry("tambrelix-test-hidden", "Hidden Helper", "NoDisplay=true\n");
    // The cache ties the type to the entries by hand. It names the hidden one too, so its absence
    // from the offer comes from NoDisplay and not from a missing association. The editor stands
    // first here, so the mailer can lead the list only by being the default.
    ASSERT_FALSE(
        FileIO::writeAtomically(applications + "/mimeinfo.cache",
                                "[MIME Cache]\naudio/x-wav=tambrelix-test-editor.desktop;tambrelix-test-hidden.desktop;"
                                "tambrelix-test-mailer.desktop;\n"));
    const std::string config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_FALSE(FileIO::createDirectories(config));
    ASSERT_FALSE(FileIO::writeAtomically(config + "/mimeapps.list",
                                         "[Default Applications]\naudio/x-wav=tambrelix-test-mailer.desktop\n"));
    MainQueue::runFor(0.3);  // the desktop's application folders are watched
  }
  static void TearDownTestSuite() {
    delete received;
    received = nullptr;
  }

  // Four bytes are no playable WAV, but nothing here decodes the file; it only has to resolve to
  // the type the entries are registered for.
  std::string clip() { return folder.write("clip.wav", "RIFF"); }

  TempFolder folder;
  static TempFolder* received;
};
TempFolder* SharePickerMenu::received = nullptr;

TEST_F(SharePickerMenu, OffersTheDefaultApplicationFirstAndLeavesHiddenOnesOut) {
  EXPECT_EQ(SharePicker::applicationsFor(clip()),
            (std::vector<SharePicker::Application>{{"tambrelix-test-mailer.desktop", "Mail Sender"},
                                                   {"tambrelix-test-editor.desktop", "Wave Editor"}}));
  // A file of a kind that none of the entries takes gives an empty list, not an error.
  EXPECT_TRUE(SharePicker::applicationsFor(folder.write("notes.unknownkind", "\x01\x02")).empty());
}

TEST_F(SharePickerMenu, TheChosenApplicationGetsTheFile) {
  const std::string file = clip();
  // Knowing an id is not enough: an application left out of the offer is refused just like an id
  // that does not exist.
  EXPECT_FALSE(SharePicker::open("tambrelix-test-hidden.desktop", file));
  EXPECT_FALSE(SharePicker::open("no-such-application.desktop", file));

  WebViewHost::Options options;
  options.pageFile = folder.write("page.html", "<!doctype html><html><body></body></html>");
  options.allowNavigation = [](const std::optional<std::string>&) { return true; };
  options.width = 200;
  options.height = 150;
  auto host = std::make_shared<WebViewHost>(options);
  host->loadPage();
  // The picker hangs on the host's widget, so the test goes on only once the window is shown and
  // its page answers.
  ASSERT_TRUE(MainQueue::runUntil([&] { return host->isWindowShown() && host->isUIAlive(); }, 20));

  // With no application to offer, show reports false, which tells the caller that no menu came up.
  EXPECT_FALSE(SharePicker::show(*host, folder.write("notes.unknownkind", "\x01\x02")));
  ASSERT_TRUE(SharePicker::show(*host, file));
  auto* widget = static_cast<GtkWidget*>(host->nativeWidget());
  // GTK owns this list of attached menus and it must not be freed, unlike the list of children
  // below, which is a fresh copy that the caller frees.
  GList* menus = gtk_menu_get_for_attach_widget(widget);
  ASSERT_EQ(g_list_length(menus), 1u);
  GList* items = gtk_container_get_children(GTK_CONTAINER(menus->data));
  ASSERT_EQ(g_list_length(items), 2u);
  // Item 1 is the editor, since the default mailer takes item 0. Choosing the one that is not the
  // default shows that the launch follows the chosen item.
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(g_list_nth_data(items, 1))), "Wave Editor");
  gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, 1)));
  g_list_free(items);
  // The copy is made by a separate process, so its file turns up some time after the activation
  // and has to be waited for. The mailer's file is checked only after that.
  EXPECT_TRUE(MainQueue::runUntil([] { return FileIO::exists(received->file("tambrelix-test-editor.wav")); }, 10));
  EXPECT_FALSE(FileIO::exists(received->file("tambrelix-test-mailer.wav")));

  // A second picker takes the place of the first.
  ASSERT_TRUE(SharePicker::show(*host, file));
  EXPECT_EQ(g_list_length(gtk_menu_get_for_attach_widget(widget)), 1u);

  // The window goes first, as at quit; its picker, destroyed later, leaves the gone view alone
  // (GObject's checks tell a call on it, before its memory is taken again).
  GtkWidget* menu = GTK_WIDGET(g_object_ref(gtk_menu_get_for_attach_widget(widget)->data));
  // GObject sets the variable to null when the widget goes away, which is what the wait below
  // looks for. From then on the widget must not be used.
  g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&widget));
  host.reset();
  ASSERT_TRUE(MainQueue::runUntil([&] { return widget == nullptr; }, 10));
  int complaints = 0;
  // The handler counts GObject's critical messages through a pointer to a local variable, so it
  // has to be removed before the test returns. It covers both the destroy and the last unref, the
  // two steps that could still reach the gone widget.
  const guint handler = g_log_set_handler(
      "GLib-GObject", G_LOG_LEVEL_CRITICAL,
      [](const gchar*, GLogLevelFlags, const gchar*, gpointer count) { ++*static_cast<int*>(count); }, &complaints);
  gtk_widget_destroy(menu);
  g_object_unref(menu);
  g_log_remove_handler("GLib-GObject", handler);
  EXPECT_EQ(complaints, 0);
}

}  // namespace
