/*
 * Offers typed access to these caches over one library connection, with no cached value held in
 * memory here. The store methods record the caller's modification time beside the value, and the
 * readers and the search for waiting files use that stamp to tell current values from outdated
 * ones.
 */
#pragma once
// Per-file caches kept in the files table: measured levels and similarity fingerprints, each
// stamped with the modification time it belongs to.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "library/LibraryDatabase.h"

class LibraryConnection;

class LibraryCaches {
 public:
  using Levels = LibraryDatabase::Levels;
  using SimilarityEntry = LibraryDatabase::SimilarityEntry;
  using SimilarityProgress = LibraryDatabase::SimilarityProgress;
  using SimilarityWork = LibraryDatabase::SimilarityWork;

  explicit LibraryCaches(LibraryConnection& connection) : connection_(connection) {}

  bool storeLevels(const std::string& path, double mtime, double peakDb, double rmsDb);
  std::optional<Levels> cachedLevels(const std::string& path, double mtime);
  bool storeSimilarity(const std::string& path, double mtime, const std::vector<uint8_t>& vector);
  std::optional<std::vector<float>> similarityVector(const std::string& path);
  std::vector<SimilarityEntry> allSimilarityVectors();
  SimilarityProgress similarityProgress();
  // Entries come in ascending rowid order, which lets the last one serve as the starting point of
  // the next page.
  std::vector<SimilarityWork> pathsAwaitingSimilarityPage(int64_t afterRowid, int64_t limit,
                                                          const std::vector<std::string>& excludingPrefixes);
  std::vector<std::pair<std::string, double>> pathsAwaitingSimilarity(
      int64_t limit, const std::vector<std::string>& excludingPrefixes);

 private:
  // Not owned: the connection must outlive this object, since the methods reach both the queue and
  // the database through it.
  LibraryConnection& connection_;
};
