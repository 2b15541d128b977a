/*
 * Carries out menu items and works out how they are shown. perform matches the action string and
 * then sends the page an event, calls a function from the context or opens a link. The context's
 * functions and pointers may be empty, in which case the action does nothing. recentItems makes
 * rows whose actions come back to perform when chosen, with the session's path as the represented
 * value.
 */
#include "app/MenuActions.h"

#include "platform/files/Paths.h"
#include "shell/ProblemReport.h"
#include "state/BridgeEvents.h"
#include "state/SettingsStore.h"

#include <algorithm>

namespace MenuActions {

namespace {

void emit(const Context& context, const std::string& name, const nlohmann::json& payload) {
  if (context.webView) BridgeEvents::emit(context.webView, name, payload);
}

void call(const std::function<void()>& action) {
  if (action) action();
}

// Without a confirm function the answer is no, so an action that needs consent does not run
// unasked.
bool confirmed(const Context& context, const std::string& message, const std::string& informative,
               const std::string& button) {
  return context.confirm && context.confirm(message, informative, {button, "Cancel"});
}

}  // namespace

// The first matching name wins, and an action with no branch here is ignored without a message.
// Those that emit depend on the web view, the others on the context's functions.
void perform(const MenuItemModel& item, const Context& context) {
  const std::string& a = item.action;
  const auto& session = context.session;
  if (a == "openSettingsMenuAction")
    emit(context, "openSettings", nlohmann::json::object());
  else if (a == "undoMenuAction")
    emit(context, "menuUndo", nlohmann::json::object());
  else if (a == "redoMenuAction")
    emit(context, "menuRedo", nlohmann::json::object());
  else if (a == "showShortcutsMenuAction")
    emit(context, "showShortcuts", nlohmann::json::object());
  else if (a == "setThemeMenuAction")
    emit(context, "menuSetTheme", {{"theme", item.represented}});
  else if (a == "playbackMenuAction")
    emit(context, "menuClickButton", {{"id", item.represented}});
  else if (a == "newSessionMenuAction")
    call(session.newSession);
  else if (a == "openSessionMenuAction")
    call(session.openSessionViaPanel);
  else if (a == "saveSessionMenuAction")
    call(session.saveSession);
  else if (a == "saveSessionAsMenuAction") {
    // saveSessionAs expects a function to receive its result; the menu has no use for the result,
    // so it passes one that does nothing.
    if (session.saveSessionAs) session.saveSessionAs([](bool) {});
  } else if (a == "addFolderMenuAction")
    call(context.addFolder);
  else if (a == "rebuildLibraryIndexMenuAction") {
    if (confirmed(context, "Rebuild Library Index?",
                  "TAMBRELIX will check every file in your library folders again and re-read their audio info. "
                  "Favorites are kept. With a large library this takes a few minutes, and you can keep working "
                  "while it runs.",
                  "Rebuild"))
      call(context.rebuildLibraryIndex);
  } else if (a == "setCurrentAsTemplateMenuAction") {
    if (confirmed(context, "Overwrite Default Session?",
                  "Your Default Session will be replaced with the current workspace. This cannot be undone.",
                  "Overwrite"))
      call(session.setCurrentAsTemplate);
  } else if (a == "openRecentSessionMenuAction") {
    if (session.loadSession) session.loadSession(item.represented);
  } else if (a == "clearRecentSessionsMenuAction") {
    if (context.settings) {
      // Works on a copy of all settings and hands it back whole, so the other settings keep their
      // values. Only the list of paths is emptied; the session files are not touched.
      auto settings = context.settings->settings();
      settings.recentSessionPaths.clear();
      context.settings->update(settings).ignore("the store logged it and keeps the settings while the app runs");
    }
  } else if (a == "openUserGuideMenuAction" || a == "openWebsiteMenuAction" || a == "contactSupportMenuAction" ||
             a == "reportProblemMenuAction") {
    // The last case has no test of its own: an action added to the condition above but not here
    // would open the problem report link.
    std::string url = a == "openUserGuideMenuAction" ? userGuideURL
                      : a == "openWebsiteMenuAction" ? websiteURL
                      : a == "contactSupportMenuAction"
                          ? std::string("mailto:") + supportAddress + "?subject=TAMBRELIX"
                          : problemReportLink(context.marketingVersion, context.buildStamp, context.systemVersion);
    if (context.openURL) context.openURL(url);
  } else if (a == "showAboutMenuAction")
    call(context.showAbout);
  else if (a == "checkForUpdatesMenuAction")
    call(context.checkForUpdates);
  else if (a == "terminate")
    call(context.quit);
}

// The listed actions end in an event to the page, so they are offered only while there is a web
// view. The item's own enabled flag is not consulted here.
bool isEnabled(const MenuItemModel& item, bool hasWebView) {
  static const char* const pageDriven[] = {"setThemeMenuAction", "playbackMenuAction", "undoMenuAction",
                                           "redoMenuAction", "openSettingsMenuAction"};
  for (const char* action : pageDriven)
    if (item.action == action) return hasWebView;
  return true;
}

// None means the item takes no check mark at all, while false means an unticked theme. The applied
// theme goes before the setting: with "dark" applied and "light" set, Studio is ticked.
std::optional<bool> checkMark(const MenuItemModel& item, const std::optional<std::string>& appliedTheme,
                              const std::string& themeSetting) {
  if (item.action != "setThemeMenuAction") return std::nullopt;
  return item.represented == appliedTheme.value_or(themeSetting);
}

std::string problemReportLink(const std::string& marketingVersion, const std::string& buildStamp,
                              const std::string& systemVersion) {
  return ProblemReport::mailLink(supportAddress, ProblemReport::body(marketingVersion, buildStamp, systemVersion));
}

std::vector<MenuItemModel> recentItems(const std::vector<std::string>& recentPaths, int64_t limit,
                                       const std::vector<std::string>& excluded,
                                       const std::function<bool(const std::string&)>& fileExists) {
  std::vector<MenuItemModel> items;
  // A limit of zero or less counts as 1, which also keeps the conversion to an unsigned size from
  // turning a negative number into a huge one.
  const auto most = size_t(std::max<int64_t>(limit, 1));
  for (const auto& path : recentPaths) {
    // The limit counts accepted rows, not paths looked at: with limit 2 and the first of four
    // files missing, the second and third are listed. The fourth is then not looked up on disk.
    if (items.size() == most) break;
    if (std::find(excluded.begin(), excluded.end(), path) != excluded.end() || !fileExists(path)) continue;
    MenuItemModel item;
    // The title is only the file's stem, so two sessions of the same name in different folders
    // look alike; the tool tip shows the full path. perform loads from the represented value, not
    // from the title.
    item.title = Paths::stem(path);
    item.action = "openRecentSessionMenuAction";
    item.represented = path;
    item.toolTip = path;
    items.push_back(item);
  }
  // A single disabled row stands in for an empty list, and it comes without the separator and the
  // Clear Menu row.
  if (items.empty()) {
    MenuItemModel none;
    none.title = "No Recent Sessions";
    none.enabled = false;
    return {none};
  }
  // These two rows come on top of the limit: a limit of 5 can give seven rows.
  MenuItemModel separator;
  separator.separator = true;
  items.push_back(separator);
  MenuItemModel clear;
  clear.title = "Clear Menu";
  clear.action = "clearRecentSessionsMenuAction";
  items.push_back(clear);
  return items;
}

}  // namespace MenuActions
