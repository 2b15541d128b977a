/*
 * Builds the table of services the status item controller works through and connects the
 * controller to the running application. The controller calls out through the closures of
 * servicesFor to the bridge, the page, the queues and the files. News comes back in through the
 * bridge's notifications, two hooks on the bridge's services, and the window's activity and input
 * observers. The closures hold the bridge, the page and the controller weakly, so they keep none
 * of them alive and must cope with each being gone.
 */
#include "menubar/MenuBarInstall.h"

#include "audition/PreviewPlayer.h"
#include "bridge/NativeBridge.h"
#include "bridge/export/ExportHandOver.h"
#include "bridge/export/ExportHandlers.h"
#include "bridge/export/ExportJobBuilder.h"
#include "bridge/mix/MixExportHandlers.h"
#include "bridge/online/OnlineSources.h"
#include "export/SelectionRenderPipeline.h"
#include "menubar/CardDefaults.h"
#include "menubar/DesktopStatusItem.h"
#include "menubar/StatusItemController.h"
#include "platform/desktop/WindowActivity.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/queues/Clock.h"
#include "platform/queues/MainQueue.h"
#include "platform/queues/SerialQueue.h"
#include "platform/web/WebViewHost.h"

namespace MenuBarInstall {

namespace {

// Each closure that needs the bridge or the page locks its weak pointer for one call. When the
// object is gone it gives the empty answer to its question: no file, no level, not active, default
// settings.
StatusItemServices servicesFor(const std::shared_ptr<NativeBridge>& strong, const std::shared_ptr<WebViewHost>& page) {
  std::weak_ptr<NativeBridge> bridge = strong;
  std::weak_ptr<WebViewHost> view = page;
  // Menu-bar renders run one at a time, apart from the page's own.
  static auto* renderQueue = new SerialQueue("tambrelix.menubar.render");
  StatusItemServices s;
  s.now = Clock::monotonicSeconds;
  s.mainQueue = [](StatusItemServices::Work work) { MainQueue::async(std::move(work)); };
  s.renderQueue = [](StatusItemServices::Work work) { renderQueue->async(std::move(work)); };
  s.repeating = MainQueue::repeating;
  s.after = [](double seconds, StatusItemServices::Work work) { MainQueue::asyncAfter(seconds, std::move(work)); };
  s.appActive = [view] {
    auto v = view.lock();
    return v && WindowActivity::isActive(v->nativeWidget());
  };
  // 0 reads as silence on the card. The level function itself may be unset, so it is tested before
  // the call.
  s.outputRms = [bridge]() -> double {
    auto b = bridge.lock();
    return b && b->calls().outputLevel ? double(b->calls().outputLevel()) : 0.0;
  };
  s.evaluate = [view](const std::string& script) {
    if (auto v = view.lock()) v->evaluateScript(script);
  };
  s.askPlan = [view](StatusItemServices::Completion<std::string> done) {
    auto v = view.lock();
    // done has to be called on this path too, as the press that asked has already put up a busy
    // text and clears it only when an answer comes.
    if (!v) return done(std::nullopt);
    // A page that lacks the function answers null; that and anything else but a string counts as
    // no plan.
    v->evaluate("window.menuBarDragPlan ? window.menuBarDragPlan() : null",
                [done](std::optional<nlohmann::json> result) {
                  done(result && result->is_string() ? std::optional(result->get<std::string>()) : std::nullopt);
                });
  };
  s.emit = [bridge](const std::string& name, const nlohmann::json& payload) {
    if (auto b = bridge.lock()) b->emit(name, payload);
  };
  s.remoteSource = [bridge] {
    auto b = bridge.lock();
    return b && b->previewPlayer().remoteSourcePath.has_value();
  };
  // An online sound no source owns cannot be fetched: nothing to wait for.
  s.remoteSourceReady = [bridge] {
    // A bridge that is gone leaves path empty and so counts as ready, which ends a downloading
    // text instead of holding it up.
    auto b = bridge.lock();
    auto path = b ? b->previewPlayer().remoteSourcePath : std::nullopt;
    return !path || !OnlineSources::sourceForPath(*path);
  };
  s.resolveSource = [bridge](StatusItemServices::Completion<std::string> done) {
    auto b = bridge.lock();
    if (!b) return done(std::nullopt);
    ExportHandlers::resolveExportSource(*b, [done](const std::optional<std::string>& file) { done(file); });
  };
  s.selectionJob = [bridge](const std::string& plan, const std::string& source) -> std::optional<SelectionExportJob> {
    auto b = bridge.lock();
    if (!b) return std::nullopt;
    return ExportJobBuilder::selectionExportJob(*b, plan, source);
  };
  s.renderingElsewhere = [bridge](const SelectionExportJob& job) {
    auto b = bridge.lock();
    if (!b) return false;
    // A job without a key cannot be looked up in the cache and counts as not rendering, so the
    // press goes on to render it.
    auto key = ExportRenderCache::key(job, ExportJobBuilder::keyContext(*b));
    return key && b->exportRenderCache().state(*key).kind == ExportRenderCache::State::Kind::rendering;
  };
  // Works in two steps: the outer call runs on the main thread and gathers the contexts and the
  // cache, and the function it returns runs on the render queue with those alone, without locking
  // the bridge. Holding the shared cache keeps it alive for as long as the render needs it.
  s.renderer = [bridge]() -> std::function<std::string(const SelectionExportJob&)> {
    auto b = bridge.lock();
    if (!b) return nullptr;
    return [keyContext = ExportJobBuilder::keyContext(*b), context = ExportJobBuilder::renderContext(*b),
            cache = b->sharedExportRenderCache()](const SelectionExportJob& job) {
      return SelectionRenderPipeline::renderCached(job, keyContext, context, *cache);
    };
  };
  s.leadInJob = SelectionExportJob::leadInJob;
  s.stackRender = [bridge]() -> std::function<std::string()> {
    auto b = bridge.lock();
    return b ? MixExportHandlers::stackExportJob(*b) : nullptr;
  };
  s.failureText = ExportHandOver::exportFailureText;
  s.markHandedOut = [bridge](const std::string& file) {
    if (auto b = bridge.lock()) ExportHandOver::markHandedOut(*b, file);
  };
  s.fileExists = [](const std::string& path) { return FileIO::exists(path); };
  s.settings = [bridge] {
    auto b = bridge.lock();
    return b ? b->settingsStore().settings() : AppSettings{};
  };
  s.updateSettings = [bridge](const AppSettings& settings) {
    if (auto b = bridge.lock())
      b->settingsStore().update(settings).ignore("the store logged it and keeps the settings while the app runs");
  };
  s.readFlag = [](const std::string& key) { return CardDefaults::flag(Folders::defaultsFile(), key); };
  s.writeNumber = [](const std::string& key, double value) {
    CardDefaults::setNumber(Folders::defaultsFile(), key, value);
  };
  return s;
}

}  // namespace

// The order matters: create may already show the item through the host, so the host comes first
// and learns its controller by attach afterwards. Hooks and observers follow, once there is a
// controller to point them at.
std::shared_ptr<StatusItemController> install(const std::shared_ptr<NativeBridge>& bridge,
                                              const std::shared_ptr<WebViewHost>& webView) {
  std::weak_ptr<WebViewHost> view = webView;
  auto host = std::make_shared<DesktopStatusItem>([view]() -> std::optional<std::pair<int, int>> {
    auto v = view.lock();
    auto state = v ? v->windowState() : std::nullopt;
    if (!state) return std::nullopt;
    return std::pair<int, int>{int(state->frame.x), int(state->frame.y)};
  });
  auto controller = StatusItemController::create(servicesFor(bridge, webView), host);
  host->attach(controller);
  controller->observeNotifications(bridge->notifications());
  std::weak_ptr<StatusItemController> weak = controller;
  bridge->services().prerenderState = [weak](const std::string& state, double fraction) {
    if (auto c = weak.lock()) c->prerenderState(state, fraction);
  };
  bridge->services().popUpExportMenu = [weak](const std::optional<BridgeServices::Rect>& chip) {
    auto c = weak.lock();
    if (!c) return;
    std::optional<StatusItemHost::Rect> rect;
    // The two Rect types are separate, so the chip is copied field by field. No chip stays no
    // rectangle, which opens the panel without an anchor.
    if (chip) rect = StatusItemHost::Rect{chip->x, chip->y, chip->width, chip->height};
    c->popUpExportMenu(rect);
  };
  std::weak_ptr<DesktopStatusItem> weakHost = host;
  auto activity = WindowActivity::observe(webView->nativeWidget(), [weak, weakHost, view](bool active) {
    auto card = weak.lock();
    if (!card) return;
    // Coming back is passed on at once; only leaving waits 0.15 s.
    if (active) return card->appBecameActive();
    // The keyboard may only have moved to the card's own panel: look again once it settled.
    MainQueue::asyncAfter(0.15, [weak, weakHost, view] {
      auto c = weak.lock();
      auto h = weakHost.lock();
      auto v = view.lock();
      bool stillAway = v && !WindowActivity::isActive(v->nativeWidget()) && !(h && h->hasKeyboard());
      if (c && stillAway) c->appResignedActive();
    });
  });
  auto input = WindowActivity::observeInput(
      webView->nativeWidget(),
      [weak](double x, double y) {
        if (auto card = weak.lock()) card->pagePressed(x, y);
      },
      [weak] {
        if (auto card = weak.lock()) card->mainWindowMoved();
      });
  // The card lives as long as the process and is never torn down at exit, after the toolkit.
  static auto* installed = new std::vector<std::shared_ptr<void>>;
  // The host needs no entry of its own, since the controller holds it.
  installed->push_back(controller);
  installed->push_back(activity);
  installed->push_back(input);
  return controller;
}

}  // namespace MenuBarInstall
