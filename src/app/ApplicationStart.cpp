#include "app/ApplicationStart.h"

#include "app/ApplicationServices.h"
#include "app/CopyJournalLaunch.h"
#include "app/EffectLaunch.h"
#include "app/LaunchChoice.h"
#include "app/LaunchSteps.h"
#include "app/MainMenu.h"
#include "app/MainWindowFrame.h"
#include "app/MenuActions.h"
#include "app/MidiLaunch.h"
#include "app/OnlineLaunch.h"
#include "app/SessionDialogPrompts.h"
#include "app/SessionLink.h"
#include "app/StartupPicker.h"
#include "app/UpdateCheckFlow.h"
#include "app/UpdateLaunch.h"
#include "app/WindowServices.h"
#include "audition/PreviewPlayer.h"
#include "bridge/BridgeNotifications.h"
#include "bridge/BridgeSessionWorkspace.h"
#include "bridge/LibraryFolderHandlers.h"
#include "bridge/LibraryUpkeep.h"
#include "bridge/MessageNames.h"
#include "bridge/NativeBridge.h"
#include "bridge/NavigationPolicy.h"
#include "bridge/PreviewHandlers.h"
#include "export/RenderFolderTrim.h"
#include "export/UnfinishedRenders.h"
#include "fx/FXChain.h"
#include "fx/SeamFXChain.h"
#include "menubar/MenuBarInstall.h"
#include "platform/card/WindowActivity.h"
#include "platform/os/DesktopApplication.h"
#include "platform/os/FileIO.h"
#include "platform/os/Folders.h"
#include "platform/os/GlobalQueue.h"
#include "platform/os/Log.h"
#include "platform/os/MainQueue.h"
#include "platform/os/ProcessTable.h"
#include "platform/os/Workspace.h"
#include "platform/ui/AboutWindow.h"
#include "platform/ui/SessionDialogs.h"
#include "platform/ui/StartupPickerWindow.h"
#include "platform/ui/UpdateProgressPanel.h"
#include "platform/web/AppResources.h"
#include "platform/web/MenuBar.h"
#include "platform/web/WebViewHost.h"
#include "render/SeamChainStage.h"
#include "shell/AppActivation.h"
#include "shell/InstanceGuard.h"
#include "shell/UpdateManager.h"
#include "state/AllowedRoots.h"
#include "state/AppNotices.h"
#include "state/BridgeEvents.h"
#include "state/RecentSessions.h"
#include "state/SettingsStore.h"

#include <sys/utsname.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <utility>

namespace ApplicationStart {

struct Application {
  LaunchOptions options;
  ApplicationServices* services = nullptr;
  std::string pagePath;
  // The page's view as the bridge's services reach it: empty until the window exists.
  std::shared_ptr<std::weak_ptr<WebViewHost>> view = std::make_shared<std::weak_ptr<WebViewHost>>();
  AllowedRoots allowedRoots;
  SettingsStore settingsStore;
  std::shared_ptr<NativeBridge> bridge;
  std::shared_ptr<WebViewHost> webView;
  std::unique_ptr<MenuBar> menuBar;
  // The theme the page last reported applied (none until it does).
  std::optional<std::string> appliedTheme;
  BridgeNotifications::Center::Token themeObserver;
  // The open session; the life cycle uses the workspace and the prompts, so it goes first.
  std::unique_ptr<BridgeSessionWorkspace> sessionWorkspace;
  std::shared_ptr<SessionPrompts> sessionPrompts;
  SessionDialogPrompts* dialogPrompts = nullptr;  // the desktop's dialogs, when they answer
  std::unique_ptr<SessionLifecycle> session;
  SessionLifecycle::Places sessionPlaces;
  MainQueue::Handle dirtyTimer;
  MainQueue::Handle autosaveTimer;
  std::shared_ptr<void> activationObserver;
  std::shared_ptr<void> frameObserver;
  MainQueue::Handle frameSave;
  bool edited = false;
  bool quitting = false;
  bool installingUpdate = false;
  // The window of an install started from "Check for Updates…"; kept for the next one.
  std::shared_ptr<std::shared_ptr<UpdateProgressPanel>> updateProgressPanel =
      std::make_shared<std::shared_ptr<UpdateProgressPanel>>();
  // The page's hearing of update offers.
  UpdateLaunch::Token updateAnnouncement;

