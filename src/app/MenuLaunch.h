#pragma once
// The menus' part of the launch: the theme check marks that follow the page, the main menu on the
// window with what its items reach of the application, and the page's problem report.
#include "app/SessionHooks.h"
#include "bridge/BridgeNotifications.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct BridgeCalls;
struct BridgeServices;
class MenuBar;
class NativeBridge;
class SettingsStore;
class UpdateManager;
class UpdateProgressPanel;
class WebViewHost;

namespace MenuLaunch {

// A modal question; the index of the button chosen, -1 when nobody is left to ask.
using Ask = std::function<int(const std::string& message, const std::string& informative,
                              const std::vector<std::string>& buttons)>;

// What the menus keep while the application runs.
struct Menus {
  std::unique_ptr<MenuBar> bar;
  // The theme the page last reported applied (none until it does).
  std::optional<std::string> appliedTheme;
  BridgeNotifications::Center::Token themeObserver;
  // The window of an install started from "Check for Updates…"; kept for the next one.
  std::shared_ptr<std::shared_ptr<UpdateProgressPanel>> updateProgressPanel =
      std::make_shared<std::shared_ptr<UpdateProgressPanel>>();

  Menus();
  ~Menus();
};

// What the items reach of the application beside the window and the bridge; all of it outlives
// the menus.
struct Links {
  SessionHooks session;
  SettingsStore* settings = nullptr;
  Ask ask;         // a question over the main window
  Ask askInFront;  // one that must not wait unseen behind other windows: the update alerts
  std::function<bool(const std::string& url)> openURL;  // none: the default browser or mail program
  std::function<void()> quit;
  std::function<void()> checkForUpdates;  // none: the update check below
  // The real application's check behind "Check for Updates…"; tests leave it off, so no request
  // leaves the machine.
  UpdateManager* updates = nullptr;
};

// The page's "contact support" is the menu's problem report, naming the version of calls.
void addProblemReport(BridgeServices& services, const BridgeCalls& calls,
                      std::function<bool(const std::string& url)> openURL);

// Before the window exists: the theme check marks follow what the page reports applied.
std::shared_ptr<Menus> followAppliedTheme(BridgeNotifications::Center& notifications);

// The main menu on the window: its actions, enabled states, check marks and Open Recent.
void install(Menus& menus, const std::shared_ptr<WebViewHost>& view, const std::shared_ptr<NativeBridge>& bridge,
             Links links);

}  // namespace MenuLaunch
