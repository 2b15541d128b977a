#pragma once
// Keeps the library's similarity fingerprints filled in the background (one pass at a time,
// pages of 50 rows by rowid) and ranks library sounds by likeness to a reference sound.
// kick() and ranking() may be called from any thread; the pass runs on a background queue.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analysis/SoundSimilarity.h"
#include "library/VanishedRoots.h"

class LibraryDatabase;

class SimilarityIndexer : public std::enable_shared_from_this<SimilarityIndexer> {
 public:
  struct Environment {
    LibraryDatabase* database = nullptr;
    std::function<std::optional<SoundSimilarity::Fingerprint>(const std::string& path)> fingerprint;
    const LibraryScanner::FileSystemView* fileSystem = nullptr;
    double pauseSeconds = 0.003;  // after each stored file
    bool runAsync = true;         // false: kick() runs the pass on the calling thread (tests)
  };

  static std::shared_ptr<SimilarityIndexer> make(Environment environment);
  // On the given library with the real fingerprints and file system.
  static std::shared_ptr<SimilarityIndexer> standard(LibraryDatabase& database);

  // Starts a pass, or asks the running one for one more pass from the start.
  void kick();
  // Library paths most like the reference, best first, at most `limit`; the reference itself
  // never. Empty when the reference cannot be fingerprinted.
  std::vector<std::string> ranking(const std::string& reference, size_t limit);
  // Drops the remembered ranking (its paths went stale when a folder was renamed).
  void forgetRanking();

  // Whether a missing file's location can be reached now (roots = library folder paths).
  static bool locationReachable(const std::string& path, const std::vector<std::string>& roots,
                                LibraryDatabase& database, const LibraryScanner::FileSystemView& fs);

  // Number of distance computations so far (tests check that cached rankings skip them).
  size_t distanceCount() const { return distanceCount_; }

 private:
  explicit SimilarityIndexer(Environment environment);
  void loop();

  struct Cached {
    std::string reference;
    int64_t indexed = 0;
    size_t limit = 0;
    std::vector<std::string> paths;
  };

  Environment environment_;
  std::mutex lock_;
  bool running_ = false;
  bool again_ = false;
  std::optional<Cached> cachedRanking_;
  size_t distanceCount_ = 0;
};
