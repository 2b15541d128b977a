#pragma once
// What the main menu's items do: page events for the page's own buttons and settings, session
// and library actions with their confirmations, links, and which items can be chosen now.
#include "app/SessionHooks.h"
#include "platform/desktop/WebView.h"
#include "platform/web/MenuBar.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class SettingsStore;

namespace MenuActions {

inline constexpr const char* websiteURL = "https://ovra.audio";
inline constexpr const char* userGuideURL = "https://ovra.audio/tambrelix/guide";
inline constexpr const char* supportAddress = "support@ovra.audio";

struct Context {
  std::shared_ptr<WebView> webView;  // none: page-driven items do nothing
  SessionHooks session;
  SettingsStore* settings = nullptr;
  // A modal question; true for the first button.
  std::function<bool(const std::string& message, const std::string& informative,
                     const std::vector<std::string>& buttons)>
      confirm;
  std::function<bool(const std::string& url)> openURL;
  std::function<void()> quit;
  std::function<void()> showAbout;
  std::function<void()> checkForUpdates;
  std::function<void()> addFolder;
  std::function<void()> rebuildLibraryIndex;
  std::string marketingVersion;
  std::string buildStamp;
  std::string systemVersion;
};

void perform(const MenuItemModel& item, const Context& context);

// Page-driven items need the page.
bool isEnabled(const MenuItemModel& item, bool hasWebView);
// A theme item's check mark follows the theme the page reported applied, else the setting.
std::optional<bool> checkMark(const MenuItemModel& item, const std::optional<std::string>& appliedTheme,
                              const std::string& themeSetting);

// The mail link of "Report a Problem…".
std::string problemReportLink(const std::string& marketingVersion, const std::string& buildStamp,
                              const std::string& systemVersion);

// The Open Recent items: existing recent files that are neither the snapshot nor the Default Session.
std::vector<MenuItemModel> recentItems(const std::vector<std::string>& recentPaths, int64_t limit,
                                       const std::vector<std::string>& excluded,
                                       const std::function<bool(const std::string&)>& fileExists);

}  // namespace MenuActions
