#pragma once
// The library upkeep's own state: folders and projects on missing volumes, the metadata sweep's
// and the change rescan's run flags, and the bookkeeping of start-up scans for the heartbeat.
#include "platform/queues/MainQueue.h"
#include "state/RootPolicy.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct LibraryUpkeepState {
  // Library folders and projects whose volume is missing; their rows are hidden from the page.
  std::set<std::string> offlineFolderPaths;
  std::set<std::string> offlineProjectPaths;
  MainQueue::Handle offlinePollTimer;
  // The offline re-check tests the disk off the main thread, one run at a time; a request while
  // one runs runs it once more afterwards, so a newer answer is never overtaken by an older one.
  bool recheckRunning = false;
  bool recheckAgain = false;
  // Whether a folder is there now, asked off the main thread (tests stand in a slow volume).
  RootPolicy::StatusOf rootStatus = RootPolicy::status;
  // The open session's library folders (name, path) while the library could not be opened: the
  // session keeps them, so saving it does not drop them.
  std::optional<std::vector<std::pair<std::string, std::string>>> foldersWithoutLibrary;
  std::shared_ptr<void> mountObservation;
  // Which folders and projects were there when last asked off the main thread.
  struct FoundOnDisk {
    std::set<std::string> looked, present;
  };
  // What a restore found of its folders and projects, for the "sessionLoaded" that follows it.
  std::optional<FoundOnDisk> restoreFoundOnDisk;

  bool sweepRunning = false;
  bool sweepAgain = false;

  bool rescanRunning = false;
  std::vector<std::string> rescanAgain;  // roots changed during the running rescan

  struct ScanEvent {
    double at = 0;
    std::string name;
    int64_t written = 0, total = 0;
    bool check = false;
  };
  // Start-up scans report from work queues: the count and the last event are guarded by the lock.
  std::mutex startupScanLock;
  int64_t startupScansInFlight = 0;
  std::optional<ScanEvent> lastScanEvent;
  MainQueue::Handle startupScanHeartbeat;
};
