#include "bridge/NativeBridge.h"

#include "analysis/KeyListener.h"
#include "audio/AudioEngine.h"
#include "audio/EngineAudioPlayer.h"
#include "audition/LoopFadePreparer.h"
#include "audition/PreviewPlayer.h"
#include "audition/StreamingAudition.h"
#include "bridge/BridgeHandlers.h"
#include "bridge/MessageNames.h"
#include "bridge/NavigationPolicy.h"
#include "bridge/PageAnswers.h"
#include "bridge/files/FileActionHandlers.h"
#include "bridge/library/LibraryUpkeep.h"
#include "bridge/mix/MixHandlers.h"
#include "bridge/online/OnlineEvents.h"
#include "bridge/session/StartupRoots.h"
#include "compose/MixPreviewPlayer.h"
#include "compose/MixStore.h"
#include "compose/SoundstackPaths.h"
#include "export/ExportRenderCache.h"
#include "fx/FXChain.h"
#include "fx/SeamFXChain.h"
#include "library/FileSystemWatcher.h"
#include "platform/formats/PathText.h"
#include "platform/queues/Log.h"
#include "platform/queues/PoolWhileLoopTurns.h"
#include "render/NormalizeRenderer.h"
#include "state/AppNotices.h"
#include "state/BridgeEvents.h"
#include "state/PathRebase.h"
#include "state/RecentSessions.h"
#include "state/RootPolicy.h"

#include <exception>

std::shared_ptr<NativeBridge> NativeBridge::create(BridgeServiceSet& serviceSet, AllowedRoots& allowedRoots,
                                                   SettingsStore& settingsStore, BridgeServices services,
                                                   std::optional<std::string> bundledPage,
                                                   const std::string& compositionsFile) {
  std::shared_ptr<NativeBridge> bridge(
      new NativeBridge(serviceSet, allowedRoots, settingsStore, std::move(services), std::move(bundledPage)));
  bridge->loadStores(compositionsFile);
  BridgeHandlers::installAll(*bridge);
  bridge->installHooks();
  StartupRoots::admit(*bridge);
  bridge->recoverRenames();
  return bridge;
}

NativeBridge::NativeBridge(BridgeServiceSet& serviceSet, AllowedRoots& allowedRoots, SettingsStore& settingsStore,
                           BridgeServices services, std::optional<std::string> bundledPage)
    : serviceSet_(serviceSet),
      allowedRoots_(allowedRoots),
      settingsStore_(settingsStore),
      services_(std::move(services)),
      calls_(serviceSet.bridgeCalls()),
      bundledPage_(std::move(bundledPage)) {
  normalizeExportsEnabled = settingsStore_.settings().normalizeExports;
  applyTransportFadeConstants();
}

void NativeBridge::loadStores(const std::string& compositionsFile) {
  struct Loaded {
    std::unique_ptr<CompositionStore> compositions;
    std::unique_ptr<ProjectStore> projects;
    std::unique_ptr<MixStore> mix;
  };
  // The files grow with the user's data: they are read and decoded on the pool, in one trip.
  auto loaded =
      PoolWhileLoopTurns::result([&compositionsFile, &projectsFile = calls_.projectsFile, sink = noticeSink()] {
        Loaded stores;
        stores.compositions = compositionsFile.empty() ? std::make_unique<CompositionStore>(sink)
                                                       : std::make_unique<CompositionStore>(compositionsFile, sink);
        stores.projects = projectsFile.empty() ? std::make_unique<ProjectStore>(sink)
                                               : std::make_unique<ProjectStore>(projectsFile, sink);
        stores.mix = std::make_unique<MixStore>(sink);
        return stores;
      });
  compositionStore_ = std::move(loaded.compositions);
  if (auto notice = compositionStore_->loadNotice()) pendingStartupNotices_.push_back(*notice);
  projectStore_ = std::move(loaded.projects);
  MixHandlers::adoptLoaded(*this, std::move(loaded.mix));
}

NativeBridge::~NativeBridge() {
  // The areas' states go first, newest first, before what they may reach.
  while (!areaStates_.empty()) areaStates_.pop_back();
}

void NativeBridge::installHooks() {
  std::weak_ptr<NativeBridge> weak = weak_from_this();
  if (!calls_.loadedSoundPath)
    calls_.loadedSoundPath = [weak]() -> std::optional<std::string> {
      auto bridge = weak.lock();
      return bridge && bridge->previewPlayer_ ? bridge->previewPlayer_->sourceURL : std::nullopt;
    };
  OnlineEvents::install(*this);
  if (calls_.installTrackChainHook)
    calls_.installTrackChainHook([weak](const std::vector<FXSlotSetting>& slots) {
      if (auto bridge = weak.lock()) bridge->trackChainChanged(slots);
    });
}

