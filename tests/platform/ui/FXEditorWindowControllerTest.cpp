#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/plugins/PluginHost.h"
#include "platform/queues/MainQueue.h"
#include "platform/ui/FXEditorWindowController.h"
#include "platform/ui/PluginViews.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <cstdlib>
#include <functional>
#include <map>

namespace {

const ComponentCode delay{0x61756678, 0x64656c79, 0x6170706c};
const ComponentCode distortion{0x61756678, 0x64697374, 0x6170706c};
const std::string delayKey = "fxEditorSize.1635083896.1684368505.1634758764";

std::shared_ptr<PluginInstance> make(const ComponentCode& code) {
  std::string error;
  std::shared_ptr<PluginInstance> unit = PluginHost::create(code, &error);
  EXPECT_TRUE(unit) << error;
  return unit;
}

// The editor windows currently shown or hidden, by title.
GtkWindow* windowTitled(const std::string& title) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* item = all; item; item = item->next)
    if (gtk_window_get_title(GTK_WINDOW(item->data)) && title == gtk_window_get_title(GTK_WINDOW(item->data)))
      found = GTK_WINDOW(item->data);
  g_list_free(all);
  return found;
}

class EditorWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    editors().onEditorClosed = [this](int slot) { closed.push_back(slot); };
    editors().onShortcut = [this](const std::string& name) { shortcuts.push_back(name); };
    editors().storeSize = [this](const std::string& key, int width, int height) { stored[key] = {width, height}; };
  }
  void TearDown() override {
    editors().closeAll();
    editors().onEditorClosed = nullptr;
    editors().onShortcut = nullptr;
    editors().storeSize = nullptr;
    FileIO::removeFile(Folders::defaultsFile()).ignore("clean-up; there may be no saved sizes");
  }
  static FXEditorWindowController& editors() { return FXEditorWindowController::shared(); }
  // Opens an editor and waits for its window (a plug-in without a view is asked four times).
  void open(int slot, const std::shared_ptr<PluginInstance>& unit, const std::string& title) {
    editors().present(slot, unit, title);
    ASSERT_TRUE(MainQueue::runUntil([&] { return windowTitled(title) != nullptr; }, 5));
    MainQueue::runFor(0.2);
  }
  std::vector<int> closed;
  std::vector<std::string> shortcuts;
  std::map<std::string, std::pair<int, int>> stored;  // the sizes handed to storeSize, by key
};

}  // namespace

TEST_F(EditorWindows, GenericEditorSizeFollowsTheSavedWidth) {
  struct Case {
    std::optional<nlohmann::json> saved;
    int width;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, 560},
                                         {nlohmann::json{800, 300}, 800},
                                         {nlohmann::json{800}, 560},  // not a size
                                         {nlohmann::json{200, 300}, 560}}) {
    SCOPED_TRACE(c.width);
    nlohmann::json file = nlohmann::json::object();
    if (c.saved) file[delayKey] = *c.saved;
    ASSERT_FALSE(FileIO::createDirectories(Paths::parent(Folders::defaultsFile())));
    ASSERT_FALSE(FileIO::writeJsonAtomically(Folders::defaultsFile(), file));
    open(3, make(delay), "Delay");
    int width = 0, height = 0;
    gtk_window_get_size(windowTitled("Delay"), &width, &height);
    EXPECT_EQ(width, c.width);
    EXPECT_GE(height, 380);
    editors().closeAll();
    MainQueue::runFor(0.05);
  }
}

// The close button only hides the editor: its slot is told, its size saved under the plug-in's
// decimal codes, and the next present shows the same window.
TEST_F(EditorWindows, CloseHidesAndPresentShowsTheSameWindow) {
  open(0, make(delay), "Delay");
  GtkWindow* window = windowTitled("Delay");
  gtk_window_close(window);
  MainQueue::runFor(0.1);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
  EXPECT_EQ(closed, std::vector<int>{0});
  ASSERT_TRUE(stored.contains(delayKey));
  EXPECT_EQ(stored[delayKey].first, 560);
  EXPECT_EQ(editors().debugSummary().rfind("slot 0: visible=false frame=", 0), 0u) << editors().debugSummary();

  editors().present(0, make(distortion), "Other");
  MainQueue::runFor(0.1);
  EXPECT_EQ(windowTitled("Delay"), window);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
  EXPECT_FALSE(windowTitled("Other"));
}

// The live chain lost slot 0: editors 1 and 2 move down, the old 0 closes silently with its size
// saved, and the seam chain's editor stays.
TEST_F(EditorWindows, RemapMovesOneChainsEditors) {
  open(0, make(delay), "L0");
  open(1, make(distortion), "L1");
  open(2, make(delay), "L2");
  open(1000, make(delay), "S0");
  stored.clear();
  editors().remapForChainChange(false, {{1, 0}, {2, 1}});
  MainQueue::runFor(0.1);
  EXPECT_TRUE(closed.empty());
  EXPECT_FALSE(windowTitled("L0"));
  EXPECT_TRUE(stored.contains(delayKey));
  std::string summary = editors().debugSummary();
  EXPECT_NE(summary.find("slot 0: "), std::string::npos) << summary;
  EXPECT_NE(summary.find("; slot 1: "), std::string::npos) << summary;
  EXPECT_NE(summary.find("; slot 1000: "), std::string::npos) << summary;
  EXPECT_EQ(summary.find("slot 2:"), std::string::npos) << summary;

  // The moved editor is the one of its unit: presenting slot 0 shows L1's window.
  editors().present(0, make(delay), "new");
  MainQueue::runFor(0.1);
  EXPECT_FALSE(windowTitled("new"));
}

