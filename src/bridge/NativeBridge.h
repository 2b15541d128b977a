#pragma once
// The one native object the page talks to. Every page message arrives at receive(), passes the
// frame check, is dispatched by its exact name and is answered exactly once; every change the
// page must learn about goes back as an event through BridgeEvents. Handlers are added by name
// (each handler area installs its own); a listed name without a handler answers "not available".
// Main thread only, except where a member says otherwise.
#include "bridge/BridgeServiceSet.h"
#include "bridge/BridgeServices.h"
#include "bridge/PageArguments.h"
#include "compose/CompositionStore.h"
#include "library/LibraryDatabase.h"
#include "platform/desktop/PageMessage.h"
#include "platform/desktop/WebView.h"
#include "platform/queues/MainQueue.h"
#include "projects/ProjectAvailabilityTracker.h"
#include "projects/ProjectRename.h"
#include "projects/ProjectStore.h"
#include "sessions/DefaultAutosaveGate.h"
#include "state/AllowedRoots.h"
#include "state/ExportProgress.h"
#include "state/SettingsStore.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

class PreviewPlayer;

class NativeBridge : public std::enable_shared_from_this<NativeBridge> {
 public:
  using Handler = std::function<void(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply)>;

  // A copy of AppSettings.normalizeExports, taken at construction and after every accepted
  // "setSettings"; the export code reads it.
  static inline bool normalizeExportsEnabled = false;

  // serviceSet: the process's services, which outlive the bridge; services: the window's;
  // bundledPage: the path of the application's page (none when it cannot be found: then no
  // frame passes the check); compositionsFile: the compositions store's file (the standard one
  // when empty). Installs every built handler and the bridge's hooks and admits the stored roots.
  static std::shared_ptr<NativeBridge> create(BridgeServiceSet& serviceSet, AllowedRoots& allowedRoots,
                                              SettingsStore& settingsStore, BridgeServices services,
                                              std::optional<std::string> bundledPage,
                                              const std::string& compositionsFile = "");
  ~NativeBridge();
  NativeBridge(const NativeBridge&) = delete;
  NativeBridge& operator=(const NativeBridge&) = delete;

  // The entry of every page message.
  void receive(const PageMessage& message, const PageReply& reply);
  bool isBundledPage(const std::optional<std::string>& url) const;
  const std::optional<std::string>& bundledPage() const { return bundledPage_; }

  // name must be one of the listed message names; a later call replaces the handler.
  void addHandler(const std::string& name, Handler handler);
  bool hasHandler(const std::string& name) const { return handlers_.count(name) > 0; }
  // The name then answers "not available" again.
  void removeHandler(const std::string& name) { handlers_.erase(name); }

  void setWebView(const std::shared_ptr<WebView>& webView) { webView_ = webView; }
  std::shared_ptr<WebView> webView() const { return webView_.lock(); }
  // Sends an event to the page; nothing when the web view is gone. Any thread.
  void emit(const std::string& name, nlohmann::json payload) const;

  AllowedRoots& allowedRoots() { return allowedRoots_; }
  SettingsStore& settingsStore() { return settingsStore_; }
  // The window's callbacks, the services and the calls on them.
  BridgeServices& services() { return services_; }
  BridgeServiceSet& serviceSet() const { return serviceSet_; }
  BridgeCalls& calls() { return calls_; }
  BridgeNotifications::Center& notifications() const { return serviceSet_.notifications(); }

  // Sets the transport fade constants (construction and every accepted "setSettings").
  void applyTransportFadeConstants();

  // Puts a session just loaded or written at the front of the recent list. Main thread.
  void addRecentSession(const std::string& path);

  // The per-sound compositions and the Default Session autosave throttle.
  CompositionStore& compositionStore() { return *compositionStore_; }
  DefaultAutosaveGate& defaultAutosaveGate() { return defaultAutosaveGate_; }

  // The completion of every online import: (online path, local file, error text). Any thread;
  // set on the main thread, before any import starts.
  using OnlineImportFinished =
      std::function<void(const std::string&, const std::optional<std::string>&, const std::optional<std::string>&)>;
  void setOnlineImportFinished(OnlineImportFinished finished) { onlineImportFinished_ = std::move(finished); }
  void onlineImportFinished(const std::string& path, const std::optional<std::string>& file,
                            const std::optional<std::string>& error) const {
    if (onlineImportFinished_) onlineImportFinished_(path, file, error);
  }

