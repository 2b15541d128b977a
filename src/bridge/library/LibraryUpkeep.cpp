/*
 * Keeps the library's rows and the page in step with the disk through rescans, a metadata sweep, a
 * start-up heartbeat and offline re-checks. Rescans, sweeps and re-checks follow one path: the
 * calling side takes a snapshot, a GlobalQueue block does the slow work, and a MainQueue block
 * applies the result and emits the event. Blocks hold the bridge weakly and give up when it is
 * gone. Each of these jobs has a running flag in LibraryUpkeepState, and requests that arrive
 * meanwhile are noted and served by one further run. The start-up scan count and last event are
 * the part of that state read and written under a lock.
 */
#include "bridge/library/LibraryUpkeep.h"

#include "bridge/NativeBridge.h"
#include "bridge/projects/ProjectRows.h"
#include "library/FileSystemWatcher.h"
#include "library/LibraryScanner.h"
#include "library/VanishedRoots.h"
#include "platform/files/FileIO.h"
#include "platform/formats/PathText.h"
#include "platform/queues/Clock.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/MainQueue.h"
#include "sessions/OfflineRecheck.h"

#include <algorithm>

namespace LibraryUpkeep {

namespace {

using json = nlohmann::json;

// Runs one rescan over (name, path) pairs. The flag is set before the work is queued and cleared
// in the closing main-queue block, so in between libraryRootsChanged only collects roots. The hook
// is copied out here because the worker must not touch the bridge.
void startRescan(NativeBridge& bridge, std::vector<std::pair<std::string, std::string>> folders) {
  LibraryUpkeep::state(bridge).rescanRunning = true;
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  auto rescan = bridge.calls().rescanFolder;
  GlobalQueue::async(GlobalQueue::Priority::utility, [weak, rescan, folders = std::move(folders)] {
    if (rescan)
      for (const auto& [name, path] : folders) rescan(path, name);
    MainQueue::async([weak, folders] {
      auto b = weak.lock();
      if (!b) return;
      auto& state = LibraryUpkeep::state(*b);
      state.rescanRunning = false;
      // With no web view there is nobody to tell, so the events and the sweep are skipped, while
      // the flag above and the collected roots below are still dealt with.
      if (b->webView()) {
        for (const auto& [name, path] : folders)
          b->emit("libraryChanged", {{"name", PathText::toJson(name)}, {"path", PathText::toJson(path)}});
        if (b->calls().startMetadataSweep) b->calls().startMetadataSweep();
      }
      // Has to come after rescanRunning is cleared: libraryRootsChanged would otherwise see a run
      // in progress and put the same roots back on the list without starting anything.
      if (!state.rescanAgain.empty()) {
        auto again = std::move(state.rescanAgain);
        state.rescanAgain.clear();
        libraryRootsChanged(*b, again);
      }
    });
  });
}

// Repeats the last scan event when a scan has gone quiet, so the page keeps hearing from it. The
// event's own time is left alone: with an event at 10.0 s, a tick at 10.3 s stays silent, and
// those at 10.8 s and 11.3 s both repeat it until a new event arrives.
void startupScanHeartbeatTick(NativeBridge& bridge) {
  auto& state = LibraryUpkeep::state(bridge);
  std::optional<LibraryUpkeepState::ScanEvent> event;
  int64_t inFlight;
  {
    // Event and count are copied together under the lock, which is released before emitting, so
    // scans reporting from work queues don't wait on the bridge.
    std::lock_guard<std::mutex> lock(state.startupScanLock);
    event = state.lastScanEvent;
    inFlight = state.startupScansInFlight;
  }
  if (inFlight > 0 && event && Clock::monotonicSeconds() - event->at > 0.45)
    emitScanProgress(bridge, event->name, event->written, event->total, false, event->check);
}

bool anythingOffline(const NativeBridge& bridge) {
  const auto& state = LibraryUpkeep::state(bridge);
  return !state.offlineFolderPaths.empty() || !state.offlineProjectPaths.empty();
}

}  // namespace

// Calls that are already set are kept, whereas the two watcher callbacks are overwritten every
// time. All of them capture a weak pointer, so a stored callback neither keeps the bridge alive
// nor reaches it after its end.
void installHooks(NativeBridge& bridge) {
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  auto& calls = bridge.calls();
  if (!calls.recheckOfflineEntries)
    calls.recheckOfflineEntries = [weak] {
      if (auto b = weak.lock()) recheckOfflineEntries(*b);
    };
  if (!calls.startMetadataSweep)
    calls.startMetadataSweep = [weak] {
      if (auto b = weak.lock()) startMetadataSweep(*b);
    };
  auto& watcher = bridge.fileSystemWatcher();
  watcher.onLibraryRootsChanged = [weak](const std::vector<std::string>& roots) {
    if (auto b = weak.lock()) libraryRootsChanged(*b, roots);
  };
  watcher.onProjectsChanged = [weak] {
    if (auto b = weak.lock()) projectsChanged(*b);
  };
}

void projectsChanged(NativeBridge& bridge) { bridge.emit("projectsChanged", json::object()); }

// Narrows the reported roots to current library folders, matched by exact path. Walking the folder
// list rather than the reported roots means duplicates cost nothing: with folders A and B and
// roots A, A, C, only A is rescanned, once.
void libraryRootsChanged(NativeBridge& bridge, const std::vector<std::string>& changedRoots) {
  auto& state = LibraryUpkeep::state(bridge);
  if (state.rescanRunning) {
    state.rescanAgain.insert(state.rescanAgain.end(), changedRoots.begin(), changedRoots.end());
    return;
  }
  const auto& calls = bridge.calls();
  std::vector<std::pair<std::string, std::string>> changed, existing;
  auto folders = calls.libraryFolders ? calls.libraryFolders() : std::vector<std::pair<std::string, std::string>>{};
  for (const auto& folder : folders) {
    if (std::find(changedRoots.begin(), changedRoots.end(), folder.second) == changedRoots.end()) continue;
    changed.push_back(folder);
    if (FileIO::isDirectory(folder.second)) existing.push_back(folder);
  }
  // A changed folder that is no longer a directory points to a missing volume. With three changed
  // and two existing, the re-check looks into the third while the two are rescanned below.
  if (changed.size() != existing.size() && calls.recheckOfflineEntries) calls.recheckOfflineEntries();
  if (existing.empty()) return;
  startRescan(bridge, std::move(existing));
}

// Tests each library folder on the calling thread; a caller that already has the answers can use
// the overload below and spare those looks at the disk. Projects are tested in either case.
void refreshFileWatcher(NativeBridge& bridge) {
  std::vector<std::string> roots;
  for (const auto& folder : bridge.library().folders())
    if (FileIO::exists(folder.path)) roots.push_back(folder.path);
  refreshFileWatcher(bridge, std::move(roots));
}

void refreshFileWatcher(NativeBridge& bridge, std::vector<std::string> existingRoots) {
  std::vector<std::string> projects;
  for (const auto& project : bridge.projectStore().projects())
    if (FileIO::exists(project.path)) projects.push_back(project.path);
  bridge.fileSystemWatcher().update(std::move(existingRoots), std::move(projects));
}

// --- metadata sweep --------------------------------------------------------------------------

void startMetadataSweep(NativeBridge& bridge) {
  // A request during start-up scans is dropped, not remembered: sweepAgain stays untouched and
  // endStartupScan starts no sweep, so someone has to ask again once the scans are over.
  if (startupScansInFlight(bridge) > 0) return;
  auto& state = LibraryUpkeep::state(bridge);
  if (state.sweepRunning) {
    state.sweepAgain = true;
    return;
  }
  state.sweepRunning = true;
  // Cleared at the start, so that at the end it tells only of requests made during this very run.
  state.sweepAgain = false;
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  LibraryDatabase* database = &bridge.library();
  auto kick = bridge.calls().kickSimilarityIndexer;
  GlobalQueue::async(GlobalQueue::Priority::utility, [weak, database, kick] {
    // The worker reports by way of the main queue, where the bridge is locked anew for each event;
    // an event for a bridge that is gone simply disappears.
    auto emitLater = [weak](std::string name, json payload) {
      MainQueue::async([weak, name = std::move(name), payload = std::move(payload)] {
        if (auto b = weak.lock()) b->emit(name, payload);
      });
    };
    auto countPending = [database] {
      return database->countAwaitingMetadata(LibraryScanner::unreachableRootPrefixes(*database));
    };
    // The far-off lastProgress makes the first report in the loop due at once if none was sent
    // beforehand. The recount clock starts now because countPending runs right below.
    double lastProgress = -1e9, lastRecount = Clock::monotonicSeconds();
    int64_t pending = countPending();
    if (pending >= 1) {
      lastProgress = Clock::monotonicSeconds();
      emitLater("metadataProgress", {{"pending", pending}});
    }
    int64_t removed = 0;
    // Deferred rows gather here over the whole sweep and go into each request for a batch, so the
    // request knows which rows were already put off. The loop ends on the first empty batch.
    std::set<std::string> deferred;
    for (;;) {
      auto batch = LibraryScanner::nextSweepBatch(*database, 200, deferred);
      if (batch.empty()) break;
      auto report = LibraryScanner::fillMetadataReport(batch, *database);
      deferred.insert(report.deferred.begin(), report.deferred.end());
      removed += report.removedUnplayable;
      // An estimate that avoids a count per batch: of 1000 pending, a batch of 200 with 3 deferred
      // leaves 1000 - 200 + 3 = 803. The database is counted again when the estimate drops below 1
      // or more than 5 seconds have passed, which corrects for rows added or removed meanwhile.
      pending = pending - int64_t(batch.size()) + int64_t(report.deferred.size());
      double now = Clock::monotonicSeconds();
      if (pending < 1 || now - lastRecount > 5.0) {
        lastRecount = now;
        pending = countPending();
      }
      if (now - lastProgress > 1.0) {
        lastProgress = now;
        // Held at 1 or more because 0 is what the closing block sends as the end of the sweep; a
        // running sweep must not report it early.
        emitLater("metadataProgress", {{"pending", std::max<int64_t>(pending, 1)}});
      }
    }
    if (kick) kick();
    MainQueue::async([weak, removed] {
      auto b = weak.lock();
      if (!b) return;
      // Sent even when there was nothing to fill, so each sweep that still finds its bridge ends
      // with a 0. The list is reloaded only if unplayable rows were removed.
      b->emit("metadataProgress", {{"pending", 0}});
      if (removed >= 1) b->emit("libraryChanged", json::object());
      auto& done = LibraryUpkeep::state(*b);
      done.sweepRunning = false;
      // Rows added while this sweep ran would otherwise wait for the next trigger.
      if (done.sweepAgain) startMetadataSweep(*b);
    });
  });
}

// --- start-up scans --------------------------------------------------------------------------

int64_t startupScansInFlight(NativeBridge& bridge) {
  auto& state = LibraryUpkeep::state(bridge);
  std::lock_guard<std::mutex> lock(state.startupScanLock);
  return state.startupScansInFlight;
}

// Counts the scan in and starts the heartbeat if none is running; overlapping scans share one
// timer. Each call needs its endStartupScan, or the count stays above zero and holds back the
// metadata sweep.
void beginStartupScan(NativeBridge& bridge) {
  auto& state = LibraryUpkeep::state(bridge);
  {
    std::lock_guard<std::mutex> lock(state.startupScanLock);
    ++state.startupScansInFlight;
  }
  if (state.startupScanHeartbeat) return;
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  state.startupScanHeartbeat = MainQueue::repeating(0.5, [weak] {
    if (auto b = weak.lock()) startupScanHeartbeatTick(*b);
  });
}

// Counts a scan out; only the one that brings the count to zero stops the heartbeat. With two
// scans running, the first end leaves 1 and the timer keeps going.
void endStartupScan(NativeBridge& bridge) {
  auto& state = LibraryUpkeep::state(bridge);
  bool last;
  {
    std::lock_guard<std::mutex> lock(state.startupScanLock);
    // Held at zero so that an end without a begin cannot drive the count negative and make a later
    // scan look like none.
    state.startupScansInFlight = std::max<int64_t>(state.startupScansInFlight - 1, 0);
    last = state.startupScansInFlight == 0;
    // Forgotten together with the last scan, or the next scan's heartbeat would repeat progress
    // from the previous one.
    if (last) state.lastScanEvent.reset();
  }
  if (last && state.startupScanHeartbeat) {
    state.startupScanHeartbeat->cancel();
    state.startupScanHeartbeat.reset();
  }
}

void emitScanProgress(NativeBridge& bridge, const std::string& name, int64_t written, int64_t total, bool finished,
                      bool check) {
  bridge.emit("scanProgress", {{"current", written},
                               {"total", total},
                               {"finished", finished},
                               {"name", PathText::toJson(name)},
                               {"check", check}});
}

void noteStartupScanEvent(NativeBridge& bridge, const std::string& name, int64_t written, int64_t total, bool check) {
  auto& state = LibraryUpkeep::state(bridge);
  std::lock_guard<std::mutex> lock(state.startupScanLock);
  // A report that arrives after the last scan has ended is ignored, as it would otherwise refill
  // the event that endStartupScan just cleared.
  if (state.startupScansInFlight >= 1)
    state.lastScanEvent = LibraryUpkeepState::ScanEvent{Clock::monotonicSeconds(), name, written, total, check};
}

// --- offline volumes -----------------------------------------------------------------------

namespace {

// What one re-check found on disk, against the offline sets as they were when it began.
struct OfflineFindings {
  std::set<std::string> foldersGone, foldersBack, projectsGone, projectsBack;
  // Which of the listed folders and projects exist, for the file watcher (only when any changed).
  std::set<std::string> listed, existing;
};

// Runs on the work queue using only the copies it is given. "Gone" is sought among the listed
// paths and "back" among the paths already offline, so an entry whose status did not change
// appears in neither.
OfflineFindings findOffline(const std::vector<std::string>& folderPaths, const std::vector<std::string>& projectPaths,
                            const std::set<std::string>& offlineFolders, const std::set<std::string>& offlineProjects,
                            const RootPolicy::StatusOf& status) {
  auto asSet = [](const std::vector<std::string>& paths) { return std::set<std::string>(paths.begin(), paths.end()); };
  OfflineFindings found;
  found.foldersGone = asSet(OfflineRecheck::newlyOffline(folderPaths, offlineFolders, status));
  found.foldersBack = asSet(OfflineRecheck::nowAvailable(offlineFolders, status));
  found.projectsGone = asSet(OfflineRecheck::newlyOffline(projectPaths, offlineProjects, status));
  found.projectsBack = asSet(OfflineRecheck::nowAvailable(offlineProjects, status));
  // Most of the disk looks are spared here when nothing changed. The empty listed set does no
  // harm, because applyOfflineFindings returns before using it when there are no findings.
  if (found.foldersGone.empty() && found.foldersBack.empty() && found.projectsGone.empty() &&
      found.projectsBack.empty())
    return found;
  for (const auto* paths : {&folderPaths, &projectPaths})
    for (const auto& path : *paths) {
      found.listed.insert(path);
      if (FileIO::exists(path)) found.existing.insert(path);
    }
  return found;
}

// The running flag has to fall before the new call, which would otherwise just set recheckAgain
// and return. Several requests during one run lead to a single further run.
void recheckAgainIfAsked(NativeBridge& bridge) {
  auto& state = LibraryUpkeep::state(bridge);
  state.recheckRunning = false;
  if (!state.recheckAgain) return;
  state.recheckAgain = false;
  recheckOfflineEntries(bridge);
}

// On the main thread: the findings against the lists and offline sets as they are now (a folder
// removed, or a set changed by a session, while the disk was tested).
void applyOfflineFindings(NativeBridge& bridge, const OfflineFindings& found) {
  auto& state = LibraryUpkeep::state(bridge);
  auto folders = bridge.library().folders();
  const auto projects = bridge.projectStore().projects();
  std::set<std::string> listed;
  for (const auto& f : folders) listed.insert(f.path);
  // Paths no longer in the library or project list leave the offline sets first, even when the
  // findings are empty; they would otherwise keep the poll going and keep adding exclusion
  // prefixes.
  std::erase_if(state.offlineFolderPaths, [&](const std::string& path) { return !listed.count(path); });
  std::erase_if(state.offlineProjectPaths,
                [&](const std::string& path) { return !bridge.projectStore().isKnownProject(path); });

  // Each finding counts only if it still changes something: a folder found gone must be listed and
  // not yet marked offline, one found back must be listed and still marked. If another path marked
  // the folder offline during the test, it is not announced a second time.
  std::vector<LibraryDatabase::Folder> wentOffline, cameBack;
  for (const auto& f : folders)
    if (found.foldersGone.count(f.path) && !state.offlineFolderPaths.count(f.path)) wentOffline.push_back(f);
  for (const auto& path : found.foldersBack) {
    if (!state.offlineFolderPaths.count(path)) continue;
    for (const auto& f : folders)
      if (f.path == path) {
        cameBack.push_back(f);
        break;
      }
  }
  std::vector<ProjectFolder> projectsGone, projectsBack;
  for (const auto& p : projects) {
    if (found.projectsGone.count(p.path) && !state.offlineProjectPaths.count(p.path)) projectsGone.push_back(p);
    if (found.projectsBack.count(p.path) && state.offlineProjectPaths.count(p.path)) projectsBack.push_back(p);
  }
  if (wentOffline.empty() && cameBack.empty() && projectsGone.empty() && projectsBack.empty()) return;
  for (const auto& f : wentOffline) state.offlineFolderPaths.insert(f.path);
  for (const auto& p : projectsGone) state.offlineProjectPaths.insert(p.path);
  // What came back is unmarked, so its rows are no longer excluded, and its path is added to the
  // allowed roots again. Paths that went offline are not taken out of the allowed roots here.
  for (const auto& f : cameBack) {
    state.offlineFolderPaths.erase(f.path);
    bridge.allowedRoots().add(f.path);
  }
  for (const auto& p : projectsBack) {
    state.offlineProjectPaths.erase(p.path);
    bridge.allowedRoots().add(p.path);
  }
  // What was tested is taken as found; only a folder or project listed since is looked at here.
  auto existsNow = [&](const std::string& path) {
    return found.listed.count(path) ? found.existing.count(path) > 0 : FileIO::exists(path);
  };
  std::vector<std::string> libraryRoots, projectRoots;
  for (const auto& f : folders)
    if (existsNow(f.path)) libraryRoots.push_back(f.path);
  for (const auto& p : projects)
    if (existsNow(p.path)) projectRoots.push_back(p.path);
  // The watcher gets the full lists of what exists, not just the differences, since both
  // went-offline and came-back entries alter the set to watch.
  bridge.fileSystemWatcher().update(std::move(libraryRoots), std::move(projectRoots));
  auto names = [](const auto& list) {
    json out = json::array();
    for (const auto& entry : list) out.push_back(PathText::toJson(entry.name));
    return out;
  };
  json payload = {{"folders", names(cameBack)},
                  {"projects", names(projectsBack)},
                  {"wentOfflineFolders", names(wentOffline)},
                  {"wentOfflineProjects", names(projectsGone)}};
  // With losses only there is nothing to scan, so the page hears at once. Otherwise the event
  // waits until the returned folders are scanned and the project rows rebuilt, so that a page
  // reloading on it finds them up to date.
  if (cameBack.empty() && projectsBack.empty()) {
    bridge.emit("offlineChanged", payload);
    return;
  }
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  LibraryDatabase* database = &bridge.library();
  GlobalQueue::async(GlobalQueue::Priority::userInitiated, [weak, database, cameBack, projectsBack, payload] {
    for (const auto& f : cameBack) LibraryScanner::scanFilesystem(f.path, f.name, *database, 2000);
    for (const auto& p : projectsBack) ProjectRows::rebuild(*database, p.path);
    MainQueue::async([weak, payload] {
      auto b = weak.lock();
      if (!b) return;
      startMetadataSweep(*b);
      b->emit("offlineChanged", payload);
    });
  });
}

}  // namespace

// Thousands of folders on a missing volume take a look each at the disk: never on the main thread.
void recheckOfflineEntries(NativeBridge& bridge) {
  // Takes the lists and offline sets on the main thread and tests them elsewhere. Only one run
  // goes at a time, so results are applied in the order the runs began.
  auto& state = LibraryUpkeep::state(bridge);
  if (state.recheckRunning) {
    state.recheckAgain = true;
    return;
  }
  state.recheckRunning = true;
  std::vector<std::string> folderPaths, projectPaths;
  for (const auto& f : bridge.library().folders()) folderPaths.push_back(f.path);
  for (const auto& p : bridge.projectStore().projects()) projectPaths.push_back(p.path);
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  GlobalQueue::async(GlobalQueue::Priority::utility,
                     [weak, folderPaths = std::move(folderPaths), projectPaths = std::move(projectPaths),
                      offlineFolders = state.offlineFolderPaths, offlineProjects = state.offlineProjectPaths,
                      status = state.rootStatus ? state.rootStatus : RootPolicy::status] {
                       auto found = findOffline(folderPaths, projectPaths, offlineFolders, offlineProjects, status);
                       MainQueue::async([weak, found = std::move(found)] {
                         auto b = weak.lock();
                         if (!b) return;
                         // Findings are applied before a further run may start, so that run's
                         // snapshot already holds the updated offline sets.
                         applyOfflineFindings(*b, found);
                         recheckAgainIfAsked(*b);
                       });
                     });
}

// The poll timer doubles as the mark that observing has begun, so a second call does nothing.
// Polling works without the observeVolumes hook; only the immediate reaction to volumes needs it.
void startObservingMounts(NativeBridge& bridge) {
  auto& state = LibraryUpkeep::state(bridge);
  if (state.offlinePollTimer) return;
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  auto recheck = [weak] {
    if (auto b = weak.lock()) recheckOfflineEntries(*b);
  };
  state.offlinePollTimer = MainQueue::repeating(15.0, [weak] {
    auto b = weak.lock();
    if (b && anythingOffline(*b)) recheckOfflineEntries(*b);
  });
  if (!bridge.calls().observeVolumes) return;
  // A volume that comes or goes may hold project folders: the page learns which are missing.
  auto checkProjects = [weak] {
    if (auto b = weak.lock()) b->projectAvailability().check(true, Clock::monotonicSeconds());
  };
  // The first callback goes on only if something is offline, and re-checks after 1.5 and 6
  // seconds, giving a volume time to become readable. The second re-checks at once even with
  // nothing offline, since that is how a first loss is noticed, and again after 1.5 seconds.
  state.mountObservation = bridge.calls().observeVolumes(
      [weak, recheck, checkProjects] {
        checkProjects();
        auto b = weak.lock();
        if (!b || !anythingOffline(*b)) return;
        MainQueue::asyncAfter(1.5, recheck);
        MainQueue::asyncAfter(6.0, recheck);
      },
      [recheck, checkProjects] {
        checkProjects();
        recheck();
        MainQueue::asyncAfter(1.5, recheck);
      });
}

// Turns each offline path into its highest missing ancestor and that path's aliases. The closing
// slash keeps a prefix to whole folder names: "/Volumes/A/" does not cover "/Volumes/AB/kick.wav".
// The set drops paths listed both as folder and as project.
std::vector<std::string> offlineExclusionPrefixes(const NativeBridge& bridge) {
  if (!anythingOffline(bridge)) return {};
  const auto& state = LibraryUpkeep::state(bridge);
  std::set<std::string> all(state.offlineFolderPaths.begin(), state.offlineFolderPaths.end());
  all.insert(state.offlineProjectPaths.begin(), state.offlineProjectPaths.end());
  std::vector<std::string> prefixes;
  for (const auto& path : all)
    for (const auto& alias : PathAliases::pathAliases(LibraryScanner::highestMissingAncestor(path)))
      prefixes.push_back(alias + "/");
  return LibraryDatabase::disjointPrefixes(std::move(prefixes));
}

LibraryUpkeepState& state(const NativeBridge& bridge) { return bridge.areaState<LibraryUpkeepState>(); }

}  // namespace LibraryUpkeep
