#pragma once
// The one native object the page talks to. Every page message arrives at receive(), passes the
// frame check, is dispatched by its exact name and is answered exactly once; every change the
// page must learn about goes back as an event through BridgeEvents. Handlers are added by name
// (each handler area installs its own); a listed name without a handler answers "not available".
// Main thread only, except where a member says otherwise.
#include "bridge/BridgeServices.h"
#include "audio/WaveformPeaks.h"
#include "bridge/PageArguments.h"
#include "library/LibraryDatabase.h"
#include "platform/os/MainQueue.h"
#include "compose/CompositionStore.h"
#include "compose/DefaultAutosaveGate.h"
#include "compose/MixStore.h"
#include "platform/os/PageMessage.h"
#include "platform/os/WebView.h"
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
  // when empty). Installs every built handler and the bridge's hooks.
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

  void setWebView(const std::shared_ptr<WebView>& webView) { webView_ = webView; }
  std::shared_ptr<WebView> webView() const { return webView_.lock(); }
  // Sends an event to the page; nothing when the web view is gone. Any thread.
  void emit(const std::string& name, const nlohmann::json& payload) const;

  AllowedRoots& allowedRoots() { return allowedRoots_; }
  SettingsStore& settingsStore() { return settingsStore_; }
  BridgeServices& services() { return services_; }

  // Sets the transport fade constants (construction and every accepted "setSettings").
  void applyTransportFadeConstants();

  // The per-sound compositions and the Default Session autosave throttle.
  std::unique_ptr<CompositionStore> compositionStore;
  DefaultAutosaveGate defaultAutosaveGate;
  std::unique_ptr<MixStore> mixStore;  // made on first use by the mix handlers
  // The menu-bar card's render of the mix: empty for an empty mix, else a function that renders
  // the clips, effect slots and tail choice taken now (later edits of the mix do not reach it)
  // and answers the path of "Soundstack — mix.wav" in a folder of its own. The function throws
  // on failure and may run on any thread; it is long, so not on the main thread.
  std::function<std::string()> stackExportJob();

  // The completion of every online import: (online path, local file, error text). Any thread.
  std::function<void(const std::string&, const std::optional<std::string>&, const std::optional<std::string>&)> onlineImportFinished;

  // Notices collected during construction, handed out once by "takeStartupNotices".
  std::vector<std::string> pendingStartupNotices;
  // Notices of the start-up choice, taken by the application shell.
  std::vector<std::string> startupNotices;

  // Library folders whose files changed on disk: rescanned one run at a time; roots that change
  // while a run is going are rescanned once more after it.
  void libraryRootsChanged(const std::vector<std::string>& changedRoots);
  void projectsChanged();
  // The live effect chain changed: a loaded sound with a stored composition keeps the new chain
  // in it; a sound without one never gets one from here.
  void trackChainChanged(const std::vector<FXSlotSetting>& slots);

  // A folder the user chose in a panel becomes an allowed root unless it is too broad a root or
  // otherwise unusable; the refusal's reason is returned.
  std::optional<std::string> admitChosenFolder(const std::string& folder);

  // --- folder import -------------------------------------------------------------------------
  struct ImportResult {
    int64_t copied = 0;
    int64_t skipped = 0;  // not audio, plus failed copies
    int64_t failed = 0;
    std::vector<std::string> created;       // destinations of the copied files, in order
    std::optional<std::string> firstError;  // "Couldn't copy <name>: <reason>" of the first failure
    bool operator==(const ImportResult&) const = default;
  };
  // (1-based number, count of audio files, file name)
  using FileStarted = std::function<void(int64_t index, int64_t count, const std::string& name)>;
  // The current file's copied fraction, 0...1, or -1 when its size is unknown.
  using ImportProgress = std::function<void(double fraction)>;

  // Copies the files with a supported audio extension into folder, one after another, through
  // the crash-safe copy; a failure never stops the others. Synchronous, any thread.
  static ImportResult importFilesDetailed(const std::vector<std::string>& paths, const std::string& folder,
                                          const FileStarted& fileStarted = {}, const ImportProgress& progress = {});
  // The same on the copy work queue; the folder counts as busy until completion has run on the
  // main queue.
  static void importFilesAsync(std::vector<std::string> paths, std::string folder, FileStarted fileStarted,
                               ImportProgress progress, std::function<void(const ImportResult&)> completion);

  // --- library and audition ------------------------------------------------------------------
  LibraryDatabase& library() const;
  PreviewPlayer& previewPlayer();
  // The bridge's own effect chains and key listener where the services give them, else the shared ones.
  FXChain& fxChain() const;
  SeamFXChain& seamFxChain() const;
  KeyListener& keyListener() const;

  // Library folders and projects whose volume is missing; their rows are hidden from the page.
  std::set<std::string> offlineFolderPaths;
  std::set<std::string> offlineProjectPaths;

  // The page's query dictionary as a database query; wrong or missing keys take the defaults.
  static LibraryDatabase::Query libraryQuery(const nlohmann::json& dictionary);
  // libraryQuery with the rows on missing volumes excluded.
  LibraryDatabase::Query scopedLibraryQuery(const nlohmann::json& dictionary) const;
  std::vector<std::string> offlineExclusionPrefixes() const;
  static std::vector<std::string> visible(const std::vector<std::string>& paths,
                                          const std::vector<std::string>& prefixes);

  // Hands the library folders and projects that exist now to the file watcher.
  void refreshFileWatcher();
  // The same with the library folders already known to exist.
  void refreshFileWatcher(std::vector<std::string> existingRoots);
  // Fills missing metadata in the background, 200 files at a time; a request while one runs
  // runs it once more afterwards.
  void startMetadataSweep();
  // Start-up scans hold the sweep back while they run.
  void beginStartupScan();
  void endStartupScan();
  int64_t startupScansInFlight() const;
  void emitScanProgress(const std::string& name, int64_t written, int64_t total, bool finished, bool check);
  // Remembers the last progress of a start-up scan for the heartbeat. Any thread.
  void noteStartupScanEvent(const std::string& name, int64_t written, int64_t total, bool check);

  // Finds the library folders whose volume went missing or came back, rescans what came back
  // and tells the page ("offlineChanged").
  void recheckOfflineEntries();
  // Re-checks on volume mounts and unmounts, and every 15 s while something is offline.
  void startObservingMounts();

  // The 1/30 s position timer and one tick of it: the audition's position, then the mix
  // preview's. The mix preview's natural end sends its position once more.
  void startPositionTimer();
  void positionTick();
  void emitPreviewPosition();
  void emitMixPosition();
  std::function<void(const WaveformPeaks::Data&)> peaksEmitter(const std::string& path);

  // Trash paths of files "moveToTrash" moved, with the paths they had; files the application
  // copied itself (their immutable flag is cleared before they are trashed).
  std::map<std::string, std::string> recentlyTrashed;
  std::set<std::string> ownCopyPaths;

  // The prerender of the page's current export plan: the running render's cancel flag, the
  // newest request's number (older renders' news is dropped), the file of the last prerender
  // that finished for the newest request, and the kind of the last readiness report.
  std::shared_ptr<ExportProgress::CancelFlag> prerenderCancel;
  int64_t prerenderGeneration = 0;
  std::optional<std::string> lastPrerenderURL;
  std::string statusItemPrerenderKind = "plan";

  int64_t reverseRequestSeq = 0;
  MainQueue::Handle seekCoalesceWork;
  double lastSeekExecutedAt = 0;

 private:
  NativeBridge(AllowedRoots& allowedRoots, SettingsStore& settingsStore, BridgeServices services,
               std::optional<std::string> bundledPage, const std::string& compositionsFile);
  void installHooks();
  void startRescan(std::vector<std::pair<std::string, std::string>> folders);

  AllowedRoots& allowedRoots_;
  SettingsStore& settingsStore_;
  BridgeServices services_;
  std::optional<std::string> bundledPage_;
  std::weak_ptr<WebView> webView_;
  std::map<std::string, Handler> handlers_;
  std::set<std::string> reportedUnavailable_;

  std::unique_ptr<PreviewPlayer> previewPlayer_;
  MainQueue::Handle positionTimer_;
  MainQueue::Handle offlinePollTimer_;
  std::shared_ptr<void> mountObservation_;
  bool sweepRunning_ = false;
  bool sweepAgain_ = false;
  mutable std::mutex startupScanLock_;
  int64_t startupScansInFlight_ = 0;
  struct ScanEvent {
    double at = 0;
    std::string name;
    int64_t written = 0, total = 0;
    bool check = false;
  };
  std::optional<ScanEvent> lastScanEvent_;
  MainQueue::Handle startupScanHeartbeat_;
  void startupScanHeartbeatTick();

  bool rescanRunning_ = false;
  std::vector<std::string> rescanAgain_;  // roots changed during the running rescan
};
