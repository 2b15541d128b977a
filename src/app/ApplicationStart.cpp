#include "app/ApplicationStart.h"

#include "app/CopyJournalLaunch.h"
#include "app/EffectLaunch.h"
#include "bridge/LibraryFolderHandlers.h"
#include "bridge/LibraryUpkeep.h"
#include "bridge/MessageNames.h"
#include "bridge/NativeBridge.h"
#include "bridge/NavigationPolicy.h"
#include "bridge/OnlineSources.h"
#include "bridge/PreviewHandlers.h"
#include "export/UnfinishedRenders.h"
#include "fx/FXChain.h"
#include "fx/SeamFXChain.h"
#include "menubar/MenuBarInstall.h"
#include "online/CommonsClient.h"
#include "online/StreamedPreview.h"
#include "platform/os/DesktopApplication.h"
#include "platform/os/FileChooser.h"
#include "platform/os/FileIO.h"
#include "platform/os/GlobalQueue.h"
#include "platform/os/Log.h"
#include "platform/os/MainQueue.h"
#include "platform/os/ProcessTable.h"
#include "platform/os/Workspace.h"
#include "platform/ui/FXEditorWindowController.h"
#include "platform/web/AppResources.h"
#include "platform/web/FileClipboard.h"
#include "platform/web/FileDragSource.h"
#include "platform/web/FilePanels.h"
#include "platform/web/WebViewHost.h"
#include "render/SeamChainStage.h"
#include "shell/AppActivation.h"
#include "shell/InstanceGuard.h"
#include "shell/MIDIListener.h"
#include "shell/ProblemReport.h"
#include "shell/UpdateManager.h"
#include "state/AllowedRoots.h"
#include "state/BridgeEvents.h"
#include "state/SettingsStore.h"

#include <cstdio>
#include <filesystem>

