/*
 * Builds the menu bar as plain data, with menus and items in the order they are listed. Each item
 * pairs its texts with an action string, and MenuActions::perform compares that string literally,
 * so a renamed action must change in both places. Where several items share one action, the
 * represented value tells them apart.
 */
#include "app/MainMenu.h"

namespace MainMenu {

namespace {

// An empty accelerator stands for an item without a key. The represented value is the action's
// argument, such as a theme name or a button id, and stays empty where the action needs none.
MenuItemModel item(std::string title, std::string accelerator, std::string action, std::string represented = "") {
  MenuItemModel model;
  model.title = std::move(title);
  model.accelerator = std::move(accelerator);
  model.action = std::move(action);
  model.represented = std::move(represented);
  return model;
}

MenuItemModel separator() {
  MenuItemModel model;
  model.separator = true;
  return model;
}

// The tick is not set here: MenuActions::checkMark compares the represented value with the theme
// in use, so the second argument must be the exact theme name and not the title.
MenuItemModel themeItem(std::string title, std::string theme) {
  auto model = item(std::move(title), "", "setThemeMenuAction", std::move(theme));
  model.checkable = true;
  return model;
}

}  // namespace

std::vector<MenuModel> buildMainMenu(const std::string& appName) {
  std::vector<MenuModel> menus;
  // Hiding other applications or showing them all again has no meaning on this desktop.
  menus.push_back({appName,
                   {item("About " + appName, "", "showAboutMenuAction"),
                    item("Check for Updates…", "", "checkForUpdatesMenuAction"), separator(),
                    item("Settings…", "<Control>comma", "openSettingsMenuAction"), separator(),
                    item("Hide " + appName, "<Control>h", "hide"), separator(),
                    item("Quit " + appName, "<Control>q", "terminate")}});

  // Open Recent has no action of its own and is found by its identifier; MenuActions::recentItems
  // makes rows for recent sessions. The identifier must be set before the item goes into the list
  // below, which takes a copy.
  MenuItemModel recent = item("Open Recent", "", "");
  recent.identifier = recentSessions;
  menus.push_back({"File",
                   {item("New Session", "<Control>n", "newSessionMenuAction"), separator(),
                    item("Open Session…", "<Control>o", "openSessionMenuAction"),
                    item("Add Folder to Library…", "<Control><Shift>o", "addFolderMenuAction"),
                    item("Rebuild Library Index…", "", "rebuildLibraryIndexMenuAction"), recent, separator(),
                    item("Save Session", "<Control>s", "saveSessionMenuAction"),
                    item("Save Session As…", "<Control><Shift>s", "saveSessionAsMenuAction"), separator(),
                    item("Save Default Session", "", "setCurrentAsTemplateMenuAction")}});

  // Undo and Redo reach the page as events through MenuActions::perform. That function has no
  // branch for the other four actions, so passing one of them to it does nothing.
  menus.push_back({"Edit",
                   {item("Undo", "<Control>z", "undoMenuAction"), item("Redo", "<Control><Shift>z", "redoMenuAction"),
                    separator(), item("Cut", "<Control>x", "cut"), item("Copy", "<Control>c", "copy"),
                    item("Paste", "<Control>v", "paste"), item("Select All", "<Control>a", "selectAll")}});

  // The submenu is filled before the item is copied into the View menu. Titles and theme names
  // differ: choosing "Booth" sends the page "deep".
  MenuItemModel theme = item("Theme", "", "");
  theme.submenu = {themeItem("Booth", "deep"), themeItem("Studio", "dark"), themeItem("Daylight", "light")};
  menus.push_back(
      {"View",
       {theme, separator(), item("Show/Hide Sidebar", "<Control><Super>s", "playbackMenuAction", "sidebarToggleBtn"),
        item("Show/Hide Sound List", "<Control><Super>l", "playbackMenuAction", "listToggleBtn")}});

  // The second argument is the id sent to the page in a menuClickButton event: "Loop Cycles" sends
  // "vampBtn". The id must therefore match the page's button, while the title can change freely.
  // The sidebar and sound list items in the View menu use the same route.
  auto playback = [](std::string title, std::string button) {
    return item(std::move(title), "", "playbackMenuAction", std::move(button));
  };
  menus.push_back({"Playback",
                   {playback("Play/Pause", "playBtn"), playback("Stop", "stopBtn"), playback("Previous", "prevBtn"),
                    playback("Next", "nextBtn"), separator(), playback("Loop", "loopBtn"),
                    playback("Loop Cycles", "vampBtn"), playback("Reverse", "reverseBtn"),
                    playback("Shuffle", "shuffleBtn"), separator(), playback("Soundstack", "mixBtn")}});

  menus.push_back(
      {"Window", {item("Minimize", "<Control>m", "miniaturize"), item("Close Window", "<Control>w", "performClose")}});

  menus.push_back({"Help",
                   {item(appName + " User Guide", "<Control>question", "openUserGuideMenuAction"),
                    item("Keyboard Shortcuts", "", "showShortcutsMenuAction"), separator(),
                    item("OVRA Audio Website", "", "openWebsiteMenuAction"),
                    item("Contact Support…", "", "contactSupportMenuAction"),
                    item("Report a Problem…", "", "reportProblemMenuAction")}});
  return menus;
}

}  // namespace MainMenu