void NativeBridge::applyTransportFadeConstants() {
  PreviewPlayer::loopAutoFadeSeconds = 0;
  if (calls_.setLoopMatchAutoFade) calls_.setLoopMatchAutoFade(0.001);
  EngineAudioPlayer::transportFadeSeconds = 0.128;
}

bool NativeBridge::isBundledPage(const std::optional<std::string>& url) const {
  return NavigationPolicy::isPage(url, bundledPage_);
}

void NativeBridge::addHandler(const std::string& name, Handler handler) {
  if (!MessageNames::isKnown(name)) {
    Log::write("TAMBRELIX: bridge handler for unlisted name '" + name + "' not installed");
    return;
  }
  handlers_[name] = std::move(handler);
}

void NativeBridge::emit(const std::string& name, nlohmann::json payload) const {
  BridgeEvents::emit(webView_.lock(), name, std::move(payload));
}

void NativeBridge::receive(const PageMessage& message, const PageReply& reply) {
  if (!message.isMainFrame || !isBundledPage(message.frameURL)) {
    Log::write("TAMBRELIX: bridge call '" + message.name + "' from an unexpected frame ignored");
    reply.nullWithError("FRAME_NOT_ALLOWED");
    return;
  }
  // Checked before any handler sees it, so no handler works through a flood.
  if (PageArguments::isTooLarge(message.body)) {
    Log::write("TAMBRELIX: bridge call '" + message.name + "' refused: message too large");
    reply.nullWithError("Message too large");
    return;
  }
  PageArguments arguments(message.body, message.prepared);
  auto handler = handlers_.find(message.name);
  if (handler == handlers_.end()) {
    if (!MessageNames::isKnown(message.name)) {
      reply.error("Unknown native function: " + message.name);
      return;
    }
    if (reportedUnavailable_.insert(message.name).second)
      Log::write("TAMBRELIX: bridge call '" + message.name + "' not available");
    reply.error("not available");
    return;
  }
  // Paths and names that are not UTF-8 reach the page in the escape form it hands back.
  // The delivery prepares them in its own order, so a big answer is never overtaken by a later one.
  PageReply escaped = reply.preparedBy(PageAnswers::inPageForm);
  // A handler may replace itself while it runs; keep it alive for the call.
  Handler run = handler->second;
  try {
    run(*this, arguments, escaped);
  } catch (const std::exception& error) {
    Log::write("TAMBRELIX: bridge call '" + message.name + "' failed: " + error.what());
    escaped.nullWithError(error.what());
  }
}

void NativeBridge::trackChainChanged(const std::vector<FXSlotSetting>& slots) {
  auto path = calls_.loadedSoundPath ? calls_.loadedSoundPath() : std::nullopt;
  if (!path) return;
  auto composition = compositionStore_->composition(*path);
  if (!composition) return;
  composition->fxChain = slots;
  compositionStore_->set(*composition, *path)
      .ignore("the store told the user, and the chain stays in the composition while the app runs");
}

std::optional<std::string> NativeBridge::admitChosenFolder(const std::string& folder) {
  auto status = RootPolicy::status(folder);
  if (status.kind != RootPolicy::Status::Kind::usable) return status.message;
  allowedRoots_.add(folder);
  return std::nullopt;
}

ProjectStore& NativeBridge::projectStore() {
  // The stored location is the one truth; a hand-edited one as broad as the home folder would
  // open everything to the page and is not used (and not reported as the location).
  const auto& root = settingsStore_.settings().projectsRootPath;
  if (root && !root->empty() && !RootPolicy::refusal(*root))
    projectStore_->rootOverride = *root;
  else
    projectStore_->rootOverride.reset();
  return *projectStore_;
}

ProjectAvailabilityTracker& NativeBridge::projectAvailability() {
  if (!projectAvailability_) {
    std::weak_ptr<NativeBridge> weak = weak_from_this();
    projectAvailability_ = ProjectAvailabilityTracker::make(
        [weak] {
          auto bridge = weak.lock();
          return bridge ? bridge->projectStore().projects() : std::vector<ProjectFolder>{};
        },
        [weak](const std::vector<std::string>& missing) {
          nlohmann::json paths = nlohmann::json::array();
          for (const auto& path : missing) paths.push_back(PathText::toJson(path));
          if (auto bridge = weak.lock()) bridge->emit("projectsMissing", {{"paths", paths}});
        });
  }
  return *projectAvailability_;
}

