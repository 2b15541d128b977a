// The bridge's library side: the page's query record, the rows hidden on missing volumes, the
// file watcher's roots, the metadata sweep and the bookkeeping of start-up scans.
#include "bridge/NativeBridge.h"

#include "library/FileSystemWatcher.h"
#include "library/LibraryScanner.h"
#include "library/VanishedRoots.h"
#include "platform/os/Clock.h"
#include "platform/os/FileIO.h"
#include "platform/os/GlobalQueue.h"
#include "platform/os/MainQueue.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

using json = nlohmann::json;

std::optional<std::string> textKey(const json& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end()) return std::nullopt;
  return PageArguments::textOf(*it);
}

std::optional<double> numberKey(const json& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end()) return std::nullopt;
  return PageArguments::numberOf(*it);
}

bool truthKey(const json& d, const char* key, bool fallback) {
  auto n = numberKey(d, key);
  return n ? *n != 0 : fallback;
}

// Offsets and limits reach the database as 32-bit integers; larger values are clamped.
std::optional<int64_t> integerKey(const json& d, const char* key) {
  auto n = numberKey(d, key);
  if (!n || !std::isfinite(*n)) return std::nullopt;
  return int64_t(std::clamp(std::trunc(*n), double(INT32_MIN), double(INT32_MAX)));
}

}  // namespace

LibraryDatabase& NativeBridge::library() const {
  return services_.library ? *services_.library : LibraryDatabase::shared();
}

LibraryDatabase::Query NativeBridge::libraryQuery(const json& dictionary) {
  LibraryDatabase::Query q;
  if (!dictionary.is_object()) return q;
  const json& d = dictionary;
  q.search = textKey(d, "search").value_or("");
  if (auto folder = textKey(d, "folderName"); folder && !folder->empty()) q.folderName = folder;
  q.favoritesOnly = truthKey(d, "favoritesOnly", false);
  q.duplicatesOnly = truthKey(d, "duplicatesOnly", false);
  if (auto it = d.find("formats"); it != d.end() && it->is_array())
    for (const auto& f : *it)
      if (f.is_string()) q.formats.push_back(f.get<std::string>());
  q.minDuration = numberKey(d, "minDuration");
  q.maxDuration = numberKey(d, "maxDuration");
  if (auto it = d.find("sampleRates"); it != d.end() && it->is_array())
    for (const auto& r : *it)
      if (auto n = PageArguments::numberOf(r)) q.sampleRates.push_back(*n);
  if (auto n = numberKey(d, "minBytes"); n && std::isfinite(*n)) q.minBytes = int64_t(*n);
  if (auto n = numberKey(d, "maxBytes"); n && std::isfinite(*n)) q.maxBytes = int64_t(*n);
  if (auto prefix = textKey(d, "pathPrefix"); prefix && !prefix->empty()) q.pathPrefix = prefix;
  q.sortKey = textKey(d, "sortKey").value_or("name");
  q.ascending = truthKey(d, "ascending", true);
  q.offset = integerKey(d, "offset").value_or(0);
  q.limit = std::clamp<int64_t>(integerKey(d, "limit").value_or(200), 1, 1500);
  return q;
}

LibraryDatabase::Query NativeBridge::scopedLibraryQuery(const json& dictionary) const {
  auto q = libraryQuery(dictionary);
  q.excludedPathPrefixes = offlineExclusionPrefixes();
  return q;
}

std::vector<std::string> NativeBridge::offlineExclusionPrefixes() const {
  if (offlineFolderPaths.empty() && offlineProjectPaths.empty()) return {};
  std::set<std::string> all(offlineFolderPaths.begin(), offlineFolderPaths.end());
  all.insert(offlineProjectPaths.begin(), offlineProjectPaths.end());
  std::vector<std::string> prefixes;
  for (const auto& path : all)
    for (const auto& alias : PathAliases::pathAliases(LibraryScanner::highestMissingAncestor(path)))
      prefixes.push_back(alias + "/");
  return LibraryDatabase::disjointPrefixes(std::move(prefixes));
}

std::vector<std::string> NativeBridge::visible(const std::vector<std::string>& paths,
                                               const std::vector<std::string>& prefixes) {
  if (prefixes.empty()) return paths;
  std::vector<std::string> out;
  for (const auto& path : paths)
    if (std::none_of(prefixes.begin(), prefixes.end(),
                     [&](const std::string& p) { return path.compare(0, p.size(), p) == 0; }))
      out.push_back(path);
  return out;
}

void NativeBridge::refreshFileWatcher() {
  std::vector<std::string> roots;
  for (const auto& folder : library().folders())
    if (FileIO::exists(folder.path)) roots.push_back(folder.path);
  refreshFileWatcher(std::move(roots));
}

