// Per-file caches kept in the files table: measured levels and similarity fingerprints, each
// stamped with the modification time it belongs to.
#include "library/LibraryDatabase.h"

#include <cmath>

#include "library/LibraryDatabaseSupport.h"
#include "library/LibrarySql.h"
#include "library/SimilarityBlob.h"
#include "platform/formats/SqliteDb.h"

using namespace LibraryDatabaseSupport;

bool LibraryDatabase::storeLevels(const std::string& path, double mtime, double peakDb,
                                  double rmsDb) {
  return onQueue([&] {
    if (!db_) return false;
    auto statement = db_->prepare(
        "UPDATE files SET levels_peak_db = ?, levels_rms_db = ?, levels_mtime = ? WHERE path = ?;");
    return statement && statement->bindDouble(1, peakDb) && statement->bindDouble(2, rmsDb) &&
           statement->bindDouble(3, mtime) && statement->bindText(4, path) &&
           statement->step() == SqliteStatement::Step::done;
  });
}

std::optional<LibraryDatabase::Levels> LibraryDatabase::cachedLevels(const std::string& path,
                                                                     double mtime) {
  return onQueue([&]() -> std::optional<Levels> {
    if (!db_) return std::nullopt;
    auto statement = db_->prepare(
        "SELECT levels_peak_db, levels_rms_db, levels_mtime FROM files WHERE path = ?;");
    if (!statement || !statement->bindText(1, path)) return std::nullopt;
    if (statement->step() != SqliteStatement::Step::row) return std::nullopt;
    if (statement->isNull(0) || statement->isNull(1) || statement->isNull(2)) return std::nullopt;
    if (!(std::fabs(statement->real(2) - mtime) < 0.5)) return std::nullopt;
    return Levels{statement->real(0), statement->real(1)};
  });
}

bool LibraryDatabase::storeSimilarity(const std::string& path, double mtime,
                                      const std::vector<uint8_t>& vector) {
  return onQueue([&] {
    if (!db_) return false;
    auto statement = db_->prepare("UPDATE files SET sim_vec = ?, sim_mtime = ? WHERE path = ?;");
    return statement && statement->bindBlob(1, vector) && statement->bindDouble(2, mtime) &&
           statement->bindText(3, path) && statement->step() == SqliteStatement::Step::done;
  });
}

std::optional<std::vector<float>> LibraryDatabase::similarityVector(const std::string& path) {
  return onQueue([&]() -> std::optional<std::vector<float>> {
    if (!db_) return std::nullopt;
    auto statement =
        db_->prepare("SELECT sim_vec FROM files WHERE path = ? AND sim_mtime = modified_at;");
    if (!statement || !statement->bindText(1, path)) return std::nullopt;
    if (statement->step() != SqliteStatement::Step::row || statement->isNull(0)) return std::nullopt;
    return SimilarityBlob::decodeFingerprint(statement->blob(0));
  });
}

std::vector<LibraryDatabase::SimilarityEntry> LibraryDatabase::allSimilarityVectors() {
  return onQueue([&] {
    std::vector<SimilarityEntry> result;
    if (!db_) return result;
    // Fingerprints of an older version of a file are stale and left out.
    auto statement = db_->prepare(
        "SELECT path, sim_vec FROM files WHERE length(sim_vec) = ? AND sim_mtime = modified_at;");
    if (!statement || !statement->bindInt64(1, int64_t(SimilarityBlob::fingerprintBytes))) {
      return result;
    }
    while (statement->step() == SqliteStatement::Step::row) {
      if (statement->isNull(0) || statement->isNull(1)) continue;
      auto values = SimilarityBlob::decodeFingerprint(statement->blob(1));
      if (values) result.push_back({statement->text(0), std::move(*values)});
    }
    return result;
  });
}

LibraryDatabase::SimilarityProgress LibraryDatabase::similarityProgress() {
  return onQueue([&]() -> SimilarityProgress {
    if (!db_) return {};
    auto statement = db_->prepare(
        "SELECT COUNT(*), SUM(sim_vec IS NOT NULL AND sim_mtime = modified_at) FROM files;");
    if (!statement || statement->step() != SqliteStatement::Step::row) return {};
    return {statement->int64(1), statement->int64(0)};
  });
}

std::vector<LibraryDatabase::SimilarityWork> LibraryDatabase::pathsAwaitingSimilarityPage(
    int64_t afterRowid, int64_t limit, const std::vector<std::string>& excludingPrefixes) {
  auto params = LibrarySql::excludingParams(excludingPrefixes);
  std::string sql =
      "SELECT rowid, path, modified_at FROM files WHERE rowid > ? AND (sim_vec IS NULL OR "
      "sim_mtime IS NULL OR sim_mtime != modified_at)" +
      LibrarySql::excludingClause(excludingPrefixes) + " ORDER BY rowid LIMIT ?;";
  return onQueue([&] {
    std::vector<SimilarityWork> result;
    if (!db_) return result;
    auto statement = db_->prepare(sql);
    if (!statement || !statement->bindInt64(1, afterRowid) || !bindTexts(*statement, params, 2) ||
        !statement->bindInt64(int(params.size()) + 2, int32_t(limit))) {
      return result;
    }
    while (statement->step() == SqliteStatement::Step::row) {
      if (statement->isNull(1)) continue;
      result.push_back({statement->int64(0), statement->text(1), statement->real(2)});
    }
    return result;
  });
}

std::vector<std::pair<std::string, double>> LibraryDatabase::pathsAwaitingSimilarity(
    int64_t limit, const std::vector<std::string>& excludingPrefixes) {
  std::vector<std::pair<std::string, double>> result;
  for (auto& work : pathsAwaitingSimilarityPage(0, limit, excludingPrefixes)) {
    result.emplace_back(std::move(work.path), work.mtime);
  }
  return result;
}
