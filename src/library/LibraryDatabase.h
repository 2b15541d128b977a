#pragma once
// The library index: one SQLite file with a row per library folder, a row per audio file, a
// trigram full-text index over names and descriptions, and per-file caches. Every access runs
// on the instance's serial queue; the public operations wait for their work (except listing,
// movePathPrefix, removeAllLater, later and whenIdle; folders answers from the list its writes
// keep). Called from the queue's own work (see later) they run in place.
// Writes return false when any statement failed; a failed batch is rolled back as a whole.
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class LibraryCaches;
class LibraryConnection;
class LibraryMaintenance;
class LibraryQueries;
class SqliteDb;

class LibraryDatabase {
 public:
  struct Row {
    std::string path;
    std::string name;
    std::string folderName;
    std::string format;
    int64_t sizeBytes = 0;
    double duration = 0;
    double sampleRate = 0;
    int bitDepth = 0;
    int channels = 0;
    double modifiedAt = 0;
    std::string description;
    bool favorite = false;
    bool metadataLoaded = false;

    // The page's form: exactly the 13 field names as keys; path, name and folder name in
    // the PathText form, so a path that is not UTF-8 survives the trip.
    nlohmann::json toJSONObject() const;
  };

  struct Metadata {
    std::string path;
    double duration = 0;
    double sampleRate = 0;
    int bitDepth = 0;
    int channels = 0;
    std::string description;
  };

  struct Query {
    std::string search;
    std::optional<std::string> folderName;
    bool favoritesOnly = false;
    bool duplicatesOnly = false;
    std::vector<std::string> excludedPathPrefixes;  // folder paths each followed by "/"
    std::optional<std::string> pathPrefix;
    std::vector<std::string> formats;
    std::optional<double> minDuration;
    std::optional<double> maxDuration;
    std::vector<double> sampleRates;
    std::optional<int64_t> minBytes;
    std::optional<int64_t> maxBytes;
    std::string sortKey = "name";
    bool ascending = true;
    int64_t offset = 0;  // kept within 32 bits by callers
    int64_t limit = 200;
  };

  struct Count {
    int64_t value = 0;
    bool capped = false;
    bool failed = false;  // a statement failed: value and capped mean nothing
  };

  // The page's list: the capped count and one page of rows of the same query.
  struct Listing {
    enum class Outcome { done, failed };
    Outcome outcome = Outcome::done;
    Count count;
    std::vector<Row> rows;
  };

  // The page's folder counts: rows per folder name, their total less the rows under the folders
  // left out, and the favourites not under them.
  struct FolderTotals {
    std::map<std::string, int64_t> byFolder;
    int64_t total = 0;
    int64_t favorites = 0;
  };

  struct Folder {
    std::string name;
    std::string path;
  };

  struct PathMoveResult {
    int64_t matched = 0;
    int64_t moved = 0;
    bool failed = false;
  };

  struct Levels {
    double peakDb = 0;
    double rmsDb = 0;
  };

  struct SimilarityEntry {
    std::string path;
    std::vector<float> vector;
  };

  struct SimilarityWork {
    int64_t rowid = 0;
    std::string path;
    double mtime = 0;
  };

  struct SimilarityProgress {
    int64_t done = 0;
    int64_t total = 0;
  };

  // A database on the application's file, "library.sqlite" in the support folder (created when
  // missing); the application keeps one for the process.
  static std::unique_ptr<LibraryDatabase> standard();
  // A new database on "TAMBRELIX-bench-<UUID>.sqlite" in the private temporary folder; the
  // file is left behind.
  static std::unique_ptr<LibraryDatabase> temporary();
  // A database on a given file (tests and tools that prepare the file themselves).
  static std::unique_ptr<LibraryDatabase> atFile(const std::string& path);

  ~LibraryDatabase();
  LibraryDatabase(const LibraryDatabase&) = delete;
  LibraryDatabase& operator=(const LibraryDatabase&) = delete;

  const std::string& fileURL() const;
  bool isOpen();
  // The copy a damaged file was set aside as when the library opened (a new one was made in its
  // place): answered once, so its owner tells the user once; none after that or without one.
  std::optional<std::string> takeSetAsideCopy();

  // Writes.
  bool addFolder(const std::string& name, const std::string& path);
  // The rows are listed and found at once; the full-text index takes them in afterwards.
  bool insert(const std::vector<Row>& rows);
  // insert queued without waiting (in place on the queue): a scan walks on while its last
  // batch is written.
  std::future<bool> insertQueued(std::vector<Row> rows);
  bool removeFolder(const std::string& path);
  bool removeAll();
  // removeAll on the queue without waiting; the completion, when given, runs on the main queue.
  void removeAllLater(std::function<void(bool)> completion = nullptr);
  bool updateMetadata(const std::vector<Metadata>& items);
  bool setFavorite(const std::string& path, bool on);
  bool setDescription(const std::string& path, const std::string& text);
  bool setFolderDevice(const std::string& path, int64_t dev);
  bool deletePaths(const std::vector<std::string>& paths);
  bool invalidateForRescan();
  // A first fill of an empty library: keeping the order indexes up to date row by row costs
  // several times more than building them once, so they go until the last first fill ends.
  // False, and nothing changed, when the library has rows; every true needs its endFirstFill.
  bool beginFirstFill();
  void endFirstFill();
  // The same without waiting for the indexes: lists and writes are answered meanwhile, by the
  // indexes already built.
  void endFirstFillLater();
  // Whether a first fill is under way or still building its indexes; waits for the work queued
  // before it.
  bool fillingFirst();

