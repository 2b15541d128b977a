#pragma once
// Keeping the library in step with the disk behind the page's back: rescans of folders whose
// files changed, the background metadata sweep, start-up scan progress, the file watcher's roots
// and the folders and projects on missing volumes. Main thread unless a function says otherwise.
#include <cstdint>
#include <string>
#include <vector>
#include "bridge/library/LibraryUpkeepState.h"

class NativeBridge;

namespace LibraryUpkeep {

// This area's state on the bridge. Any thread.
LibraryUpkeepState& state(const NativeBridge& bridge);

// Gives the bridge's calls the recheck and sweep hooks they lack and points the file
// watcher's library and project callbacks at this bridge.
void installHooks(NativeBridge& bridge);

// Library folders whose files changed on disk: rescanned one run at a time; roots that change
// while a run is going are rescanned once more after it.
void libraryRootsChanged(NativeBridge& bridge, const std::vector<std::string>& changedRoots);
// The project list changed on disk: the page reloads it.
void projectsChanged(NativeBridge& bridge);

// Hands the library folders and projects that exist now to the file watcher.
void refreshFileWatcher(NativeBridge& bridge);
// The same with the library folders already known to exist.
void refreshFileWatcher(NativeBridge& bridge, std::vector<std::string> existingRoots);

// Fills missing metadata in the background, 200 files at a time; a request while one runs
// runs it once more afterwards.
void startMetadataSweep(NativeBridge& bridge);
// Start-up scans hold the sweep back while they run.
void beginStartupScan(NativeBridge& bridge);
void endStartupScan(NativeBridge& bridge);
int64_t startupScansInFlight(NativeBridge& bridge);  // any thread
void emitScanProgress(NativeBridge& bridge, const std::string& name, int64_t written, int64_t total, bool finished,
                      bool check);
// Remembers the last progress of a start-up scan for the heartbeat. Any thread.
void noteStartupScanEvent(NativeBridge& bridge, const std::string& name, int64_t written, int64_t total, bool check);

// Finds the library folders whose volume went missing or came back, rescans what came back
// and tells the page ("offlineChanged").
void recheckOfflineEntries(NativeBridge& bridge);
// Re-checks on volume mounts and unmounts, and every 15 s while something is offline.
void startObservingMounts(NativeBridge& bridge);
// The path prefixes of the rows on missing volumes, disjoint.
std::vector<std::string> offlineExclusionPrefixes(const NativeBridge& bridge);

}  // namespace LibraryUpkeep
