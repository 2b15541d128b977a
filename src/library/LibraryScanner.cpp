#include "library/LibraryScanner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <future>
#include <unordered_map>
#include <unordered_set>

#include "library/ScanBatchWriter.h"
#include "platform/files/DirectoryWalker.h"
#include "platform/files/FileIO.h"
#include "platform/files/FileStatus.h"
#include "platform/files/Paths.h"
#include "platform/queues/Log.h"
#include "state/AllowedRoots.h"

namespace LibraryScanner {

namespace {

std::string uppercased(std::string text) {
  for (char& c : text) c = char(std::toupper(uint8_t(c)));
  return text;
}

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The spellings of the library roots that lie strictly inside `folder`.
std::vector<std::string> nestedRootSpellings(const std::string& folder, LibraryDatabase& database) {
  std::vector<std::string> nested;
  for (const auto& root : database.folders()) {
    std::string path = withoutTrailingSlash(root.path);
    if (!isUnderRoot(path, folder)) continue;
    for (const auto& spelling : PathAliases::pathAliases(path)) nested.push_back(spelling);
  }
  return nested;
}

bool sameDevice(const std::optional<int64_t>& a, const std::optional<int64_t>& b) {
  if (!a && !b) return true;
  return a && b && *a == *b;
}

// The rows a rescan finds in the library, in path order, and which of them the walk met.
class KnownRows {
 public:
  void take(std::vector<std::pair<std::string, double>> rows) {
    rows_ = std::move(rows);
    met_.assign(rows_.size(), false);
  }
  bool empty() const { return rows_.empty(); }
  size_t size() const { return rows_.size(); }
  bool allMet() const { return metCount_ == rows_.size(); }
  const std::vector<std::pair<std::string, double>>& rows() const { return rows_; }
  bool met(size_t index) const { return met_[index]; }

  // The stored modification time of `path`, which counts as met; none for a new file. A walk
  // meets paths almost in path order, so the row after the last one met is tried first.
  std::optional<double> meet(const std::string& path) {
    size_t at = next_;
    if (at >= rows_.size() || rows_[at].first != path) {
      auto it = std::lower_bound(rows_.begin(), rows_.end(), path,
                                 [](const auto& row, const std::string& key) { return row.first < key; });
      if (it == rows_.end() || it->first != path) return std::nullopt;
      at = size_t(it - rows_.begin());
    }
    next_ = at + 1;
    if (!met_[at]) {
      met_[at] = true;
      ++metCount_;
    }
    return rows_[at].second;
  }

