/*
 * Compares the menu model with a table of expected items and checks the model as a whole for order
 * and doubled keys. The table test looks up each row by menu and title and compares its key,
 * action and page identifier, so an item without a row is not checked there. The second test walks
 * the submenus too and covers every item that has a key, whether it is in the table or not.
 */
#include "app/MainMenu.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

// Searches depth first: an item's own title is compared before its submenu is entered, and the
// first match wins. The pointer leads into the vector passed in, so it is valid only while that
// vector lives unchanged. Null means that no item has the title.
const MenuItemModel* find(const std::vector<MenuItemModel>& items, const std::string& title) {
  for (const auto& item : items) {
    if (item.title == title) return &item;
    if (auto* inner = find(item.submenu, title)) return inner;
  }
  return nullptr;
}

// One expected item. An empty string is a requirement as well: the item must then have no key,
// action or represented value.
struct Row {
  const char* menu;
  const char* title;
  const char* accelerator;
  const char* action;
  // The argument that goes with a shared action. Several items use playbackMenuAction or
  // setThemeMenuAction and differ only in this value, such as "playBtn" or "dark".
  const char* represented;
};

// The command key is Ctrl here, option is Alt and control is Super.
const Row rows[] = {
    {"TAMBRELIX", "About TAMBRELIX", "", "showAboutMenuAction", ""},
    {"TAMBRELIX", "Check for Updates…", "", "checkForUpdatesMenuAction", ""},
    {"TAMBRELIX", "Settings…", "<Control>comma", "openSettingsMenuAction", ""},
    {"TAMBRELIX", "Hide TAMBRELIX", "<Control>h", "hide", ""},
    {"TAMBRELIX", "Quit TAMBRELIX", "<Control>q", "terminate", ""},
    {"File", "New Session", "<Control>n", "newSessionMenuAction", ""},
    {"File", "Open Session…", "<Control>o", "openSessionMenuAction", ""},
    {"File", "Add Folder to Library…", "<Control><Shift>o", "addFolderMenuAction", ""},
    {"File", "Rebuild Library Index…", "", "rebuildLibraryIndexMenuAction", ""},
    {"File", "Open Recent", "", "", ""},
    {"File", "Save Session", "<Control>s", "saveSessionMenuAction", ""},
    {"File", "Save Session As…", "<Control><Shift>s", "saveSessionAsMenuAction", ""},
    {"File", "Save Default Session", "", "setCurrentAsTemplateMenuAction", ""},
    {"Edit", "Undo", "<Control>z", "undoMenuAction", ""},
    {"Edit", "Redo", "<Control><Shift>z", "redoMenuAction", ""},
    {"Edit", "Cut", "<Control>x", "cut", ""},
    {"Edit", "Copy", "<Control>c", "copy", ""},
    {"Edit", "Paste", "<Control>v", "paste", ""},
    {"Edit", "Select All", "<Control>a", "selectAll", ""},
    {"View", "Booth", "", "setThemeMenuAction", "deep"},
    {"View", "Studio", "", "setThemeMenuAction", "dark"},
    {"View", "Daylight", "", "setThemeMenuAction", "light"},
    {"View", "Show/Hide Sidebar", "<Control><Super>s", "playbackMenuAction", "sidebarToggleBtn"},
    {"View", "Show/Hide Sound List", "<Control><Super>l", "playbackMenuAction", "listToggleBtn"},
    {"Playback", "Play/Pause", "", "playbackMenuAction", "playBtn"},
    {"Playback", "Stop", "", "playbackMenuAction", "stopBtn"},
    {"Playback", "Previous", "", "playbackMenuAction", "prevBtn"},
    {"Playback", "Next", "", "playbackMenuAction", "nextBtn"},
    {"Playback", "Loop", "", "playbackMenuAction", "loopBtn"},
    {"Playback", "Loop Cycles", "", "playbackMenuAction", "vampBtn"},
    {"Playback", "Reverse", "", "playbackMenuAction", "reverseBtn"},
    {"Playback", "Shuffle", "", "playbackMenuAction", "shuffleBtn"},
    {"Playback", "Soundstack", "", "playbackMenuAction", "mixBtn"},
    {"Window", "Minimize", "<Control>m", "miniaturize", ""},
    {"Window", "Close Window", "<Control>w", "performClose", ""},
    {"Help", "TAMBRELIX User Guide", "<Control>question", "openUserGuideMenuAction", ""},
    {"Help", "Keyboard Shortcuts", "", "showShortcutsMenuAction", ""},
    {"Help", "OVRA Audio Website", "", "openWebsiteMenuAction", ""},
    {"Help", "Contact Support…", "", "contactSupportMenuAction", ""},
    {"Help", "Report a Problem…", "", "reportProblemMenuAction", ""},
};

TEST(MainMenu, EveryItemHasItsKeyActionAndPageIdentifier) {
  auto menus = MainMenu::buildMainMenu("TAMBRELIX");
  std::map<std::string, const MenuModel*> byTitle;
  // The map points into the menus vector, which must not change while the rows are checked.
  for (const auto& menu : menus) byTitle[menu.title] = &menu;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.title);
    // Asserted before the lookup, because operator[] would add a null menu for an unknown title
    // and the next line would follow it.
    ASSERT_TRUE(byTitle.count(row.menu));
    auto* item = find(byTitle[row.menu]->items, row.title);
    // A missing item ends the test here, before the pointer is used.
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->accelerator, row.accelerator);
    EXPECT_EQ(item->action, row.action);
    EXPECT_EQ(item->represented, row.represented);
  }
}

TEST(MainMenu, MenusInOrderAndNoKeyTwice) {
  auto menus = MainMenu::buildMainMenu("TAMBRELIX");
  std::vector<std::string> titles;
  std::map<std::string, std::string> keys;
  // A std::function rather than auto, since the lambda has to call itself for the submenus.
  std::function<void(const std::vector<MenuItemModel>&)> walk = [&](const std::vector<MenuItemModel>& items) {
    for (const auto& item : items) {
      // Many items have no key, and their shared empty string must not count as a duplicate.
      if (!item.accelerator.empty()) {
        // The insertion fails when the key is already taken, and the message then names the second
        // item that claims it. The map covers all menus, so a key used in File and again in View
        // is found too.
        EXPECT_TRUE(keys.emplace(item.accelerator, item.title).second) << item.accelerator << " " << item.title;
      }
      walk(item.submenu);
    }
  };
  for (const auto& menu : menus) {
    titles.push_back(menu.title);
    walk(menu.items);
  }
  // The lookups below use positions from this order: 1 is File and 3 is View.
  EXPECT_EQ(titles, (std::vector<std::string>{"TAMBRELIX", "File", "Edit", "View", "Playback", "Window", "Help"}));
  // Open Recent has neither key nor action in the table, so its identifier is what tells it apart
  // for other code.
  EXPECT_EQ(find(menus[1].items, "Open Recent")->identifier, MainMenu::recentSessions);
  EXPECT_TRUE(find(menus[3].items, "Studio")->checkable);
}

}  // namespace
