/*
 * Builds the main menu and answers its items with what the application hands over in Links.
 * followAppliedTheme creates the Menus, whose appliedTheme the check marks set up by install read
 * later. When an item is chosen, the bar's callback locks the window and the bridge, builds a
 * fresh context from them and passes it to MenuActions::perform. Enabled states, check marks and
 * recent files are worked out when the bar asks for them, from the state at that moment.
 */
#include "app/MenuLaunch.h"

#include "app/MainMenu.h"
#include "app/MenuActions.h"
#include "app/UpdateCheckFlow.h"
#include "app/UpdateLaunch.h"
#include "bridge/BridgeServices.h"
#include "bridge/NativeBridge.h"
#include "bridge/library/LibraryFolderHandlers.h"
#include "platform/desktop/Workspace.h"
#include "platform/files/FileIO.h"
#include "platform/ui/AboutWindow.h"
#include "platform/ui/UpdateProgressPanel.h"
#include "platform/web/MenuBar.h"
#include "platform/web/WebViewHost.h"
#include "state/SettingsStore.h"

#include <sys/utsname.h>

#include <utility>

namespace MenuLaunch {

namespace {

// Joins the system name and release from uname, so a Linux machine with release 6.8.0 gives "Linux
// 6.8.0". If the call fails the text is "unknown", and a report link can still be built.
std::string systemVersion() {
  utsname name{};
  if (uname(&name) != 0) return "unknown";
  return std::string(name.sysname) + " " + name.release;
}

// "Check for Updates…" in the real application: its answer in an alert, an install's stages
// in a window of their own.
void checkForUpdatesFromMenu(UpdateManager& updates, const std::shared_ptr<std::shared_ptr<UpdateProgressPanel>>& panel,
                             const Ask& askInFront, const BridgeCalls& calls) {
  auto hooks = UpdateLaunch::menuCheck(updates, panel);
  // These fields are set after menuCheck has filled the hooks and before run reads them, so the
  // alerts go through the asker meant for the front.
  hooks.ask = askInFront;
  hooks.marketingVersion = calls.marketingVersion;
  hooks.buildStamp = calls.buildStamp;
  UpdateCheckFlow::run(hooks);
}

// The bridge must not be null, because its version strings are read here. The folder, index and
// update lambdas hold it weakly, so a stored context does not keep it alive and those items do
// nothing once it is gone.
MenuActions::Context menuContext(const Links& links, const Menus& menus, const std::shared_ptr<WebViewHost>& view,
                                 const std::shared_ptr<NativeBridge>& bridge) {
  std::weak_ptr<NativeBridge> weak = bridge;
  MenuActions::Context context;
  context.webView = view;
  context.session = links.session;
  context.settings = links.settings;
  context.confirm = [ask = links.ask](const std::string& message, const std::string& informative,
                                      const std::vector<std::string>& buttons) {
    // Only the first button counts as yes: index 1 gives false, and so does -1 when nobody is left
    // to ask.
    return ask(message, informative, buttons) == 0;
  };
  context.openURL = links.openURL ? links.openURL : Workspace::openURL;
  context.quit = links.quit;
  context.addFolder = [weak] {
    if (auto b = weak.lock()) LibraryFolderHandlers::presentChooseFolder(*b);
  };
  context.rebuildLibraryIndex = [weak] {
    if (auto b = weak.lock()) LibraryFolderHandlers::rebuildLibraryIndex(*b);
  };
  // Copies context.openURL, so this must come after the fallback to Workspace::openURL has been
  // filled in.
  context.showAbout = [openURL = context.openURL, version = bridge->calls().marketingVersion,
                       stamp = bridge->calls().buildStamp] {
    AboutWindow::show(
        {"Version " + version + "  ·  build " + stamp, MenuActions::websiteURL, MenuActions::userGuideURL, openURL});
  };
  context.checkForUpdates = links.checkForUpdates;
  // A handler given in Links wins over the built-in check. With neither a handler nor updates,
  // checkForUpdates stays empty.
  if (!context.checkForUpdates && links.updates)
    context.checkForUpdates = [&updates = *links.updates, kept = std::weak_ptr(menus.updateProgressPanel),
                               askInFront = links.askInFront, weak] {
      auto panel = kept.lock();
      auto b = weak.lock();
      if (panel && b) checkForUpdatesFromMenu(updates, panel, askInFront, b->calls());
    };
  context.marketingVersion = bridge->calls().marketingVersion;
  context.buildStamp = bridge->calls().buildStamp;
  context.systemVersion = systemVersion();
  return context;
}

}  // namespace

// Defined here, where MenuBar is a complete type: the header only declares it, and the unique_ptr
// needs the full type to destroy it.
Menus::Menus() = default;
Menus::~Menus() = default;

void addProblemReport(BridgeServices& services, const BridgeCalls& calls,
                      std::function<bool(const std::string& url)> openURL) {
  // The strings are copied, so the closure does not depend on calls staying alive. The system
  // version is read each time a report is made.
  services.contactSupport = [openURL = std::move(openURL), version = calls.marketingVersion, stamp = calls.buildStamp] {
    auto link = MenuActions::problemReportLink(version, stamp, systemVersion());
    openURL ? openURL(link) : Workspace::openURL(link);
  };
}

std::shared_ptr<Menus> followAppliedTheme(BridgeNotifications::Center& notifications) {
  auto menus = std::make_shared<Menus>();
  std::weak_ptr<Menus> weak = menus;
  // The token is stored in the same Menus the handler writes to, so the handler holds it weakly; a
  // shared pointer here could keep Menus alive through its own observer.
  menus->themeObserver = notifications.observe(BridgeNotifications::themeApplied, [weak](const nlohmann::json& info) {
    auto m = weak.lock();
    if (!m) return;
    // A notification without a theme string clears the stored value, and the check mark then falls
    // back to the theme setting.
    if (info.is_object() && info.contains("theme") && info["theme"].is_string())
      m->appliedTheme = info["theme"].get<std::string>();
    else
      m->appliedTheme.reset();
  });
  return menus;
}

// links.settings must be set, since the check marks and Open Recent dereference it. The Menus must
// stay at the same address while the bar exists, as the callbacks refer to it directly.
void install(Menus& menus, const std::shared_ptr<WebViewHost>& view, const std::shared_ptr<NativeBridge>& bridge,
             Links links) {
  // The bar's callbacks go with the bar, so they may hold the menus it lives in.
  auto shared = std::make_shared<const Links>(std::move(links));
  std::weak_ptr<WebViewHost> weakView = view;
  std::weak_ptr<NativeBridge> weakBridge = bridge;
  menus.bar = std::make_unique<MenuBar>(*view, MainMenu::buildMainMenu("TAMBRELIX"),
                                        [shared, &menus, weakView, weakBridge](const MenuItemModel& item) {
                                          auto host = weakView.lock();
                                          auto b = weakBridge.lock();
                                          // Both stay locked until perform returns, so neither can
                                          // vanish while the action runs.
                                          if (host && b)
                                            MenuActions::perform(item, menuContext(*shared, menus, host, b));
                                        });
  menus.bar->isEnabled = [weakView](const MenuItemModel& item) {
    return !weakView.expired() && MenuActions::isEnabled(item, true);
  };
  menus.bar->checkMark = [shared, &menus](const MenuItemModel& item) {
    return MenuActions::checkMark(item, menus.appliedTheme, shared->settings->settings().theme);
  };
  // Identifiers other than Open Recent's get an empty list. The settings are read on each call, so
  // a changed limit or list shows at the next rebuild.
  menus.bar->rebuild = [shared](const std::string& identifier) {
    if (identifier != MainMenu::recentSessions) return std::vector<MenuItemModel>{};
    const auto& settings = shared->settings->settings();
    std::vector<std::string> excluded{settings.templateSessionPath.value_or("")};
    return MenuActions::recentItems(settings.recentSessionPaths, settings.recentSessionLimit, excluded,
                                    [](const std::string& path) { return FileIO::isRegularFile(path); });
  };
}

}  // namespace MenuLaunch
