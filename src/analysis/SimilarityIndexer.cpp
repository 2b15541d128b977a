/*
 * Fills in missing fingerprints page by page and ranks sounds by the stored ones. kick() lets one
 * loop() run at a time through running_ and again_, and ranking() ends with a kick after computing
 * a new list. lock_ guards those flags, the remembered ranking and the distance count; it is not
 * held during fingerprinting or database work.
 */
#include "analysis/SimilarityIndexer.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "library/LibraryDatabase.h"
#include "platform/files/Paths.h"
#include "platform/queues/GlobalQueue.h"
#include "state/PathAliases.h"

namespace {

constexpr int64_t kPageRows = 50;

}  // namespace

std::shared_ptr<SimilarityIndexer> SimilarityIndexer::standard(LibraryDatabase& database) {
  Environment environment;
  environment.database = &database;
  environment.fingerprint = [](const std::string& path) { return SoundSimilarity::fingerprint(path); };
  environment.fileSystem = &LibraryScanner::FileSystemView::real();
  return make(environment);
}

std::shared_ptr<SimilarityIndexer> SimilarityIndexer::make(Environment environment) {
  return std::shared_ptr<SimilarityIndexer>(new SimilarityIndexer(std::move(environment)));
}

SimilarityIndexer::SimilarityIndexer(Environment environment) : environment_(std::move(environment)) {}

void SimilarityIndexer::kick() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // loop() tests again_ and clears running_ under this same lock, so a request either reaches
    // the running pass or finds running_ false and starts a new one.
    if (running_) {
      again_ = true;
      return;
    }
    running_ = true;
  }
  if (!environment_.runAsync) {
    loop();
    return;
  }
  // A weak pointer lets the indexer go away while the pass is still queued; once the pass runs,
  // self keeps it alive to the end.
  std::weak_ptr<SimilarityIndexer> weak = weak_from_this();
  GlobalQueue::async(GlobalQueue::Priority::background, [weak] {
    if (auto self = weak.lock()) self->loop();
  });
}

bool SimilarityIndexer::locationReachable(const std::string& path, const std::vector<std::string>& roots,
                                          LibraryDatabase& database, const LibraryScanner::FileSystemView& fs) {
  std::vector<std::string> matching;
  for (const std::string& root : roots) {
    for (const std::string& alias : PathAliases::pathAliases(root)) {
      // The added slash keeps the root /a/Music from claiming /a/Music2/x.wav.
      if (path.rfind(alias + "/", 0) == 0) {
        matching.push_back(root);
        break;
      }
    }
  }
  // Outside all the given roots there is no folder device to compare, so an existing parent
  // directory has to do as proof.
  if (matching.empty()) {
    const std::string parent = Paths::parent(path);
    return fs.exists(parent) && fs.isDirectory(parent);
  }
  // Roots may be nested, so one matching root that is gone makes the path unreachable.
  for (const std::string& root : matching) {
    if (LibraryScanner::rootIsGone(
            root, [&] { return database.folderDevice(root); }, fs))
      return false;
  }
  return true;
}

void SimilarityIndexer::loop() {
  LibraryDatabase& database = *environment_.database;
  const LibraryScanner::FileSystemView& fs = *environment_.fileSystem;
  int64_t afterRowid = 0;
  for (;;) {
    auto page =
        database.pathsAwaitingSimilarityPage(afterRowid, kPageRows, LibraryScanner::unreachableRootPrefixes(database));
    while (page.empty()) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (!again_) {
          running_ = false;
          return;
        }
        again_ = false;
      }
      page = database.pathsAwaitingSimilarityPage(0, kPageRows, LibraryScanner::unreachableRootPrefixes(database));
    }
    // Moves past the whole page before working on it, so files skipped below do not come back
    // until a pass starts again from rowid 0.
    afterRowid = page.back().rowid;
    std::vector<std::string> roots;
    for (const auto& folder : database.folders()) roots.push_back(folder.path);

    for (const auto& work : page) {
      const bool existed = fs.exists(work.path);
      // A missing file in an unreachable place is left without a stored result, as its absence
      // says nothing about the file itself.
      if (!existed && !locationReachable(work.path, roots, database, fs)) continue;
      const auto print = environment_.fingerprint(work.path);
      std::vector<uint8_t> blob;
      if (print) {
        blob = SoundSimilarity::encode(*print);
      } else if (!fs.exists(work.path) && !locationReachable(work.path, roots, database, fs)) {
        continue;
      }
      database.storeSimilarity(work.path, work.mtime, blob);
      if (environment_.pauseSeconds > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(environment_.pauseSeconds));
      }
    }
  }
}

std::vector<std::string> SimilarityIndexer::ranking(const std::string& reference, size_t limit) {
  LibraryDatabase& database = *environment_.database;
  const auto progress = database.similarityProgress();
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A cached list made for a smaller limit cannot answer a larger one.
    if (cachedRanking_ && cachedRanking_->reference == reference && cachedRanking_->indexed == progress.done &&
        cachedRanking_->limit >= limit) {
      const auto& paths = cachedRanking_->paths;
      return std::vector<std::string>(paths.begin(), paths.begin() + static_cast<long>(std::min(limit, paths.size())));
    }
  }
  std::optional<SoundSimilarity::Fingerprint> print = database.similarityVector(reference);
  if (!print) {
    print = environment_.fingerprint(reference);
    if (!print) return {};
    // A reference without a library row is still ranked, but its fingerprint is not stored.
    if (auto row = database.row(reference))
      database.storeSimilarity(reference, row->modifiedAt, SoundSimilarity::encode(*print));
  }
  std::vector<std::pair<float, std::string>> scored;
  for (auto& entry : database.allSimilarityVectors()) {
    if (entry.path == reference) continue;
    scored.push_back({SoundSimilarity::distance(*print, entry.vector), std::move(entry.path)});
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    distanceCount_ += scored.size();
  }
  // Stable, so sounds at equal distance keep the order the database gave them.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> paths;
  for (size_t i = 0; i < scored.size() && i < limit; ++i) paths.push_back(std::move(scored[i].second));
  {
    std::lock_guard<std::mutex> guard(lock_);
    cachedRanking_ = Cached{reference, database.similarityProgress().done, limit, paths};
  }
  kick();
  return paths;
}

void SimilarityIndexer::forgetRanking() {
  std::lock_guard<std::mutex> guard(lock_);
  cachedRanking_.reset();
}