LibraryDatabase& NativeBridge::library() const { return serviceSet_.library(); }

PreviewPlayer& NativeBridge::previewPlayer() {
  if (!previewPlayer_)
    previewPlayer_ =
        std::make_unique<PreviewPlayer>(serviceSet_.audio(), serviceSet_.fxChain(), serviceSet_.streamingAudition());
  return *previewPlayer_;
}

FXChain& NativeBridge::fxChain() const { return serviceSet_.fxChain(); }

SeamFXChain& NativeBridge::seamFxChain() const { return serviceSet_.seamFxChain(); }

KeyListener& NativeBridge::keyListener() const { return serviceSet_.keyListener(); }

MixPreviewPlayer& NativeBridge::mixPreview() const { return serviceSet_.mixPreview(); }

ExportRenderCache& NativeBridge::exportRenderCache() const { return *serviceSet_.sharedExportRenderCache(); }

std::shared_ptr<ExportRenderCache> NativeBridge::sharedExportRenderCache() const {
  return serviceSet_.sharedExportRenderCache();
}

StreamingAudition& NativeBridge::streamingAudition() const { return serviceSet_.streamingAudition(); }

FileSystemWatcher& NativeBridge::fileSystemWatcher() const { return serviceSet_.fileSystemWatcher(); }

AppNotices& NativeBridge::appNotices() const { return serviceSet_.notices(); }

std::function<void(const std::string&)> NativeBridge::noticeSink() const {
  return [&notices = appNotices()](const std::string& text) { notices.enqueue(text); };
}

void NativeBridge::addRecentSession(const std::string& path) {
  AppSettings settings = settingsStore_.settings();
  auto updated = RecentSessions::afterUse(path, settings.recentSessionPaths, settings.templateSessionPath);
  if (!updated) return;
  settings.recentSessionPaths = std::move(*updated);
  settingsStore_.update(settings).ignore("the store logged it and keeps the settings while the app runs");
}

RenameJournal& NativeBridge::renameJournal() { return serviceSet_.renameJournal(); }

ProjectRename::Stores NativeBridge::renameStores() {
  return {projectStore(), *compositionStore_, MixHandlers::store(*this), allowedRoots_, library(), &renameJournal()};
}

void NativeBridge::recoverRenames() {
  // Nothing is opened when no rename waits.
  if (renameJournal().unfinished().empty()) return;
  for (const auto& outcome : ProjectRename::recoverInterrupted(renameStores())) followProjectRename(outcome);
}

std::vector<std::string> NativeBridge::followProjectRename(const ProjectRename::Outcome& outcome) {
  const auto& from = outcome.oldPath;
  const auto& to = outcome.newPath;
  auto follow = [&](const std::string& path) { return PathRebase::rebase(path, from, to).value_or(path); };
  auto followAll = [&](const std::set<std::string>& paths) {
    std::set<std::string> moved;
    for (const auto& path : paths) moved.insert(follow(path));
    return moved;
  };
  auto& upkeep = LibraryUpkeep::state(*this);
  upkeep.offlineProjectPaths = followAll(upkeep.offlineProjectPaths);
  auto& fileActions = FileActionHandlers::state(*this);
  fileActions.ownCopyPaths = followAll(fileActions.ownCopyPaths);
  for (auto& entry : fileActions.recentlyTrashed) entry.second = follow(entry.second);
  SoundstackPaths::movePaths(from, to);

  std::vector<std::string> warnings;
  if (auto settings = settingsStore_.settings().rebasingPaths(from, to)) {
    if (settingsStore_.update(*settings))
      warnings.push_back(
          "Renamed, but the settings couldn't be saved — recent sessions may still point to the old "
          "folder name");
  }
  if (onProjectFolderRenamed_) onProjectFolderRenamed_(from, to);
  if (previewPlayer_) previewPlayer_->relocateSource(from, to);
  for (const auto* folder : {&from, &to}) {
    NormalizeRenderer::forgetPeaks(*folder);
    LoopFadePreparer::forgetCache(*folder);
  }
  if (calls_.forgetSimilarRanking) calls_.forgetSimilarRanking();
  // The watch on the old folder went with its name.
  LibraryUpkeep::refreshFileWatcher(*this);
  return warnings;
}