 private:
  std::vector<std::pair<std::string, double>> rows_;
  std::vector<bool> met_;
  size_t metCount_ = 0;
  size_t next_ = 0;
};

// What the walk of phase 1 met and wrote.
struct WalkOutcome {
  bool completed = false;  // false when cancelled
  int64_t written = 0;     // supported files met, written or unchanged
  int64_t unwrittenRows = 0;
  int64_t errorCount = 0;
  // What could not be read; a vanished entry (ENOENT) is not among them.
  std::vector<std::string> unreadable;
};

// A supported file met on the walk: what its row and the comparison with the known rows need.
struct MetFile {
  std::string path;
  size_t nameAt = 0;
  int64_t sizeBytes = 0;
  double modifiedAt = 0;
};

LibraryDatabase::Row plainRow(MetFile&& file, const std::string& folderName) {
  LibraryDatabase::Row row;
  row.name = file.path.substr(file.nameAt);
  row.format = uppercased(lowercaseExtension(row.name));
  row.path = std::move(file.path);
  row.folderName = folderName;
  row.sizeBytes = file.sizeBytes;
  row.modifiedAt = file.modifiedAt;
  return row;
}

// Walks the tree and writes a row for every new or changed supported file, in batches the
// queue writes while the walk goes on. The known rows are read meanwhile: files met before
// they arrive wait in a list. An empty library begins its first fill once they are in.
WalkOutcome walkAndWrite(const std::string& folder, const std::string& folderName, LibraryDatabase& database,
                         int64_t batchSize, std::future<std::vector<std::pair<std::string, double>>>& knownLater,
                         KnownRows& known, bool& firstFill, const std::vector<std::string>& nested,
                         const std::function<bool()>& isCancelled, int64_t& failedWrites,
                         const std::function<void(int64_t handled)>& report) {
  WalkOutcome outcome;
  const auto targetRoots = linkTargetRoots(folder, &database);
  ScanBatchWriter writer(database, folderName, batchSize);

  // False for a file the known rows lack or hold with another time: its row is written.
  auto unchanged = [&](const std::string& path, double modifiedAt) {
    ++outcome.written;
    auto stored = known.meet(path);
    if (!stored || std::fabs(*stored - modifiedAt) >= 0.5) return false;
    if (outcome.written % 500 == 0) report(outcome.written);
    return true;
  };
  auto write = [&](MetFile&& file) {
    if (writer.add(plainRow(std::move(file), folderName))) {
      failedWrites = writer.refusedRows();
      report(outcome.written - writer.refusedRows());
    }
  };
  bool knownArrived = false;
  std::vector<MetFile> waiting;
  auto arrive = [&] {
    known.take(knownLater.get());
    knownArrived = true;
    firstFill = known.empty() && database.beginFirstFill();
    for (auto& file : waiting) {
      if (!unchanged(file.path, file.modifiedAt)) write(std::move(file));
    }
    waiting = {};
  };

  DirectoryWalker::Options options;
  options.skipHidden = true;
  options.onError = [&](const std::string& path, int error) {
    ++outcome.errorCount;
    if (error != ENOENT) outcome.unreadable.push_back(path);
  };
  options.isCancelled = isCancelled;
  options.shouldEnter = [&](const DirectoryWalker::Entry& entry) {
    if (isOnlineImportPath(entry.path)) return false;
    for (const auto& root : nested) {
      if (entry.path == root) return false;
    }
    return true;
  };
  // Other files are never looked up.
  options.wantsFile = [](const std::string& name) { return supportedExtensions().count(lowercaseExtension(name)) > 0; };
  outcome.completed = DirectoryWalker::walk(folder, options, [&](const DirectoryWalker::Entry& entry) {
    // Only regular files: a folder named "x.wav" is not a sound.
    if (!entry.isRegularFile || isOnlineImportPath(entry.path)) return;
    if (entry.isLink && !linkStaysInside(entry.path, targetRoots)) return;
    const double modifiedAt = entry.modifiedAt.value_or(0);
    auto met = [&] {
      return MetFile{entry.path, entry.path.size() - entry.name.size(), entry.size.value_or(0), modifiedAt};
    };
    if (!knownArrived && waiting.size() % 256 == 0 &&
        knownLater.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      arrive();
    }
    if (!knownArrived) {
      waiting.push_back(met());
    } else if (!unchanged(entry.path, modifiedAt)) {
      write(met());
    }
  });
  if (!knownArrived) arrive();
  writer.finish();
  outcome.unwrittenRows = writer.refusedRows();
  failedWrites = writer.refusedRows();
  return outcome;
}

// True when a folder that held rows now lists nothing and nothing shows it was emptied on
// purpose (an unmounted disk leaves an empty mount point behind).
bool looksWronglyEmpty(const std::string& folder, const std::string& folderName, size_t knownRows,
                       const std::optional<int64_t>& startDevice, LibraryDatabase& database) {
  bool suspicious = false;
  switch (listing(folder)) {
    case Listing::unlistable:
      suspicious = true;
      break;
    case Listing::empty: {
      auto stored = database.folderDevice(folder);
      auto fresh = FileStatus::device(folder);
      bool emptiedHere = startDevice && stored && fresh && *stored == *startDevice && *fresh == *startDevice;
      suspicious = !emptiedHere;
      break;
    }
    case Listing::hasEntries:
      break;
  }
  if (suspicious) {
    Log::writef(
        "TAMBRELIX: LibraryScanner - '%s' nayttaa tyhjalta mutta kannassa on %d rivia: rivit "
        "sailytetaan (levy irti?)",
        folderName.c_str(), int(knownRows));
  }
  return suspicious;
}

// False when the disk changed or vanished during the walk, or the walk met errors and the
// folder no longer lists anything.
bool listingTrusted(const std::string& folder, const std::string& folderName, const std::optional<int64_t>& startDevice,
                    int64_t errorCount) {
  const auto endDevice = FileStatus::device(folder);
  bool trusted = sameDevice(startDevice, endDevice) && (errorCount == 0 || listing(folder) == Listing::hasEntries);
  if (!trusted) {
    Log::writef(
        "TAMBRELIX: LibraryScanner - '%s' luettelo ei ole luotettava (levy vaihtui tai katosi "
        "kesken skannauksen): ei karsita",
        folderName.c_str());
  }
  return trusted;
}

bool atOrUnder(const std::string& path, const std::string& folder) {
  return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

// Deletes the known rows the walk did not meet, except those it could not check: a folder
// that cannot be read is no proof that its files are gone. Returns the rows the database
// refused; `unchecked` receives the rows kept unchecked. At most batchSize rows go at a time.
int64_t pruneVanished(const KnownRows& known, const std::vector<std::string>& nested,
                      const std::vector<std::string>& unreadable, LibraryDatabase& database, int64_t batchSize,
                      int64_t& unchecked) {
  // Rows under a nested root belong to that root's scan, whatever folder name they carry.
  auto underNested = [&](const std::string& path) {
    for (const auto& root : nested) {
      if (isUnderRoot(path, root)) return true;
    }
    return false;
  };
  auto notChecked = [&](const std::string& path) {
    for (const auto& folder : unreadable) {
      if (atOrUnder(path, folder)) return true;
    }
    return false;
  };
  if (known.allMet()) return 0;
  std::vector<std::string> stale;
  for (size_t i = 0; i < known.size(); ++i) {
    const std::string& path = known.rows()[i].first;
    if (known.met(i) || underNested(path)) continue;
    if (notChecked(path)) {
      ++unchecked;
    } else {
      stale.push_back(path);
    }
  }
  // In pieces: one transaction over every vanished row would hold the database from everyone
  // else (the page's queries on the main thread) for as long as the whole deletion takes.
  int64_t refused = 0;
  const size_t piece = size_t(std::max<int64_t>(batchSize, 1));
  for (size_t at = 0; at < stale.size(); at += piece) {
    const auto end = stale.begin() + ptrdiff_t(std::min(at + piece, stale.size()));
    std::vector<std::string> part(stale.begin() + ptrdiff_t(at), end);
    if (!database.deletePaths(part)) refused += int64_t(part.size());
  }
  return refused;
}

}  // namespace

std::vector<std::string> linkTargetRoots(const std::string& folder, LibraryDatabase* database) {
  std::vector<std::string> roots;
  if (auto real = Paths::resolved(folder)) roots.push_back(*real);
  if (!database) return roots;
  for (const auto& root : database->folders()) {
    if (auto real = Paths::resolved(root.path)) roots.push_back(*real);
  }
  return roots;
}

bool linkStaysInside(const std::string& link, const std::vector<std::string>& targetRoots) {
  auto target = Paths::resolved(link);
  if (!target) return false;
  return std::any_of(targetRoots.begin(), targetRoots.end(),
                     [&](const std::string& root) { return AllowedRoots::isResolvedPathInside(*target, root); });
}

int64_t scanFilesystem(const std::string& folderPath, const std::string& folderName, LibraryDatabase& database,
                       int64_t batchSize, const std::function<bool()>& isCancelled,
                       const std::function<void(const Progress&)>& onProgress) {
  const std::string folder = withoutTrailingSlash(folderPath);
  int64_t failedWrites = 0;
  auto progress = [&](int64_t handled, int64_t total, bool finished) {
    Progress p;
    p.written = handled;
    p.total = total;
    p.finished = finished;
    p.failedWrites = failedWrites;
    return p;
  };
  auto report = [&](int64_t handled, int64_t total, bool finished) {
    if (onProgress) onProgress(progress(handled, total, finished));
  };
  if (!FileIO::isDirectory(folder)) {
    report(0, 0, true);
    return 0;
  }
  const auto startDevice = FileStatus::device(folder);
  // Read while the walk begins: a rescan of a big library waited for its rows before the first
  // folder was listed.
  auto knownLater = database.knownModifiedTimesQueued(folderName, folder);
  const auto nested = nestedRootSpellings(folder, database);

  // An empty library's first scan builds its order indexes once after the walk.
  KnownRows known;
  bool firstFill = false;
  const WalkOutcome walked =
      walkAndWrite(folder, folderName, database, batchSize, knownLater, known, firstFill, nested, isCancelled,
                   failedWrites, [&](int64_t handled) { report(handled, 0, false); });
  // The rows are listed once written; the order indexes follow on the library's queue while the
  // metadata sweep reads the files, instead of keeping the scan's answer back for them.
  if (firstFill) database.endFirstFillLater();
  int64_t written = walked.written - walked.unwrittenRows;

  bool suspicious = walked.written == 0 && !known.empty() &&
                    looksWronglyEmpty(folder, folderName, known.size(), startDevice, database);
  bool trusted = listingTrusted(folder, folderName, startDevice, walked.errorCount);
  // A cancelled walk saw only part of the tree, so nothing may be pruned after it.
  int64_t unchecked = 0;
  if (walked.completed && FileIO::isDirectory(folder) && !suspicious && trusted) {
    failedWrites += pruneVanished(known, nested, walked.unreadable, database, batchSize, unchecked);
    if (startDevice && written >= 1 && !database.setFolderDevice(folder, *startDevice)) {
      ++failedWrites;
    }
  }
  if (!walked.unreadable.empty()) {
    Log::writef("TAMBRELIX: LibraryScanner - '%s': %d entries could not be read, %d rows kept unchecked",
                folderName.c_str(), int(walked.unreadable.size()), int(unchecked));
  }
  if (onProgress) {
    Progress last = progress(written, written, true);
    last.unreadable = walked.unreadable;
    last.uncheckedRows = unchecked;
    onProgress(last);
  }
  return written;
}

int bitDepthFor(const std::string& path, int bitsPerChannel) {
  std::string extension = lowercaseExtension(path);
  if (extension == "mp3" || extension == "m4a") return 32;
  return bitsPerChannel == 0 ? 32 : bitsPerChannel;
}

MetadataReport fillMetadataReport(const std::vector<std::string>& paths, LibraryDatabase& database,
                                  const AudioReader& readAudio, const DescriptionReader& readDescription,
                                  const FileSystemView& fs) {
  MetadataReport result;
  if (paths.empty()) return result;
  std::vector<LibraryDatabase::Metadata> metadata;
  metadata.reserve(paths.size());
  std::vector<std::string> unplayable;
  std::vector<std::string> keptUnreadable;
  std::unordered_map<std::string, bool> goneByRoot;
  std::optional<std::vector<std::string>> roots;

  for (const auto& path : paths) {
    auto audio = readAudio(path);
    if (audio && audio->frames > 0 && audio->sampleRate > 0) {
      LibraryDatabase::Metadata item;
      item.path = path;
      item.sampleRate = audio->sampleRate;
      item.duration = double(audio->frames) / audio->sampleRate;
      item.bitDepth = bitDepthFor(path, audio->bitsPerChannel);
      item.channels = audio->channels;
      item.description = readDescription(path);
      metadata.push_back(std::move(item));
      continue;
    }
    if (!roots) {
      roots.emplace();
      for (const auto& folder : database.folders()) roots->push_back(folder.path);
    }
    if (fs.exists(path)) {
      unplayable.push_back(path);
      continue;
    }
    std::vector<std::string> containing;
    for (const auto& root : *roots) {
      if (isUnderRoot(path, root)) containing.push_back(root);
    }
    bool deferred = false;
    if (containing.empty()) {
      std::string parent = Paths::parent(path);
      deferred = !(fs.exists(parent) && fs.isDirectory(parent));
    } else {
      for (const auto& root : containing) {
        auto it = goneByRoot.find(root);
        if (it == goneByRoot.end()) {
          bool gone = rootIsGone(
              root, [&] { return database.folderDevice(root); }, fs);
          it = goneByRoot.emplace(root, gone).first;
        }
        if (it->second) {
          deferred = true;
          break;
        }
      }
    }
    if (deferred) {
      result.deferred.push_back(path);
    } else {
      unplayable.push_back(path);
    }
  }
  if (database.updateMetadata(metadata)) {
    result.filled = int64_t(metadata.size());
  } else {
    result.failedWrites += int64_t(metadata.size());
  }

  // A file that exists but cannot be read now (still being copied, no permission, a codec we
  // lack) keeps its row when it carries the user's favourite or description; it waits for the
  // next sweep instead of losing them.
  std::vector<std::string> removable;
  for (const auto& path : unplayable) {
    auto row = fs.exists(path) ? database.row(path) : std::nullopt;
    if (row && (row->favorite || !row->description.empty())) {
      keptUnreadable.push_back(path);
    } else {
      removable.push_back(path);
    }
  }
  if (!removable.empty() && !database.deletePaths(removable)) {
    result.failedWrites += int64_t(removable.size());
  } else if (!removable.empty()) {
    result.removedUnplayable = int64_t(removable.size());
    Log::write("TAMBRELIX: LibraryScanner - " + std::to_string(removable.size()) +
               " soittokelvotonta tiedostoa jatettiin kirjaston ulkopuolelle");
  }
  if (!keptUnreadable.empty()) {
    Log::write("TAMBRELIX: LibraryScanner - " + std::to_string(keptUnreadable.size()) +
               " lukukelvotonta tiedostoa sailytettiin (suosikki tai kuvaus), yritetaan myohemmin");
    // Deferred in input order together with the rows whose root is gone.
    std::unordered_set<std::string> kept(keptUnreadable.begin(), keptUnreadable.end());
    std::unordered_set<std::string> gone(result.deferred.begin(), result.deferred.end());
    result.deferred.clear();
    for (const auto& path : paths) {
      if (kept.count(path) || gone.count(path)) result.deferred.push_back(path);
    }
  }
  size_t rootless = result.deferred.size() - keptUnreadable.size();
  if (rootless > 0) {
    Log::write("TAMBRELIX: LibraryScanner - " + std::to_string(rootless) +
               " tiedoston juuri puuttuu (levy irti?), rivit jatettiin odottamaan");
  }
  return result;
}

std::vector<std::string> nextSweepBatch(LibraryDatabase& database, int64_t limit,
                                        const std::set<std::string>& deferred) {
  auto unreachable = unreachableRootPrefixes(database);
  auto paths = database.pathsAwaitingMetadata(limit + int64_t(deferred.size()), unreachable);
  std::vector<std::string> batch;
  for (auto& path : paths) {
    if (int64_t(batch.size()) >= limit) break;
    if (!deferred.count(path)) batch.push_back(std::move(path));
  }
  return batch;
}

}  // namespace LibraryScanner