TEST_F(EditorWindows, SpaceGoesToTheShortcuts) {
  open(0, make(delay), "Delay");
  GtkWindow* window = windowTitled("Delay");
  struct Case {
    guint modifiers;
    bool shortcut;
  };
  for (auto [modifiers, shortcut] : std::vector<Case>{{0, true}, {GDK_SHIFT_MASK, false}, {GDK_CONTROL_MASK, false}}) {
    shortcuts.clear();
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
    event->key.keyval = GDK_KEY_space;
    event->key.state = modifiers;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(GTK_WIDGET(window), event);
    gdk_event_free(event);
    EXPECT_EQ(shortcuts, shortcut ? std::vector<std::string>{"Space"} : std::vector<std::string>{}) << modifiers;
  }
}

// An LV2 plug-in with a UI of its own opens (its UI, or the generic editor when the UI cannot
// start here) and closes cleanly.
TEST_F(EditorWindows, PluginWithItsOwnUiOpensAndCloses) {
  std::optional<PluginComponent> component;
  for (const auto& c : PluginHost::components())
    if (c.name == "x42-dpl - Digital Peak Limiter Stereo") component = c;
  if (!component) GTEST_SKIP() << "x42-plugins not installed";
  open(5, make(component->code), "Limiter");
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(windowTitled("Limiter"))));
  editors().closeAll();
  MainQueue::runFor(0.1);
  EXPECT_EQ(closed, std::vector<int>{5});
  EXPECT_FALSE(windowTitled("Limiter"));
}

// Editors float over the application only while it is active: they hide when the focus goes to
// another application's window and come back with it where they stood, except one the user had
// closed.
TEST_F(EditorWindows, EditorsHideWhileTheApplicationIsInactive) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  GtkWidget* main = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(main), "Main");
  gtk_widget_show(main);
  ASSERT_TRUE(MainQueue::runUntil([&] { return gtk_widget_get_mapped(main); }, 5));
  // Focus changes and the look at them that follows arrive when the machine gets to them.
  auto focus = [&](Window window) {
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
  };
  auto settles = [](const std::function<bool()>& done) { return MainQueue::runUntil(done, 30); };
  auto visible = [](const char* title) { return bool(gtk_widget_get_visible(GTK_WIDGET(windowTitled(title)))); };
  auto mainActive = [&] { return bool(gtk_window_is_active(GTK_WINDOW(main))); };
  focus(GDK_WINDOW_XID(gtk_widget_get_window(main)));
  ASSERT_TRUE(settles(mainActive));
  open(0, make(delay), "Delay");
  open(1, make(distortion), "Closed");
  open(2, make(distortion), "Closed late");
  gtk_window_close(windowTitled("Closed"));
  ASSERT_TRUE(settles([&] { return !visible("Closed"); }));
  focus(GDK_WINDOW_XID(gtk_widget_get_window(main)));
  ASSERT_TRUE(settles([&] { return mainActive() && visible("Delay"); }));
  GtkWidget* editor = GTK_WIDGET(windowTitled("Delay"));
  gtk_window_move(GTK_WINDOW(editor), 40, 50);
  auto placed = [&] {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(editor), &x, &y);
    return x == 40 && y == 50;
  };
  ASSERT_TRUE(settles(placed));

  Display* other = XOpenDisplay(nullptr);
  Window foreign = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 50, 50, 0, 0, 0);
  XMapWindow(other, foreign);
  XSync(other, False);
  focus(foreign);
  EXPECT_TRUE(settles([&] { return !visible("Delay") && !visible("Closed late"); }));
  EXPECT_NE(editors().debugSummary().find("slot 0: visible=false"), std::string::npos) << editors().debugSummary();
  // A close that lands once the editors are hidden is the user's last word too.
  gtk_window_close(windowTitled("Closed late"));
  EXPECT_TRUE(settles([&] { return closed.size() == 2; }));

  focus(GDK_WINDOW_XID(gtk_widget_get_window(main)));
  EXPECT_TRUE(settles([&] { return visible("Delay"); }));
  EXPECT_TRUE(settles(placed));
  EXPECT_FALSE(visible("Closed"));
  EXPECT_FALSE(visible("Closed late"));

  XDestroyWindow(other, foreign);
  XCloseDisplay(other);
  gtk_widget_destroy(main);
  XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
  MainQueue::runFor(0.2);
}

namespace {

// A plug-in UI destroys its own X window; a later request of ours that names it fails. The
// toolkit would end the process on that error.
TEST(VanishedWindowsDeathTest, AnErrorOnAWindowAPlugInDestroyedDoesNotEndTheApplication) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!gtk_init_check(nullptr, nullptr)) std::exit(0);
        PluginViews::forgiveVanishedWindows();
        Display* ours = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        Display* plugin = XOpenDisplay(nullptr);
        Window window = XCreateSimpleWindow(plugin, DefaultRootWindow(plugin), 0, 0, 10, 10, 0, 0, 0);
        XSync(plugin, False);
        XDestroyWindow(plugin, window);
        XCloseDisplay(plugin);
        XMapWindow(ours, window);
        XSync(ours, False);
        gdk_display_sync(gdk_display_get_default());
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