  // Simple readers (empty answers on failure).
  // The list as the writes made through this database left it (empty as soon as a clear is
  // queued): answered without waiting for the queue's work.
  std::vector<Folder> folders();
  // Moves on whenever that list is replaced: an unchanged count means an unchanged list, without
  // copying it. Any thread.
  uint64_t foldersRevision() const { return foldersRevision_.load(); }
  std::map<std::string, int64_t> folderCounts();
  std::optional<int64_t> folderDevice(const std::string& path);
  std::optional<Row> row(const std::string& path);
  // Path and modification time of the rows of a folder name (under a path in any of its
  // spellings), in path order.
  std::vector<std::pair<std::string, double>> knownModifiedTimes(const std::string& folderName,
                                                                 const std::optional<std::string>& underPath);
  // The same queued without waiting (in place on the queue): a rescan walks while they are read.
  std::future<std::vector<std::pair<std::string, double>>> knownModifiedTimesQueued(
      std::string folderName, std::optional<std::string> underPath);
  int64_t favoritesCount(const std::vector<std::string>& excludingPrefixes);
  int64_t countAwaitingMetadata(const std::vector<std::string>& excludingPrefixes);
  std::vector<std::string> pathsAwaitingMetadata(int64_t limit, const std::vector<std::string>& excludingPrefixes);
  int64_t countUnder(const std::vector<std::string>& prefixes);
  // Without waiting, beside the queue's writes (see listing); the completion runs on the main
  // queue, with none when a statement failed.
  void folderTotals(const std::vector<std::string>& excludingPrefixes,
                    std::function<void(std::optional<FolderTotals>)> completion);
  // Unique, sorted, and without prefixes that an earlier kept prefix begins.
  static std::vector<std::string> disjointPrefixes(std::vector<std::string> prefixes);

  // Queries of the page.
  Count count(const Query& query, int64_t cap);
  // Empty on failure; `listing` tells a failure from an empty page.
  std::vector<Row> page(const Query& query);
  // count(query, cap) and page(query) without waiting; the completion runs on the main queue.
  // Every list completes with its own query's answer, in the order the lists were asked,
  // whatever order their work ends in. It reads beside the queue's writes, on a connection of
  // its own, as of a moment after every write done or asked for (later, movePathPrefix,
  // removeAllLater) before it: a scan's batches still on the queue do not hold it.
  void listing(const Query& query, int64_t cap, std::function<void(Listing)> completion);
  // An empty list answered in its turn among the lists asked: the answer to a query the page could
  // not send (one past its bounds).
  void emptyListing(std::function<void(Listing)> completion);
  std::optional<int64_t> rank(const std::string& path, const Query& query);
  std::optional<Row> neighbour(const std::string& path, int64_t delta, const Query& query);
  std::optional<Row> randomRow(const Query& query, const std::optional<std::string>& excluding);
  int64_t indexOfNamePrefix(const Query& query, const std::string& prefix);
  std::vector<std::string> duplicatePaths(const std::vector<std::string>& excludingPrefixes);
  int64_t dominantSampleRate();

  // Maintenance.
  // Makes the folder list equal to `wanted` in one transaction (all or nothing).
  bool reconcileFolders(const std::vector<Folder>& wanted);
  // The same queued without waiting; then runs on the queue right after a reconcile that took,
  // and the completion (whether it took) on the main queue.
  void reconcileFoldersLater(std::vector<Folder> wanted, std::function<void()> then,
                             std::function<void(bool)> completion);
  // Runs later on the queue; the completion, when given, runs on the main queue.
  void movePathPrefix(const std::string& from, const std::string& to, std::function<void(PathMoveResult)> completion);
  bool syncVirtualFolder(const std::string& name, const std::string& pathPrefix, const std::vector<Row>& rows);
  bool pruneVirtualFolder(const std::string& name, const std::vector<std::string>& keepingPathPrefixes);
  // The callback runs on the main queue after all work queued before this call.
  void whenIdle(std::function<void()> callback);
  // Runs work on the queue after all work queued before this call, without waiting for it; the
  // listings and folder totals asked after this call see what it wrote.
  void later(std::function<void()> work);

  // Per-file caches.
  bool storeLevels(const std::string& path, double mtime, double peakDb, double rmsDb);
  std::optional<Levels> cachedLevels(const std::string& path, double mtime);
  bool storeSimilarity(const std::string& path, double mtime, const std::vector<uint8_t>& vector);
  std::optional<std::vector<float>> similarityVector(const std::string& path);
  // Only fingerprints that belong to the file's current modification time.
  std::vector<SimilarityEntry> allSimilarityVectors();
  SimilarityProgress similarityProgress();
  std::vector<SimilarityWork> pathsAwaitingSimilarityPage(int64_t afterRowid, int64_t limit,
                                                          const std::vector<std::string>& excludingPrefixes);
  std::vector<std::pair<std::string, double>> pathsAwaitingSimilarity(
      int64_t limit, const std::vector<std::string>& excludingPrefixes);

 private:
  explicit LibraryDatabase(std::string path);

  // On the queue: the folder list read again after a write of it (kept while a clear is queued).
  void reloadFolders();
  void reloadFolders(SqliteDb* db);
  bool removeAllOnQueue();
  friend class LibraryMaintenance;

  // Before the connection: its open fills the list.
  std::mutex foldersLock_;
  std::vector<Folder> folders_;
  int pendingClears_ = 0;
  std::atomic<uint64_t> foldersRevision_{0};
  std::atomic<bool> setAsideTold_{false};

  // Declared first of the data-access parts: they use it until they are gone.
  std::unique_ptr<LibraryConnection> connection_;
  std::unique_ptr<LibraryQueries> queries_;
  std::unique_ptr<LibraryCaches> caches_;
  std::unique_ptr<LibraryMaintenance> maintenance_;
};