namespace ApplicationStart {

struct Application {
  AllowedRoots allowedRoots;
  SettingsStore settingsStore;
  std::shared_ptr<NativeBridge> bridge;
  std::shared_ptr<WebViewHost> webView;
};

namespace {

// Controllers reach the page once the window is up; the application works without MIDI.
void startMidiInput(const std::shared_ptr<std::weak_ptr<WebViewHost>>& view) {
  auto& listener = MIDIListener::shared();
  listener.onNoteOn = [view](int note, int velocity, int channel) {
    BridgeEvents::emit(view->lock(), "midiEvent", {{"note", note}, {"velocity", velocity}, {"channel", channel}});
  };
  listener.onControlChange = [view](int cc, int value, int channel) {
    BridgeEvents::emit(view->lock(), "midiCC", {{"cc", cc}, {"value", value}, {"channel", channel}});
  };
  MainQueue::async([] { MIDIListener::shared().start(); });
}

// One check at launch; the page hears of an offer.
void startUpdateCheck(const std::shared_ptr<std::weak_ptr<WebViewHost>>& view) {
  auto& updates = UpdateManager::shared();
  updates.onAvailable = [view](const UpdateManager::Info& info) {
    BridgeEvents::emit(view->lock(), "updateAvailable", {{"stamp", info.stamp}});
  };
  // After an install the new version runs; this one quits the way the user's quit does, so
  // unsaved work is asked about and the recovery snapshot stays.
  updates.requestQuit = [view] {
    if (auto host = view->lock()) host->requestClose();
  };
  updates.check();
}

}  // namespace

std::shared_ptr<Application> build(std::string* error) {
  auto page = AppResources::pagePath();
  if (!page) {
    if (error) *error = "the page index_inlined.html is missing";
    return nullptr;
  }
  auto app = std::make_shared<Application>();
  // Renders a killed process left half written.
  GlobalQueue::async(GlobalQueue::Priority::utility, [] { UnfinishedRenders::sweep(60, false); });
  // Copies a killed process left half written; before any copy of this run starts.
  CopyJournalLaunch::start();
  auto services = BridgeServices::standard();
  // The window's own services are looked up when used: the view exists by then.
  auto view = std::make_shared<std::weak_ptr<WebViewHost>>();
  services.window = [view]() -> std::optional<BridgeServices::Window> {
    auto host = view->lock();
    if (!host) return std::nullopt;
    auto state = host->windowState();
    if (!state) return std::nullopt;
    BridgeServices::Window window;
    window.frame = {state->frame.x, state->frame.y, state->frame.width, state->frame.height};
    window.minimumWidth = state->minimumWidth;
    if (state->screenVisibleFrame) {
      const auto& v = *state->screenVisibleFrame;
      window.screenVisibleFrame = BridgeServices::Rect{v.x, v.y, v.width, v.height};
    }
    return window;
  };
  services.setWindowFrame = [view](const BridgeServices::Rect& frame) {
    if (auto host = view->lock()) host->setWindowFrame({frame.x, frame.y, frame.width, frame.height});
  };
  services.confirm = [view](const std::string& message, const std::string& informative,
                            const std::vector<std::string>& buttons) {
    auto host = view->lock();
    return host && host->confirm(message, informative, buttons);
  };
  services.chooseFolderPanel = [](std::function<void(const std::optional<std::string>&)> done) {
    FileChooser::chooseFolder("Choose a folder", "Choose", std::move(done));
  };
  services.chooseAudioFilePanel = [](std::function<void(const std::optional<std::string>&)> done) {
    FileChooser::chooseAudioFile("Choose Reference Audio", std::move(done));
  };
  services.openFolderPanel = [](const std::string& message, auto done) {
    FileChooser::chooseFolder(message, "Choose", std::move(done));
  };
  services.chooseSaveFile = [view](const std::string& title, const std::string& name, const std::string& type) {
    return FilePanels::chooseSaveFile(view->lock().get(), title, name, type);
  };
  services.presentFxEditor = [](int slot, std::shared_ptr<PluginInstance> unit, const std::string& title) {
    FXEditorWindowController::shared().present(slot, std::move(unit), title);
  };
  services.primaryButtonHeld = [view] {
    auto host = view->lock();
    return host && FileDragSource::isPrimaryButtonHeld(*host);
  };
  services.beginFileDrag = [view](const std::vector<std::string>& paths, BridgeServices::DragKind kind) {
    auto host = view->lock();
    if (!host) return false;
    auto outcome = paths.size() == 1 ? FileDragSource::beginDrag(paths[0], *host,
                                                                 kind == BridgeServices::DragKind::exportCard
                                                                     ? FileDragSource::Kind::exportCard
                                                                     : FileDragSource::Kind::rows)
                                     : FileDragSource::beginDrag(paths, *host);
    return outcome == FileDragSource::Outcome::started;
  };
  services.copyFilesToClipboard = FileClipboard::copyFiles;
  // Registered though the page is told online sources are off: every online message still works.
  auto commons = std::make_shared<CommonsClient>(CommonsClient::standardConfig());
  OnlineSources::install({commons});
  StreamedPreview::install(commons->config().downloadPolicy, commons->config().cacheFolder);
  services.installUpdate = [](std::function<void(const std::string&)> progress,
                              std::function<void(const std::string&)> failed) {
    UpdateManager::shared().install(std::move(progress), std::move(failed));
  };
  services.contactSupport = [] {
    auto& updates = UpdateManager::shared().configuration();
    auto system = ProblemReport::systemText(FileIO::read("/etc/os-release").value_or(""));
    Workspace::openURL(ProblemReport::mailLink(
        ProblemReport::supportAddress, ProblemReport::body(updates.marketingVersion, updates.currentStamp, system)));
  };
  services.setMidiCCFilter = [](bool learn, std::optional<int64_t> mapped) {
    MIDIListener::shared().setFilter(learn, mapped);
  };
  app->bridge = NativeBridge::create(app->allowedRoots, app->settingsStore, std::move(services), page);

  WebViewHost::Options options;
  options.pageFile = *page;
  options.messageNames = MessageNames::all();
  std::weak_ptr<NativeBridge> bridge = app->bridge;
  options.onMessage = [bridge](const PageMessage& message, const PageReply& reply) {
    if (auto b = bridge.lock())
      b->receive(message, reply);
    else
      reply.error("The application is closing");
  };
  std::string pagePath = *page;
  options.allowNavigation = [pagePath](const std::optional<std::string>& url) {
    return NavigationPolicy::allows(url, pagePath);
  };
  options.emitEvent = [view](const std::string& name, const nlohmann::json& payload) {
    BridgeEvents::emit(view->lock(), name, payload);
  };
  options.width = 1200;
  options.height = 620;
  options.minimumWidth = 480;
  options.quitWhenClosed = true;
  options.onClosing = [] {
    EffectLaunch::storeLiveChainAtQuit(FXChain::shared());
    // Renders still being written die with the process: their files go now.
    UnfinishedRenders::sweep(60, true);
    // Imports and copies into the user's folders stop, and their hidden partial files go.
    CopyJournalLaunch::quit();
  };
  app->webView = std::make_shared<WebViewHost>(options);
  *view = app->webView;
  app->bridge->setWebView(app->webView);
  MenuBarInstall::install(app->bridge, app->webView);
  app->webView->loadPage();
  LibraryFolderHandlers::syncVirtualLibraryAtStartup(*app->bridge);
  LibraryUpkeep::startObservingMounts(*app->bridge);
  PreviewHandlers::startPositionTimer(*app->bridge);
  EffectLaunch::install(app->bridge, app->webView);
  LibraryUpkeep::startMetadataSweep(*app->bridge);
  startMidiInput(view);
  startUpdateCheck(view);
  return app;
}

WebViewHost& webView(Application& application) { return *application.webView; }

namespace {

// Before anything of the application exists: this process owns the user's state, or hands its
// files to the instance that does and ends here.
InstanceGuard::Launch guardLaunch(const std::vector<std::string>& arguments) {
  InstanceGuard::LaunchOptions options;
  std::error_code ignored;
  options.workingFolder = std::filesystem::current_path(ignored).string();
  options.log = [](const std::string& line) { Log::write(line); };
  auto launch = InstanceGuard::enforceAtLaunch(arguments, ProcessTable::environment(), options);
  if (!launch.notice.empty()) {
    Log::write(launch.notice);
    std::fprintf(stderr, "%s\n", launch.notice.c_str());
    // Started from the desktop, nobody reads the log: the second window says why it went.
    DesktopApplication::showNotice("TAMBRELIX is already running", launch.notice);
  }
  return launch;
}

}  // namespace

int run(const std::vector<std::string>& arguments) {
  auto launch = guardLaunch(arguments);
  if (launch.exitStatus) return *launch.exitStatus;
  std::string error;
  if (!DesktopApplication::initialize(&error)) {
    Log::write("TAMBRELIX: cannot start the application - " + error);
    std::fprintf(stderr, "TAMBRELIX: %s\n", error.c_str());
    return 1;
  }
  // Seamless loops get their seam through the loop-seam effect chain.
  SeamEffectStage::install(std::make_shared<SeamChainStage>());
  // A seam chain never comes back loaded from the last run; its presets and mix do.
  SeamFXChain::shared().loadPersistedChain();
  auto app = build(&error);
  if (!app) {
    Log::write("TAMBRELIX: cannot start the application - " + error);
    std::fprintf(stderr, "TAMBRELIX: %s\n", error.c_str());
    return 1;
  }
  if (launch.owner) {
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
    launch.owner->setReceiver([window, attention](const InstanceHandOver::Request& request) {
      for (const auto& file : request.files) Log::write("TAMBRELIX: session file handed over: " + file);
      if (*attention) (*attention)->finish();
      *attention = AppActivation::bringToFront(window, AppActivation::attentionDelay, request.activationToken);
    });
  }
  DesktopApplication::run();
  return 0;
}

}  // namespace ApplicationStart