  // Notices collected during construction, handed out once by "takeStartupNotices".
  void addPendingStartupNotice(std::string text) { pendingStartupNotices_.push_back(std::move(text)); }
  std::vector<std::string> takePendingStartupNotices() { return std::exchange(pendingStartupNotices_, {}); }
  // Notices of the start-up choice, taken by the application shell.
  std::vector<std::string>& startupNotices() { return startupNotices_; }

  // A folder the user chose in a panel becomes an allowed root unless it is too broad a root or
  // otherwise unusable; the refusal's reason is returned.
  std::optional<std::string> admitChosenFolder(const std::string& folder);

  // --- library and audition ------------------------------------------------------------------
  // The audition player is the bridge's own; the rest are the service set's.
  LibraryDatabase& library() const;
  PreviewPlayer& previewPlayer();
  // The effect chains, the mix preview, the export render cache and the streamed audition.
  FXChain& fxChain() const;
  SeamFXChain& seamFxChain() const;
  MixPreviewPlayer& mixPreview() const;
  ExportRenderCache& exportRenderCache() const;
  // The same, for renders that may outlive the bridge.
  std::shared_ptr<ExportRenderCache> sharedExportRenderCache() const;
  StreamingAudition& streamingAudition() const;
  KeyListener& keyListener() const;
  FileSystemWatcher& fileSystemWatcher() const;
  AppNotices& appNotices() const;
  // Tells the user through appNotices(); what the bridge hands the stores it builds.
  std::function<void(const std::string&)> noticeSink() const;

  // --- projects ------------------------------------------------------------------------------
  // The project list (loaded on first use; its root is the stored projects location unless that
  // could never be a root) and the tracker that tells the page which project folders are missing.
  ProjectStore& projectStore();
  ProjectAvailabilityTracker& projectAvailability();
  RenameJournal& renameJournal();
  // The rename's stores as the bridge holds them.
  ProjectRename::Stores renameStores();
  // Makes the bridge's own paths and caches follow a renamed folder; the warnings for the user.
  std::vector<std::string> followProjectRename(const ProjectRename::Outcome& outcome);
  // Told of every renamed project folder the bridge followed (old path, new path): set by the
  // shell so the open session file follows too; empty: nobody is told.
  using ProjectFolderRenamed = std::function<void(const std::string& from, const std::string& to)>;
  void setOnProjectFolderRenamed(ProjectFolderRenamed renamed) { onProjectFolderRenamed_ = std::move(renamed); }

  // --- the handler areas' own state ----------------------------------------------------------
  // Each area keeps its state in a type of its own and reaches it through its own accessor; the
  // bridge only keeps it alive, made on first use (any thread) and gone with the bridge, newest
  // first.
  template <class State>
  State& areaState() const {
    std::lock_guard lock(areaStatesLock_);
    for (const auto& [type, state] : areaStates_)
      if (type == std::type_index(typeid(State))) return *static_cast<State*>(state.get());
    auto state = std::make_shared<State>();
    areaStates_.emplace_back(std::type_index(typeid(State)), state);
    return *state;
  }

 private:
  NativeBridge(BridgeServiceSet& serviceSet, AllowedRoots& allowedRoots, SettingsStore& settingsStore,
               BridgeServices services, std::optional<std::string> bundledPage);
  // Reads the compositions, the project list and the mix, off the main thread.
  void loadStores(const std::string& compositionsFile);
  void installHooks();
  // Finishes the renames a crash cut short and follows them.
  void recoverRenames();
  // The live effect chain changed: a loaded sound with a stored composition keeps the new chain
  // in it; a sound without one never gets one from here.
  void trackChainChanged(const std::vector<FXSlotSetting>& slots);

  BridgeServiceSet& serviceSet_;
  AllowedRoots& allowedRoots_;
  SettingsStore& settingsStore_;
  BridgeServices services_;
  BridgeCalls calls_;
  std::optional<std::string> bundledPage_;
  std::weak_ptr<WebView> webView_;
  std::map<std::string, Handler> handlers_;
  std::set<std::string> reportedUnavailable_;

  std::unique_ptr<CompositionStore> compositionStore_;
  DefaultAutosaveGate defaultAutosaveGate_;
  OnlineImportFinished onlineImportFinished_;
  std::vector<std::string> pendingStartupNotices_;
  std::vector<std::string> startupNotices_;
  ProjectFolderRenamed onProjectFolderRenamed_;

  std::unique_ptr<PreviewPlayer> previewPlayer_;
  std::unique_ptr<ProjectStore> projectStore_;
  std::shared_ptr<ProjectAvailabilityTracker> projectAvailability_;
  mutable std::mutex areaStatesLock_;
  mutable std::vector<std::pair<std::type_index, std::shared_ptr<void>>> areaStates_;
};
