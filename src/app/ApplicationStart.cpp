#include "app/ApplicationStart.h"

#include "app/ApplicationServices.h"
#include "app/CopyJournalLaunch.h"
#include "app/EffectLaunch.h"
#include "app/LaunchChoice.h"
#include "app/LaunchSteps.h"
#include "app/MenuLaunch.h"
#include "app/MidiLaunch.h"
#include "app/OnlineLaunch.h"
#include "app/SessionDialogPrompts.h"
#include "app/SessionLaunch.h"
#include "app/StartupPicker.h"
#include "app/StateTemporaries.h"
#include "app/UpdateLaunch.h"
#include "app/WindowFrameLaunch.h"
#include "app/WindowServices.h"
#include "audio/AudioOutputDeviceManager.h"
#include "audition/PreviewPlayer.h"
#include "bridge/BridgeHandlers.h"
#include "bridge/MessageNames.h"
#include "bridge/NativeBridge.h"
#include "bridge/NavigationPolicy.h"
#include "bridge/audition/PreviewHandlers.h"
#include "bridge/library/LibraryFolderHandlers.h"
#include "bridge/library/LibraryUpkeep.h"
#include "bridge/session/StartupRoots.h"
#include "bridge/settings/SettingsHandlers.h"
#include "export/RenderFolderTrim.h"
#include "export/UnfinishedRenders.h"
#include "fx/FXChain.h"
#include "fx/SeamFXChain.h"
#include "menubar/MenuBarInstall.h"
#include "platform/desktop/ApplicationIcon.h"
#include "platform/desktop/DesktopApplication.h"
#include "platform/desktop/WindowActivity.h"
#include "platform/files/FileIO.h"
#include "platform/files/StoreWriter.h"
#include "platform/files/WriteFence.h"
#include "platform/processes/ProcessTable.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/Log.h"
#include "platform/queues/MainQueue.h"
#include "platform/queues/MainThreadGuard.h"
#include "platform/ui/SessionDialogs.h"
#include "platform/ui/StartupPickerWindow.h"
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

#include <malloc.h>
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
  // The menu bar, the theme its check marks follow and the update check's window.
  std::shared_ptr<MenuLaunch::Menus> menus;
  // The open session with its workspace, prompts and files.
  std::shared_ptr<SessionLaunch::Session> session;
  MainQueue::Handle dirtyTimer;
  std::shared_ptr<void> activationObserver;
  std::shared_ptr<void> frameKeeper;  // the window's moves kept for the next run
  bool edited = false;
  bool quitting = false;
  bool installingUpdate = false;
  // The page's hearing of update offers.
  UpdateLaunch::Token updateAnnouncement;

  ~Application() {
    // The dirty check goes with this object.
    if (dirtyTimer) dirtyTimer->cancel();
  }
};

