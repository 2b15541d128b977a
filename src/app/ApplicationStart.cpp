#include "app/ApplicationStart.h"

#include "app/EffectLaunch.h"
#include "bridge/LibraryFolderHandlers.h"
#include "bridge/LibraryUpkeep.h"
#include "bridge/MessageNames.h"
#include "bridge/NativeBridge.h"
#include "bridge/NavigationPolicy.h"
#include "bridge/PreviewHandlers.h"
#include "export/UnfinishedRenders.h"
#include "fx/FXChain.h"
#include "fx/SeamFXChain.h"
#include "menubar/MenuBarInstall.h"
#include "platform/os/DesktopApplication.h"
#include "platform/os/FileChooser.h"
#include "platform/os/GlobalQueue.h"
#include "platform/os/Log.h"
#include "platform/ui/FXEditorWindowController.h"
#include "platform/web/AppResources.h"
#include "platform/web/FileClipboard.h"
#include "platform/web/FileDragSource.h"
#include "platform/web/FilePanels.h"
#include "platform/web/WebViewHost.h"
#include "render/SeamChainStage.h"
#include "state/AllowedRoots.h"
#include "state/BridgeEvents.h"
#include "state/SettingsStore.h"

#include <cstdio>

namespace ApplicationStart {

struct Application {
  AllowedRoots allowedRoots;
  SettingsStore settingsStore;
  std::shared_ptr<NativeBridge> bridge;
  std::shared_ptr<WebViewHost> webView;
};

std::shared_ptr<Application> build(std::string* error) {
  auto page = AppResources::pagePath();
  if (!page) {
    if (error) *error = "the page index_inlined.html is missing";
    return nullptr;
  }
  auto app = std::make_shared<Application>();
  // Renders a killed process left half written.
  GlobalQueue::async(GlobalQueue::Priority::utility, [] { UnfinishedRenders::sweep(60, false); });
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
  return app;
}

WebViewHost& webView(Application& application) { return *application.webView; }

int run(const std::vector<std::string>&) {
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
  DesktopApplication::run();
  return 0;
}

}  // namespace ApplicationStart
