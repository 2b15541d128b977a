/*
 * Opens a plug-in's editor through EditorCheck and checks which kind was shown and that no window
 * with its title is left. The search goes through GTK's own list of toplevel windows.
 */
#include "platform/ui/EditorCheck.h"

#include "platform/plugins/PluginHost.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace {

bool hasWindowTitled(const std::string& title) {
  bool found = false;
  GList* all = gtk_window_list_toplevels();
  for (GList* item = all; item; item = item->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(item->data));
    // An untitled window has a null title, which must not be compared.
    if (t && title == t) found = true;
  }
  // Frees the list alone; the windows in it belong to GTK.
  g_list_free(all);
  return found;
}

// The check's window shows the built-in delay's generic editor and is gone afterwards.
TEST(EditorCheck, ShowsTheGenericEditorAndTakesItDown) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  std::string error;
  std::shared_ptr<PluginInstance> unit = PluginHost::create({0x61756678, 0x64656c79, 0x6170706c}, &error);
  ASSERT_TRUE(unit) << error;
  auto kind = EditorCheck::showAndClose(unit, "delay check", 0.1, 0.05, &error);
  EXPECT_EQ(kind, EditorCheck::Kind::generic);
  EXPECT_FALSE(hasWindowTitled("delay check"));
}

}  // namespace