  ~Application() {
    // The autosave tick calls into the life cycle, which goes with this object.
    for (const auto& timer : {dirtyTimer, autosaveTimer, frameSave})
      if (timer) timer->cancel();
  }
};

namespace {

std::string systemVersion() {
  utsname name{};
  if (uname(&name) != 0) return "unknown";
  return std::string(name.sysname) + " " + name.release;
}

int ask(Application& app, const std::string& message, const std::string& informative,
        const std::vector<std::string>& buttons) {
  if (app.options.ask) return app.options.ask(message, informative, buttons);
  return app.webView->ask(message, informative, buttons);
}

// A question the application cannot go on without (the recovery and quit questions, the update
// alerts): it must not wait unseen behind other applications' windows.
int askInFront(Application& app, const std::string& message, const std::string& informative,
               const std::vector<std::string>& buttons) {
  if (app.options.ask) return app.options.ask(message, informative, buttons);
  auto inFront = [](const DesktopApplication::QuestionWindow& question, const std::function<int()>& runModal) {
    auto window = std::make_shared<AppActivation::Window>();
    window->present = question.present;
    window->isActive = question.isActive;
    window->setUrgent = question.setUrgent;
    return AppActivation::runModalInFront(window, runModal);
  };
  // The recovery question comes before the main window exists: it stands on its own.
  if (!app.webView) return DesktopApplication::ask(message, informative, buttons, inFront);
  return app.webView->ask(message, informative, buttons, inFront);
}

// "Check for Updates…" in the real application: its answer in an alert, an install's stages
// in a window of their own.
void checkForUpdatesFromMenu(const std::shared_ptr<Application>& app) {
  std::weak_ptr<Application> weak = app;
  auto hooks = UpdateLaunch::menuCheck(app->services->updates(), app->updateProgressPanel);
  hooks.ask = [weak](const std::string& message, const std::string& informative,
                     const std::vector<std::string>& buttons) {
    auto a = weak.lock();
    return a ? askInFront(*a, message, informative, buttons) : -1;
  };
  hooks.marketingVersion = app->bridge->services().marketingVersion;
  hooks.buildStamp = app->bridge->services().buildStamp;
  UpdateCheckFlow::run(hooks);
}

MenuActions::Context menuContext(const std::shared_ptr<Application>& app) {
  std::weak_ptr<Application> weak = app;
  MenuActions::Context context;
  context.webView = app->webView;
  context.session = app->options.session;
  context.settings = &app->settingsStore;
  context.confirm = [weak](const std::string& message, const std::string& informative,
                           const std::vector<std::string>& buttons) {
    auto a = weak.lock();
    return a && ask(*a, message, informative, buttons) == 0;
  };
  context.openURL = app->options.openURL ? app->options.openURL : Workspace::openURL;
  context.quit = [weak] {
    if (auto a = weak.lock()) requestQuit(*a);
  };
  context.addFolder = [weak] {
    if (auto a = weak.lock()) LibraryFolderHandlers::presentChooseFolder(*a->bridge);
  };
  context.rebuildLibraryIndex = [weak] {
    if (auto a = weak.lock()) LibraryFolderHandlers::rebuildLibraryIndex(*a->bridge);
  };
  context.showAbout = [openURL = context.openURL, version = app->bridge->services().marketingVersion,
                       stamp = app->bridge->services().buildStamp] {
    AboutWindow::show(
        {"Version " + version + "  ·  build " + stamp, MenuActions::websiteURL, MenuActions::userGuideURL, openURL});
  };
  context.checkForUpdates = app->options.checkForUpdates;
  // Tests leave the shell's services off, so no request leaves the machine.
  if (!context.checkForUpdates && app->options.startShellServices)
    context.checkForUpdates = [weak] {
      if (auto a = weak.lock()) checkForUpdatesFromMenu(a);
    };
  context.marketingVersion = app->bridge->services().marketingVersion;
  context.buildStamp = app->bridge->services().buildStamp;
  context.systemVersion = systemVersion();
  return context;
}

// The life cycle beside the bridge; the hooks the options leave unset come from it.
void installSession(const std::shared_ptr<Application>& app) {
  app->sessionWorkspace = std::make_unique<BridgeSessionWorkspace>(*app->bridge);
  if (app->options.sessionPrompts) {
    app->sessionPrompts = app->options.sessionPrompts;
  } else {
    auto dialogs = std::make_shared<SessionDialogPrompts>();
    app->dialogPrompts = dialogs.get();
    app->sessionPrompts = dialogs;
  }
  app->sessionPlaces = app->options.sessionPlaces ? *app->options.sessionPlaces : SessionLifecycle::standardPlaces();
  const auto& places = app->sessionPlaces;
  app->session = std::make_unique<SessionLifecycle>(*app->sessionWorkspace, *app->sessionPrompts, places);
  SessionLink::fillUnset(app->options.session,
                         SessionLink::hooks(*app->session, *app->sessionWorkspace, *app->sessionPrompts,
                                            SessionDialogs::chooseSessionFile));
  std::weak_ptr<Application> weak = app;
  // After an install the new version runs; this one quits the way the user's quit does, so
  // unsaved work is asked about, and work left unsaved stays in the recovery file.
  app->services->updates().requestQuit = [weak] {
    auto a = weak.lock();
    if (!a) return;
    a->installingUpdate = true;
    requestQuit(*a);
  };
  app->sessionWorkspace->onSessionContextChanged = [weak] {
    if (auto a = weak.lock()) refreshWindowTitle(*a);
  };
  app->bridge->onProjectFolderRenamed = [weak](const std::string& from, const std::string& to) {
    if (auto a = weak.lock()) BridgeSessionWorkspace::followRename(*a->session, from, to);
  };
  app->session->setRunners(
      [](std::function<void()> work) { GlobalQueue::async(GlobalQueue::Priority::userInitiated, std::move(work)); },
      [](std::function<void()> work) { MainQueue::async(std::move(work)); });
  app->session->setAutosave(
      [weak](std::function<void()> tick) {
        auto a = weak.lock();
        if (!a) return;
        a->autosaveTimer = MainQueue::repeating(1.0, [weak, tick = std::move(tick)] {
          if (weak.lock()) tick();
        });
      },
      [weak](const auto& current, const auto& lastSaved, const auto& write) {
        auto a = weak.lock();
        return a && a->bridge->defaultAutosaveGate.tick(current, lastSaved, write);
      });
}

// The theme check marks follow what the page last reported applied.
void followAppliedTheme(const std::shared_ptr<Application>& app) {
  std::weak_ptr<Application> weak = app;
  app->themeObserver =
      app->services->notifications().observe(BridgeNotifications::themeApplied, [weak](const nlohmann::json& info) {
        auto a = weak.lock();
        if (!a) return;
        if (info.is_object() && info.contains("theme") && info["theme"].is_string())
          a->appliedTheme = info["theme"].get<std::string>();
        else
          a->appliedTheme.reset();
      });
}

// From here the dirty check keeps the edited mark and the recovery snapshot.
void startDirtyCheck(const std::shared_ptr<Application>& app) {
  std::weak_ptr<Application> weak = app;
  app->dirtyTimer = MainQueue::repeating(3.0, [weak] {
    if (auto a = weak.lock()) checkDirty(*a);
  });
}

// The window opens where the user left it last time; from now on each move or resize is kept
// (once the window has been still for a moment).
void keepWindowFrame(const std::shared_ptr<Application>& app) {
  auto& view = *app->webView;
  auto state = view.windowState();
  if (!state) return;
  const std::string defaults = Folders::defaultsFile();
  if (auto saved = MainWindowFrame::load(defaults))
    view.setWindowFrame(
        MainWindowFrame::fitted(*saved, state->screenVisibleFrame, state->minimumWidth, state->minimumHeight));
  std::weak_ptr<Application> weak = app;
  auto pressed = [](double, double) {};
  app->frameObserver = WindowActivity::observeInput(view.nativeWidget(), pressed, [weak, defaults] {
    auto a = weak.lock();
    if (!a) return;
    if (a->frameSave) a->frameSave->cancel();
    a->frameSave = MainQueue::asyncAfter(0.5, [weak, defaults] {
      auto still = weak.lock();
      auto now = still ? still->webView->windowState() : std::nullopt;
      if (!now) return;
      if (auto failure = MainWindowFrame::store(defaults, now->frame))
        Log::write("TAMBRELIX: the window's frame could not be kept: " + *failure);
    });
  });
}

void installMenuBar(const std::shared_ptr<Application>& app) {
  std::weak_ptr<Application> weak = app;
  app->menuBar =
      std::make_unique<MenuBar>(*app->webView, MainMenu::buildMainMenu("TAMBRELIX"), [weak](const MenuItemModel& item) {
        if (auto a = weak.lock()) MenuActions::perform(item, menuContext(a));
      });
  app->menuBar->isEnabled = [weak](const MenuItemModel& item) {
    auto a = weak.lock();
    return a && MenuActions::isEnabled(item, a->webView != nullptr);
  };
  app->menuBar->checkMark = [weak](const MenuItemModel& item) -> std::optional<bool> {
    auto a = weak.lock();
    if (!a) return std::nullopt;
    return MenuActions::checkMark(item, a->appliedTheme, a->settingsStore.settings().theme);
  };
  app->menuBar->rebuild = [weak](const std::string& identifier) {
    auto a = weak.lock();
    if (!a || identifier != MainMenu::recentSessions) return std::vector<MenuItemModel>{};
    const auto& settings = a->settingsStore.settings();
    std::vector<std::string> excluded{settings.templateSessionPath.value_or("")};
    return MenuActions::recentItems(settings.recentSessionPaths, settings.recentSessionLimit, excluded,
                                    [](const std::string& path) { return FileIO::isRegularFile(path); });
  };
}

}  // namespace

namespace {

// Everything the start-up choice needs and nothing the user sees: the sweeps of a killed run,
// the theme observer, the bridge with its allowed roots, the session life cycle and the update
// check. No window exists yet, so no page message can arrive before the choice is made.
std::shared_ptr<Application> prepare(LaunchOptions launchOptions, std::string* error) {
  auto page = launchOptions.pageFile ? launchOptions.pageFile : AppResources::pagePath();
  if (!page) {
    if (error) *error = "the page index_inlined.html is missing";
    return nullptr;
  }
  auto app = std::make_shared<Application>();
  app->options = std::move(launchOptions);
  app->services = app->options.services ? app->options.services : &ApplicationServices::shared();
  app->pagePath = *page;
  // Renders a killed process left half written, and finished ones past their age or the size cap.
  GlobalQueue::async(GlobalQueue::Priority::utility, [] { RenderFolderTrim::atLaunch(); });
  followAppliedTheme(app);
  auto services = app->services->bridgeServices();
  // The window's own services are looked up when used: the view exists by then.
  WindowServices::add(services, app->view);
  OnlineLaunch::install(*app->services);
  // The page's "contact support" is the menu's problem report.
  services.contactSupport = [openURL = app->options.openURL, version = services.marketingVersion,
                             stamp = services.buildStamp] {
    auto link = MenuActions::problemReportLink(version, stamp, systemVersion());
    openURL ? openURL(link) : Workspace::openURL(link);
  };
  app->bridge = NativeBridge::create(app->allowedRoots, app->settingsStore, std::move(services), page);
  // Copies a killed process left half written, in the folders copies go to; before any copy of
  // this run starts (copies begin with the page).
  CopyJournalLaunch::start(*app->bridge);
  installSession(app);
  LibraryFolderHandlers::syncVirtualLibraryAtStartup(*app->bridge);
  // An offer found while the picker is open shows in it; the page hears of it once it exists.
  // One check at launch when the user has not switched them off.
  if (app->options.startShellServices) {
    app->updateAnnouncement =
        UpdateLaunch::start(app->services->updates(), app->view, app->settingsStore.settings().autoUpdateCheck);
  }
  return app;
}

// The main window and what lives on it, once the start-up choice is made: the web view, the
// menu-bar card, the menus, the page, the title and the start-up notices.
void openWindow(const std::shared_ptr<Application>& app) {
  auto view = app->view;
  WebViewHost::Options options;
  options.pageFile = app->pagePath;
  options.messageNames = MessageNames::all();
  std::weak_ptr<NativeBridge> bridge = app->bridge;
  options.onMessage = [bridge](const PageMessage& message, const PageReply& reply) {
    if (auto b = bridge.lock())
      b->receive(message, reply);
    else
      reply.error("The application is closing");
  };
  options.allowNavigation = [pagePath = app->pagePath](const std::optional<std::string>& url) {
    return NavigationPolicy::allows(url, pagePath);
  };
  options.emitEvent = [view](const std::string& name, const nlohmann::json& payload) {
    BridgeEvents::emit(view->lock(), name, payload);
  };
  options.width = 1200;
  options.height = 620;
  options.minimumWidth = minimumWindowWidth;
  options.minimumHeight = minimumWindowHeight;
  options.quitWhenClosed = true;
  std::weak_ptr<Application> weakApp = app;
  // Closing the window is a quit: unsaved work is asked about first.
  options.closeRequest = [weakApp] {
    if (auto a = weakApp.lock()) requestQuit(*a);
    return false;
  };
  app->webView = std::make_shared<WebViewHost>(options);
  *view = app->webView;
  app->webView->onExternalFilesDropped = [weakApp](const std::vector<std::string>& paths) {
    auto a = weakApp.lock();
    if (!a) return;
    for (const auto& path : LaunchSteps::droppedFilesToAllow(paths, FileIO::isRegularFile)) a->allowedRoots.add(path);
  };
  app->bridge->setWebView(app->webView);
  // The web process starts with the load and is the longest step to the first paint: the rest of
  // the window is made while it starts (no page message arrives before this returns).
  app->webView->loadPage();
  MenuBarInstall::install(app->bridge, app->webView);
  // Notices queued before the page existed are shown from now on.
  app->services->notices().attach(app->webView);
  installMenuBar(app);
  refreshWindowTitle(*app);
  // After the title bar, whose late arrival would otherwise undo the frame.
  keepWindowFrame(app);
  LaunchSteps::checkWhatsNew(app->settingsStore, app->bridge->services().buildStamp,
                             [view](const std::string& current, const std::string& previous) {
                               MainQueue::asyncAfter(3.0, [view, current, previous] {
                                 if (auto host = view->lock())
                                   BridgeEvents::emit(host, "appUpdated", {{"stamp", current}, {"previous", previous}});
                               });
                             });
  LaunchSteps::showStartupNotices(app->settingsStore, app->bridge->startupNotices, app->services->notices());
  LibraryUpkeep::startObservingMounts(*app->bridge);
  PreviewHandlers::startPositionTimer(*app->bridge);
  // The chosen output device comes back on the next turn, which also starts the shared engine.
  MainQueue::async([weakBridge = std::weak_ptr<NativeBridge>(app->bridge)] {
    if (auto b = weakBridge.lock())
      b->previewPlayer().setOutputDevice(b->settingsStore().settings().audioOutputDeviceUID);
  });
  EffectLaunch::install(app->services->fxEditors(), app->bridge, app->webView);
  LibraryUpkeep::startMetadataSweep(*app->bridge);
  app->activationObserver = WindowActivity::observe(app->webView->nativeWidget(), [weakApp](bool active) {
    if (auto a = weakApp.lock(); a && active) applicationActivated(*a);
  });
  if (app->options.startShellServices) MidiLaunch::start(app->services->midi(), view);
}

}  // namespace

std::shared_ptr<Application> build(std::string* error) { return build(LaunchOptions{}, error); }

std::shared_ptr<Application> build(LaunchOptions options, std::string* error) {
  auto app = prepare(std::move(options), error);
  if (!app) return nullptr;
  openWindow(app);
  // Session files handed over before the window existed open now.
  auto pending = app->options.openFiles;
  for (const auto& path : pending) openFile(*app, path);
  // No start-up choice follows: the workspace as loaded is the clean session.
  app->session->adoptWorkspace();
  if (app->dialogPrompts) app->dialogPrompts->starting = false;
  startDirtyCheck(app);
  return app;
}

WebViewHost& webView(Application& application) { return *application.webView; }
MenuBar& menuBar(Application& application) { return *application.menuBar; }
NativeBridge& bridge(Application& application) { return *application.bridge; }
SessionLifecycle& session(Application& application) { return *application.session; }

void checkDirty(Application& application, double now) {
  // The Default Session keeps itself, so it never shows as edited.
  const bool dirty = !application.session->isDefaultSessionMode() && application.session->isDirty();
  if (dirty != application.edited) {
    application.edited = dirty;
    refreshWindowTitle(application);
  }
  application.session->updateRecoverySnapshot(dirty);
  application.bridge->projectAvailability().check(false, now);
}

void applicationActivated(Application& application, double now) {
  BridgeEvents::emit(application.webView, "appActivated", nlohmann::json::object());
  application.bridge->projectAvailability().check(true, now);
  // A disk may have come or gone while another application had the focus.
  LibraryUpkeep::recheckOfflineEntries(*application.bridge);
  if (!application.options.startShellServices) return;
  application.updateAnnouncement = UpdateLaunch::activated(application.services->updates(), application.webView,
                                                           application.settingsStore.settings().autoUpdateCheck);
}

namespace {

double secondsNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The start-up choice: a file handed over, the setting, or the picker.
std::optional<StartupChoice> chooseAtStart(Application& app, const std::vector<std::string>& files) {
  const auto& settings = app.settingsStore.settings();
  std::optional<std::string> pending;
  if (!files.empty()) pending = files.front();
  auto choice = LaunchChoice::choice(
      pending, settings.startupBehavior,
      RecentSessions::sanitized(settings.recentSessionPaths, settings.templateSessionPath), FileIO::isRegularFile);
  if (choice) return choice;
  StartupPicker::Arguments arguments;
  arguments.recentPaths = settings.recentSessionPaths;
  arguments.defaultPath = LaunchChoice::pickerDefaultPath(settings.templateSessionPath, app.sessionPlaces.templateFile,
                                                          FileIO::isRegularFile);
  arguments.theme = settings.theme;
  arguments.recentLimit = static_cast<int>(settings.recentSessionLimit);
  arguments.buildStamp = app.bridge->services().buildStamp;
  StartupPicker::UpdateOffers updates(app.services->updates());
  auto hooks = StartupPicker::shellHooks(updates);
  hooks.chooseSessionFile = SessionDialogs::chooseSessionFile;
  hooks.onShown = app.options.pickerShown;
  auto outcome = StartupPicker::present(arguments, hooks);
  switch (outcome.kind) {
    case StartupPicker::Outcome::Kind::chosen:
      return outcome.choice;
    case StartupPicker::Outcome::Kind::quit:
      return std::nullopt;
    case StartupPicker::Outcome::Kind::noDisplay:
      break;
  }
  return StartupChoice::defaultSession();
}

// Work a crash left behind first, else the start-up choice; false when the user quits instead.
bool startSession(const std::shared_ptr<Application>& app, const std::vector<std::string>& files) {
  auto& life = *app->session;
  const auto& recovery = app->sessionPlaces.recoveryFile;
  bool restored = false;
  if (FileIO::exists(recovery)) {
    auto age = LaunchChoice::recoveryAgeSuffix(FileIO::modificationTime(recovery), secondsNow());
    if (askInFront(*app, LaunchChoice::restoreQuestion, LaunchChoice::restoreInformative(age),
                   {"Restore", "Discard"}) == 0) {
      life.restoreFromRecoverySnapshot();
      restored = true;
    } else {
      life.clearRecoverySnapshot();
    }
  }
  if (!restored) {
    auto choice = chooseAtStart(*app, files);
    if (!choice) return false;
    life.applyStartupChoice(*choice);
  }
  if (app->dialogPrompts) {
    app->dialogPrompts->starting = false;
    for (const auto& text : app->dialogPrompts->startupNotices) app->services->notices().enqueue(text);
    app->dialogPrompts->startupNotices.clear();
  }
  startDirtyCheck(app);
  return true;
}

}  // namespace

std::shared_ptr<Application> launch(LaunchOptions options, std::string* error) {
  if (error) error->clear();
  auto files = std::move(options.openFiles);
  auto app = prepare(std::move(options), error);
  if (!app) return nullptr;
  if (!startSession(app, files)) {
    app->settingsStore.flushBackup();
    return nullptr;
  }
  openWindow(app);
  return app;
}

namespace {

// Before anything of the application exists: this process owns the user's state, or hands its
// files to the instance that does and ends here.
InstanceGuard::Launch guardLaunch(const std::vector<std::string>& arguments) {
  InstanceGuard::LaunchOptions options;
  std::error_code ignored;
  options.workingFolder = std::filesystem::current_path(ignored).string();
  options.log = [](const std::string& line) { Log::write(line); };
  auto guarded = InstanceGuard::enforceAtLaunch(arguments, ProcessTable::environment(), options);
  if (!guarded.notice.empty()) {
    Log::write(guarded.notice);
    std::fprintf(stderr, "%s\n", guarded.notice.c_str());
    // Started from the desktop, nobody reads the log: the second window says why it went.
    DesktopApplication::showNotice(guarded.noticeTitle, guarded.notice);
  }
  return guarded;
}

}  // namespace

namespace {
const char* const editedMark = "\u2022 ";
}  // namespace

void refreshWindowTitle(Application& application) {
  const auto& session = application.options.session;
  auto title = LaunchSteps::windowTitle(session.defaultMode(), session.currentPath());
  if (application.edited) title = editedMark + title;
  // Before the window exists the title waits for it.
  if (!application.webView) return;
  application.webView->setTitle(title, LaunchSteps::titleRuns(title));
}

bool openFile(Application& application, const std::string& path) {
  if (!LaunchSteps::isSessionFile(path)) return false;
  if (application.options.session.loadSession) application.options.session.loadSession(path);
  if (application.webView) application.webView->reveal();
  return true;
}

void requestQuit(Application& application) {
  if (application.quitting) return;
  application.quitting = true;
  QuitSequence::Facts facts;
  facts.hasWebView = application.webView != nullptr;
  facts.pageAlive = !facts.hasWebView || application.webView->isUIAlive();
  QuitSequence::Hooks hooks;
  hooks.ask = [&application](const std::string& message, const std::string& informative,
                             const std::vector<std::string>& buttons) {
    return askInFront(application, message, informative, buttons);
  };
  hooks.storeEffects = [&application] { EffectLaunch::storeLiveChainAtQuit(application.bridge->fxChain()); };
  hooks.revealWindow = [&application] {
    if (application.webView) application.webView->reveal();
  };
  QuitSequence::run(facts, application.options.session, hooks, [&application](bool quit) {
    application.quitting = false;
    const bool forUpdate = std::exchange(application.installingUpdate, false);
    if (!quit) return;
    // Work left unsaved on the way to an update stays in the recovery file for the new version.
    if (!forUpdate || !application.session->isDirty()) application.session->clearRecoverySnapshot();
    // Renders still being written die with the process: their files go now.
    UnfinishedRenders::sweep(60, true);
    // Imports and copies into the user's folders stop, and their hidden partial files go.
    CopyJournalLaunch::quit();
    application.settingsStore.flushBackup();
    if (application.options.endLoop)
      application.options.endLoop();
    else if (!StartupPickerWindow::closeAsQuit())  // an update installed from the picker
      DesktopApplication::quit();
  });
}

std::vector<std::string> filesToOpen(const std::vector<std::string>& arguments) {
  std::vector<std::string> files;
  for (size_t i = 1; i < arguments.size(); ++i)
    if (LaunchSteps::isSessionFile(arguments[i]) && arguments[i].rfind("-", 0) != 0) files.push_back(arguments[i]);
  return files;
}

// Guard, then the application and its menus, then the loop.
int run(const std::vector<std::string>& arguments) {
  auto guarded = guardLaunch(arguments);
  if (guarded.exitStatus) return *guarded.exitStatus;
  std::string error;
  if (!DesktopApplication::initialize(&error)) {
    Log::write("TAMBRELIX: cannot start the application - " + error);
    std::fprintf(stderr, "TAMBRELIX: %s\n", error.c_str());
    return 1;
  }
  auto& services = ApplicationServices::shared();
  // Seamless loops get their seam through the loop-seam effect chain.
  SeamEffectStage::install(std::make_shared<SeamChainStage>(services.seamFxChain()));
  // A seam chain never comes back loaded from the last run; its presets and mix do.
  services.seamFxChain().loadPersistedChain();
  LaunchOptions options;
  // The first session file named is the start-up choice.
  options.openFiles = filesToOpen(arguments);
  options.services = &services;
  options.startShellServices = true;
  auto app = launch(std::move(options), &error);
  if (!app && error.empty()) return 0;  // quit at the start-up picker
  if (!app) {
    Log::write("TAMBRELIX: cannot start the application - " + error);
    std::fprintf(stderr, "TAMBRELIX: %s\n", error.c_str());
    return 1;
  }
  if (guarded.owner) {
    std::weak_ptr<WebViewHost> host = app->webView;
    auto window = std::make_shared<AppActivation::Window>();
    window->present = [host](const std::string& token) {
      if (auto view = host.lock()) view->present(token);
    };
    window->isActive = [host] {
      auto view = host.lock();
      return !view || view->isWindowActive();
    };
    window->setUrgent = [host](bool urgent) {
      if (auto view = host.lock()) view->setUrgent(urgent);
    };
    // The attention request of one hand-over lasts until the next one.
    auto attention = std::make_shared<std::shared_ptr<AppActivation::Guard>>();
    std::weak_ptr<Application> weakApp = app;
    guarded.owner->setReceiver([window, attention, weakApp](const InstanceHandOver::Request& request) {
      for (const auto& file : request.files) Log::write("TAMBRELIX: session file handed over: " + file);
      if (*attention) (*attention)->finish();
      *attention = AppActivation::bringToFront(window, AppActivation::attentionDelay, request.activationToken);
      // Opened the way a file from the desktop is: unsaved work is asked about first.
      for (const auto& file : request.files) {
        if (auto a = weakApp.lock()) openFile(*a, file);
      }
    });
  }
  DesktopApplication::run();
  return 0;
}

}  // namespace ApplicationStart
