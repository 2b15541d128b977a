#pragma once
// The one native object the page talks to. Every page message arrives at receive(), passes the
// frame check, is dispatched by its exact name and is answered exactly once; every change the
// page must learn about goes back as an event through BridgeEvents. Handlers are added by name
// (each handler area installs its own); a listed name without a handler answers "not available".
// Main thread only, except where a member says otherwise.
#include "bridge/BridgeAudioServices.h"
#include "bridge/BridgeServices.h"
#include "bridge/FileActionState.h"
#include "bridge/LibraryUpkeepState.h"
#include "bridge/MixState.h"
#include "bridge/PageArguments.h"
#include "bridge/PrerenderState.h"
#include "bridge/PreviewTransportState.h"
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
#include <optional>
#include <set>
#include <string>
#include <vector>

class PreviewPlayer;

class NativeBridge : public std::enable_shared_from_this<NativeBridge> {
 public:
  using Handler = std::function<void(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply)>;

  // A copy of AppSettings.normalizeExports, taken at construction and after every accepted
  // "setSettings"; the export code reads it.
  static inline bool normalizeExportsEnabled = false;

  // bundledPage: the path of the application's page (none when it cannot be found: then no
  // frame passes the check); compositionsFile: the compositions store's file (the standard one
  // when empty). Installs every built handler and the bridge's hooks and admits the stored roots.
  static std::shared_ptr<NativeBridge> create(AllowedRoots& allowedRoots, SettingsStore& settingsStore,
                                              BridgeServices services, std::optional<std::string> bundledPage,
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
  void emit(const std::string& name, const nlohmann::json& payload) const;

  AllowedRoots& allowedRoots() { return allowedRoots_; }
  SettingsStore& settingsStore() { return settingsStore_; }
  BridgeServices& services() { return services_; }
  BridgeNotifications::Center& notifications() {
    return services_.notifications ? *services_.notifications : ownNotifications_;
  }

  // Sets the transport fade constants (construction and every accepted "setSettings").
  void applyTransportFadeConstants();

  // Puts a session just loaded or written at the front of the recent list. Main thread.
  void addRecentSession(const std::string& path);

  // The per-sound compositions and the Default Session autosave throttle.
  std::unique_ptr<CompositionStore> compositionStore;
  DefaultAutosaveGate defaultAutosaveGate;

  // The completion of every online import: (online path, local file, error text). Any thread.
  std::function<void(const std::string&, const std::optional<std::string>&, const std::optional<std::string>&)>
      onlineImportFinished;

  // Notices collected during construction, handed out once by "takeStartupNotices".
  std::vector<std::string> pendingStartupNotices;
  // Notices of the start-up choice, taken by the application shell.
  std::vector<std::string> startupNotices;

  // A folder the user chose in a panel becomes an allowed root unless it is too broad a root or
  // otherwise unusable; the refusal's reason is returned.
  std::optional<std::string> admitChosenFolder(const std::string& folder);

  // --- library and audition ------------------------------------------------------------------
  LibraryDatabase& library() const;
  PreviewPlayer& previewPlayer();
  // The effect chains, the mix preview, the export render cache and the streamed audition: the
  // services' where given, else the bridge's own.
  FXChain& fxChain() const;
  SeamFXChain& seamFxChain() const;
  MixPreviewPlayer& mixPreview() const;
  ExportRenderCache& exportRenderCache() const;
  // The same, for renders that may outlive the bridge.
  std::shared_ptr<ExportRenderCache> sharedExportRenderCache() const;
  StreamingAudition& streamingAudition() const;
  // The key listener, the folder watcher and the notices queue the services give; without one
  // the bridge has its own (tests).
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
  // shell so the open session file follows too.
  std::function<void(const std::string& from, const std::string& to)> onProjectFolderRenamed;

  // --- the handler areas' own state ----------------------------------------------------------
  LibraryUpkeepState& libraryUpkeep() { return libraryUpkeep_; }
  const LibraryUpkeepState& libraryUpkeep() const { return libraryUpkeep_; }
  PreviewTransportState& previewTransport() { return previewTransport_; }
  PrerenderState& prerender() { return prerender_; }
  FileActionState& fileActions() { return fileActions_; }
  MixState& mix() { return mix_; }

 private:
  NativeBridge(AllowedRoots& allowedRoots, SettingsStore& settingsStore, BridgeServices services,
               std::optional<std::string> bundledPage, const std::string& compositionsFile);
  void installHooks();
  // Finishes the renames a crash cut short and follows them.
  void recoverRenames();
  // The live effect chain changed: a loaded sound with a stored composition keeps the new chain
  // in it; a sound without one never gets one from here.
  void trackChainChanged(const std::vector<FXSlotSetting>& slots);

  AllowedRoots& allowedRoots_;
  SettingsStore& settingsStore_;
  BridgeServices services_;
  BridgeAudioServices audio_{services_};
  BridgeNotifications::Center ownNotifications_;
  std::optional<std::string> bundledPage_;
  std::weak_ptr<WebView> webView_;
  std::map<std::string, Handler> handlers_;
  std::set<std::string> reportedUnavailable_;

  // What the services did not give (tests): the bridge's own; the notices and the library are
  // made with the bridge, the rest when first used.
  std::unique_ptr<AppNotices> ownNotices_;
  std::unique_ptr<LibraryDatabase> ownLibrary_;
  mutable std::shared_ptr<KeyListener> ownKeyListener_;
  mutable std::unique_ptr<FileSystemWatcher> ownFileSystemWatcher_;
  std::unique_ptr<RenameJournal> ownRenameJournal_;

  std::unique_ptr<PreviewPlayer> previewPlayer_;
  std::unique_ptr<ProjectStore> projectStore_;
  std::shared_ptr<ProjectAvailabilityTracker> projectAvailability_;
  LibraryUpkeepState libraryUpkeep_;
  PreviewTransportState previewTransport_;
  PrerenderState prerender_;
  FileActionState fileActions_;
  MixState mix_;
};
