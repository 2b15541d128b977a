/*
 * Runs the build tree's install step into a temporary folder and inspects what it left there. The
 * icon is looked up through GTK at four sizes, comparing both the file chosen and the size loaded,
 * and then the desktop entry is read as a key file. Both halves depend on the install having
 * succeeded, so a failure there ends the test at once.
 */
#include "platform/desktop/ApplicationIcon.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>

// Installed into a prefix, the icon is found by its name in the hicolor theme under that
// prefix's share/icons, drawn to its fixed sizes and scalable between them, and the desktop
// entry names it.
TEST(ApplicationIcon, IsFoundByNameAfterInstallAndTheDesktopEntryShowsIt) {
  TempFolder prefix;
  // The list must end in nullptr, and its first entry must be a full path, since the spawn flags
  // ask for no search of PATH.
  const gchar* install[] = {TAMBRELIX_CMAKE_COMMAND, "--install",   TAMBRELIX_BUILD_DIR, "--prefix",
                            prefix.path().c_str(),   "--component", "desktop",           nullptr};
  gint status = -1;
  gchar* errorText = nullptr;
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(install), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr,
                           nullptr, &errorText, &status, nullptr));
  std::unique_ptr<gchar, decltype(&g_free)> errors(errorText, g_free);
  // g_spawn_sync returning true only means the command was started and waited for; whether the
  // install worked is in its exit status.
  ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << errorText;

  const std::string icons = prefix.path() + "/share/icons";
  GtkIconTheme* theme = gtk_icon_theme_new();
  // Put in front, so this prefix is searched before an icon of the same name installed on the
  // system.
  gtk_icon_theme_prepend_search_path(theme, icons.c_str());
  struct Case {
    int size;
    std::string file;  // under the prefix's hicolor folder
  };
  // No fixed size is 42, so that lookup must fall to the scalable file.
  for (const Case& c : {Case{16, "16x16/apps/tambrelix.png"}, Case{42, "scalable/apps/tambrelix.svg"},
                        Case{48, "48x48/apps/tambrelix.png"}, Case{256, "256x256/apps/tambrelix.png"}}) {
    const int size = c.size;
    SCOPED_TRACE(size);
    GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, ApplicationIcon::name, size, GtkIconLookupFlags(0));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(gtk_icon_info_get_filename(info), icons + "/hicolor/" + c.file);
    GdkPixbuf* picture = gtk_icon_info_load_icon(info, nullptr);
    ASSERT_NE(picture, nullptr) << "the icon's file can be read";
    EXPECT_EQ(gdk_pixbuf_get_width(picture), size);
    g_object_unref(picture);
    g_object_unref(info);
  }
  g_object_unref(theme);

  GKeyFile* entry = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(entry, (prefix.path() + "/share/applications/tambrelix.desktop").c_str(),
                                        G_KEY_FILE_NONE, nullptr));
  auto value = [entry](const char* key) {
    // A missing key gives null, which becomes an empty string and fails the comparison.
    std::unique_ptr<gchar, decltype(&g_free)> text(g_key_file_get_string(entry, "Desktop Entry", key, nullptr), g_free);
    return std::string(text ? text.get() : "");
  };
  EXPECT_EQ(value("Type"), "Application");
  EXPECT_EQ(value("Icon"), ApplicationIcon::name);
  // Compares only the program: "tambrelix %F" gives "tambrelix", and a value without a space is
  // kept whole.
  EXPECT_EQ(value("Exec").substr(0, value("Exec").find(' ')), "tambrelix");
  EXPECT_EQ(value("Name"), "TAMBRELIX");
  g_key_file_free(entry);
}