void NativeBridge::refreshFileWatcher(std::vector<std::string> existingRoots) {
  FileSystemWatcher::shared().update(std::move(existingRoots), {});
}

// --- metadata sweep --------------------------------------------------------------------------

void NativeBridge::startMetadataSweep() {
  if (startupScansInFlight() > 0) return;
  if (sweepRunning_) {
    sweepAgain_ = true;
    return;
  }
  sweepRunning_ = true;
  sweepAgain_ = false;
  std::weak_ptr<NativeBridge> weak = weak_from_this();
  LibraryDatabase* database = &library();
  auto kick = services_.kickSimilarityIndexer;
  GlobalQueue::async(GlobalQueue::Priority::utility, [weak, database, kick] {
    auto emitLater = [weak](std::string name, json payload) {
      MainQueue::async([weak, name = std::move(name), payload = std::move(payload)] {
        if (auto bridge = weak.lock()) bridge->emit(name, payload);
      });
    };
    auto countPending = [database] {
      return database->countAwaitingMetadata(LibraryScanner::unreachableRootPrefixes(*database));
    };
    double lastProgress = -1e9, lastRecount = Clock::monotonicSeconds();
    int64_t pending = countPending();
    if (pending >= 1) {
      lastProgress = Clock::monotonicSeconds();
      emitLater("metadataProgress", {{"pending", pending}});
    }
    int64_t removedBefore = LibraryScanner::removedUnplayableTotal.load();
    std::set<std::string> deferred;
    for (;;) {
      auto batch = LibraryScanner::nextSweepBatch(*database, 200, deferred);
      if (batch.empty()) break;
      auto report = LibraryScanner::fillMetadataReport(batch, *database);
      deferred.insert(report.deferred.begin(), report.deferred.end());
      pending = pending - int64_t(batch.size()) + int64_t(report.deferred.size());
      double now = Clock::monotonicSeconds();
      if (pending < 1 || now - lastRecount > 5.0) {
        lastRecount = now;
        pending = countPending();
      }
      if (now - lastProgress > 1.0) {
        lastProgress = now;
        emitLater("metadataProgress", {{"pending", std::max<int64_t>(pending, 1)}});
      }
    }
    int64_t removed = LibraryScanner::removedUnplayableTotal.load() - removedBefore;
    if (kick) kick();
    MainQueue::async([weak, removed] {
      auto bridge = weak.lock();
      if (!bridge) return;
      bridge->emit("metadataProgress", {{"pending", 0}});
      if (removed >= 1) bridge->emit("libraryChanged", json::object());
      bridge->sweepRunning_ = false;
      // Rows added while this sweep ran would otherwise wait for the next trigger.
      if (bridge->sweepAgain_) bridge->startMetadataSweep();
    });
  });
}

// --- start-up scans --------------------------------------------------------------------------

int64_t NativeBridge::startupScansInFlight() const {
  std::lock_guard<std::mutex> lock(startupScanLock_);
  return startupScansInFlight_;
}

void NativeBridge::beginStartupScan() {
  {
    std::lock_guard<std::mutex> lock(startupScanLock_);
    ++startupScansInFlight_;
  }
  if (startupScanHeartbeat_) return;
  std::weak_ptr<NativeBridge> weak = weak_from_this();
  startupScanHeartbeat_ = MainQueue::repeating(0.5, [weak] {
    if (auto bridge = weak.lock()) bridge->startupScanHeartbeatTick();
  });
}

void NativeBridge::endStartupScan() {
  bool last;
  {
    std::lock_guard<std::mutex> lock(startupScanLock_);
    startupScansInFlight_ = std::max<int64_t>(startupScansInFlight_ - 1, 0);
    last = startupScansInFlight_ == 0;
    if (last) lastScanEvent_.reset();
  }
  if (last && startupScanHeartbeat_) {
    startupScanHeartbeat_->cancel();
    startupScanHeartbeat_.reset();
  }
}

void NativeBridge::startupScanHeartbeatTick() {
  std::optional<ScanEvent> event;
  int64_t inFlight;
  {
    std::lock_guard<std::mutex> lock(startupScanLock_);
    event = lastScanEvent_;
    inFlight = startupScansInFlight_;
  }
  if (inFlight > 0 && event && Clock::monotonicSeconds() - event->at > 0.45)
    emitScanProgress(event->name, event->written, event->total, false, event->check);
}

void NativeBridge::emitScanProgress(const std::string& name, int64_t written, int64_t total, bool finished,
                                    bool check) {
  emit("scanProgress",
       {{"current", written}, {"total", total}, {"finished", finished}, {"name", name}, {"check", check}});
}