namespace {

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

// The session life cycle beside the bridge; the hooks the options leave unset come from it.
void installSession(const std::shared_ptr<Application>& app) {
  std::weak_ptr<Application> weak = app;
  SessionLaunch::Options options;
  options.prompts = app->options.sessionPrompts;
  options.places = app->options.sessionPlaces;
  // After an install the new version runs; this one quits the way the user's quit does, so
  // unsaved work is asked about, and work left unsaved stays in the recovery file.
  options.quitForUpdate = [weak] {
    auto a = weak.lock();
    if (!a) return;
    a->installingUpdate = true;
    requestQuit(*a);
  };
  options.contextChanged = [weak] {
    if (auto a = weak.lock()) refreshWindowTitle(*a);
  };
  app->session =
      SessionLaunch::install(*app->bridge, app->services->updates(), app->options.session, std::move(options));
}

// What the menus reach of the application.
MenuLaunch::Links menuLinks(const std::shared_ptr<Application>& app) {
  std::weak_ptr<Application> weak = app;
  MenuLaunch::Links links;
  links.session = app->options.session;
  links.settings = &app->settingsStore;
  links.ask = [weak](const std::string& message, const std::string& informative,
                     const std::vector<std::string>& buttons) {
    auto a = weak.lock();
    return a ? ask(*a, message, informative, buttons) : -1;
  };
  links.askInFront = [weak](const std::string& message, const std::string& informative,
                            const std::vector<std::string>& buttons) {
    auto a = weak.lock();
    return a ? askInFront(*a, message, informative, buttons) : -1;
  };
  links.openURL = app->options.openURL;
  links.quit = [weak] {
    if (auto a = weak.lock()) requestQuit(*a);
  };
  links.checkForUpdates = app->options.checkForUpdates;
  // Tests leave the shell's services off, so no request leaves the machine.
  if (app->options.startShellServices) links.updates = &app->services->updates();
  return links;
}

// From here the dirty check keeps the edited mark and the recovery snapshot.
void startDirtyCheck(const std::shared_ptr<Application>& app) {
  std::weak_ptr<Application> weak = app;
  app->dirtyTimer = MainQueue::repeating(3.0, [weak] {
    if (auto a = weak.lock()) checkDirty(*a);
  });
}

// Everything the start-up choice needs and nothing the user sees: the sweeps of a killed run,
// the theme observer, the bridge with its allowed roots, the session life cycle and the update
// check. No window exists yet, so no page message can arrive before the choice is made.
std::shared_ptr<Application> prepare(LaunchOptions launchOptions, std::string* error) {
  auto page = launchOptions.pageFile ? launchOptions.pageFile : AppResources::pagePath();
  if (!page) {
    if (error) *error = "the page index_inlined.html is missing";
    return nullptr;
  }
  // Small blocks freed are merged with their neighbours at once, not kept in lists that the next
  // big allocation merges whole, whichever thread makes it: on the main thread that cost hundreds
  // of milliseconds once a big session's records were let go.
  mallopt(M_MXFAST, 0);
  auto app = std::make_shared<Application>();
  app->options = std::move(launchOptions);
  app->services = app->options.services ? app->options.services : &ApplicationServices::shared();
  app->pagePath = *page;
  // Renders a killed process left half written, and finished ones past their age or the size cap.
  GlobalQueue::async(GlobalQueue::Priority::utility, [] { RenderFolderTrim::atLaunch(); });
  app->menus = MenuLaunch::followAppliedTheme(app->services->notifications());
  auto services = app->services->bridgeServices();
  // The window's own services are looked up when used: the view exists by then.
  WindowServices::add(services, app->view);
  OnlineLaunch::install(*app->services);
  MenuLaunch::addProblemReport(services, app->services->bridgeCalls(), app->options.openURL);
  app->bridge = NativeBridge::create(*app->services, app->allowedRoots, app->settingsStore, std::move(services), page);
  // What kills left of atomic writes in the application's own folders; a file this run is writing
  // meanwhile is never taken.
  GlobalQueue::async(GlobalQueue::Priority::utility,
                     [folders = StateTemporaries::folders(SettingsHandlers::jsErrorLogPath(app->bridge->calls()))] {
                       StateTemporaries::sweep(folders);
                     });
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

// The main window with the page's web view, handed to the bridge; the page is not loaded yet.
void createWebView(const std::shared_ptr<Application>& app) {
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
  options.preparedNames = BridgeHandlers::preparedNames();
  options.prepare = BridgeHandlers::prepare;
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
  options.styledTitle = true;
  options.showAtOnce = false;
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
}

// Once the page is loading: "appUpdated" to the page when this build is new since the last run.
void announceWhatsNew(const std::shared_ptr<Application>& app) {
  auto view = app->view;
  LaunchSteps::checkWhatsNew(app->settingsStore, app->bridge->calls().buildStamp,
                             [view](const std::string& current, const std::string& previous) {
                               MainQueue::asyncAfter(3.0, [view, current, previous] {
                                 if (auto host = view->lock())
                                   BridgeEvents::emit(host, "appUpdated", {{"stamp", current}, {"previous", previous}});
                               });
                             });
}

// The chosen output device comes back, which also starts the shared engine. Listing the devices
// and opening one may wait on a sound server (each as long as its gate's limit): both happen off
// the main thread, which then only starts the open device. The list is read even with no device
// chosen, so a system that does not answer is found out here.
void restoreOutputDevice(const std::shared_ptr<Application>& app) {
  AudioEngine* engine = &app->services->audio();
  GlobalQueue::async(GlobalQueue::Priority::utility, [weakApp = std::weak_ptr<Application>(app), engine,
                                                      uid = app->settingsStore.settings().audioOutputDeviceUID] {
    auto devices = AudioOutputDeviceManager::listOutputDevices();
    std::optional<uint32_t> id;
    if (uid) id = AudioOutputDeviceManager::deviceId(uid, devices);
    // The default device opens here when none was chosen or the chosen one is gone, without the
    // graph's lock, which the main thread's engine calls take.
    const bool switched = engine->sharedEngine().setOutputDevice(id);
    MainQueue::async([weakApp, engine, switched] {
      if (!weakApp.lock()) return;
      engine->startEngineIfNeeded();
      if (switched) engine->handleConfigurationChange();
    });
  });
}

// The window's activations reach applicationActivated.
void observeActivation(const std::shared_ptr<Application>& app) {
  std::weak_ptr<Application> weakApp = app;
  app->activationObserver = WindowActivity::observe(app->webView->nativeWidget(), [weakApp](bool active) {
    if (auto a = weakApp.lock(); a && active) applicationActivated(*a);
  });
}

// The main window and what lives on it, once the start-up choice is made: the web view, the
// menu-bar card, the menus, the page, the title and the start-up notices. The window shows last,
// whole: nothing it waits for comes after.
void openWindow(const std::shared_ptr<Application>& app) {
  createWebView(app);
  // The web process starts with the load and is the longest step to the first paint: the rest of
  // the window is made while it starts (no page message arrives before this returns).
  app->webView->loadPage();
  MenuBarInstall::install(app->bridge, app->webView);
  // Notices queued before the page existed are shown once it has loaded: one sent before its
  // event hook exists would be lost.
  auto& notices = app->services->notices();
  notices.attach(app->webView);
  app->webView->setOnPageLoaded([&notices] { notices.pageLoaded(); });
  if (app->webView->isPageLoaded()) notices.pageLoaded();
  MenuLaunch::install(*app->menus, app->webView, app->bridge, menuLinks(app));
  refreshWindowTitle(*app);
  // After the title bar, whose late arrival would otherwise undo the frame.
  app->frameKeeper = WindowFrameLaunch::keep(app->webView);
  announceWhatsNew(app);
  LaunchSteps::showStartupNotices(app->settingsStore, app->bridge->startupNotices(), app->services->notices());
  LibraryUpkeep::startObservingMounts(*app->bridge);
  PreviewHandlers::startPositionTimer(*app->bridge);
  restoreOutputDevice(app);
  EffectLaunch::install(app->services->fxEditors(), app->bridge, app->webView);
  LibraryUpkeep::startMetadataSweep(*app->bridge);
  observeActivation(app);
  if (app->options.startShellServices) MidiLaunch::start(app->services->midi(), app->view);
  app->webView->show();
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
  app->session->lifecycle->adoptWorkspace();
  if (app->session->dialogPrompts) app->session->dialogPrompts->starting = false;
  startDirtyCheck(app);
  return app;
}

WebViewHost& webView(Application& application) { return *application.webView; }
MenuBar& menuBar(Application& application) { return *application.menus->bar; }
NativeBridge& bridge(Application& application) { return *application.bridge; }
SessionLifecycle& session(Application& application) { return *application.session->lifecycle; }

void checkDirty(Application& application, double now) {
  // The Default Session keeps itself, so it never shows as edited.
  auto& life = *application.session->lifecycle;
  const bool dirty = !life.isDefaultSessionMode() && life.isDirty();
  if (dirty != application.edited) {
    application.edited = dirty;
    refreshWindowTitle(application);
  }
  life.updateRecoverySnapshot(dirty);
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
  arguments.defaultPath = LaunchChoice::pickerDefaultPath(settings.templateSessionPath,
                                                          app.session->places.templateFile, FileIO::isRegularFile);
  arguments.theme = settings.theme;
  arguments.recentLimit = static_cast<int>(settings.recentSessionLimit);
  arguments.buildStamp = app.bridge->calls().buildStamp;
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
  auto& life = *app->session->lifecycle;
  const auto& recovery = app->session->places.recoveryFile;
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
  StartupRoots::admitAfterStartupChoice(*app->bridge);
  if (auto* prompts = app->session->dialogPrompts) {
    prompts->starting = false;
    for (const auto& text : prompts->startupNotices) app->services->notices().enqueue(text);
    prompts->startupNotices.clear();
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
    // Work left unsaved on the way to an update stays in the recovery file for the new version,
    // on disk as it stands now; the background writes end before the process does, the window
    // going on meanwhile.
    auto& life = *application.session->lifecycle;
    application.quitting = true;
    life.settleRecoverySnapshot(forUpdate && life.isDirty(), [&application] {
      application.quitting = false;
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
  // Never two writers: a state folder this process could not lock is left as it is.
  if (!guarded.unlockedFolder.empty()) WriteFence::close(guarded.unlockedFolder);
  std::string error;
  if (!DesktopApplication::initialize(&error)) {
    Log::write("TAMBRELIX: cannot start the application - " + error);
    std::fprintf(stderr, "TAMBRELIX: %s\n", error.c_str());
    return 1;
  }
  if (auto icons = AppResources::iconsFolder(ApplicationIcon::name)) ApplicationIcon::use(*icons);
  // Stores write their files off the main thread from here on; the last writes end before exit.
  StoreWriter::shared().runInBackground();
  auto& services = ApplicationServices::shared();
  if (!guarded.unlockedNotice.empty()) services.notices().enqueue(guarded.unlockedNotice);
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
  {
    MainThreadGuard::Allowed closed("the window is gone; the last store writes end before the process does");
    StoreWriter::shared().waitIdle();
  }
  return 0;
}

}  // namespace ApplicationStart
