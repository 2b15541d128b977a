/*
 * Reads and writes the level and fingerprint columns of rows already in the files table; no method
 * here inserts a row. The database work runs inside onQueue(), and a closed database or a
 * statement that cannot be prepared gives false, no value or an empty result. Stamps decide what
 * is current: levels are compared with the caller's time, fingerprints with the row's own
 * modified_at, so a changed file's old values are passed over without being erased.
 */
#include "library/LibraryCaches.h"

#include <cmath>

#include "library/LibraryConnection.h"
#include "library/LibraryDatabaseSupport.h"
#include "library/LibrarySql.h"
#include "library/SimilarityBlob.h"
#include "platform/formats/SqliteDb.h"

using namespace LibraryDatabaseSupport;

// True means that the statement ran: a path without a row updates nothing and still gives true.
bool LibraryCaches::storeLevels(const std::string& path, double mtime, double peakDb, double rmsDb) {
  return connection_.onQueue([&] {
    if (!connection_.db()) return false;
    // Read before the update, so that spareChangesSince() below is given the point from which this
    // write counts. The columns written hold no searched text.
    const int64_t before = connection_.db()->totalChanges();
    auto statement = connection_.db()->prepare(
        "UPDATE files SET levels_peak_db = ?, levels_rms_db = ?, levels_mtime = ? WHERE path = ?;");
    bool ok = statement && statement->bindDouble(1, peakDb) && statement->bindDouble(2, rmsDb) &&
              statement->bindDouble(3, mtime) && statement->bindText(4, path) &&
              statement->step() == SqliteStatement::Step::done;
    connection_.spareChangesSince(before);
    return ok;
  });
}

std::optional<LibraryDatabase::Levels> LibraryCaches::cachedLevels(const std::string& path, double mtime) {
  return connection_.onQueue([&]() -> std::optional<Levels> {
    if (!connection_.db()) return std::nullopt;
    auto statement =
        connection_.db()->prepare("SELECT levels_peak_db, levels_rms_db, levels_mtime FROM files WHERE path = ?;");
    if (!statement || !statement->bindText(1, path)) return std::nullopt;
    if (statement->step() != SqliteStatement::Step::row) return std::nullopt;
    // A row whose levels were never stored has nulls here and counts as a miss.
    if (statement->isNull(0) || statement->isNull(1) || statement->isNull(2)) return std::nullopt;
    // Times less than half a second apart count as equal: a stamp of 100.0 serves 100.4 but not
    // 100.5. Written as a negated "<", the test also rejects a NaN difference.
    if (!(std::fabs(statement->real(2) - mtime) < 0.5)) return std::nullopt;
    return Levels{statement->real(0), statement->real(1)};
  });
}

// The time must equal the row's modified_at exactly for the fingerprint to be used; there is no
// tolerance as there is for levels.
bool LibraryCaches::storeSimilarity(const std::string& path, double mtime, const std::vector<uint8_t>& vector) {
  return connection_.onQueue([&] {
    if (!connection_.db()) return false;
    const int64_t before = connection_.db()->totalChanges();
    auto statement = connection_.db()->prepare("UPDATE files SET sim_vec = ?, sim_mtime = ? WHERE path = ?;");
    bool ok = statement && statement->bindBlob(1, vector) && statement->bindDouble(2, mtime) &&
              statement->bindText(3, path) && statement->step() == SqliteStatement::Step::done;
    connection_.spareChangesSince(before);
    return ok;
  });
}

std::optional<std::vector<float>> LibraryCaches::similarityVector(const std::string& path) {
  return connection_.onQueue([&]() -> std::optional<std::vector<float>> {
    if (!connection_.db()) return std::nullopt;
    // A null sim_mtime makes the comparison null, so such a row is not selected.
    auto statement = connection_.db()->prepare("SELECT sim_vec FROM files WHERE path = ? AND sim_mtime = modified_at;");
    if (!statement || !statement->bindText(1, path)) return std::nullopt;
    if (statement->step() != SqliteStatement::Step::row || statement->isNull(0)) return std::nullopt;
    return SimilarityBlob::decodeFingerprint(statement->blob(0));
  });
}

std::vector<LibraryDatabase::SimilarityEntry> LibraryCaches::allSimilarityVectors() {
  return connection_.onQueue([&] {
    std::vector<SimilarityEntry> result;
    if (!connection_.db()) return result;
    // Fingerprints of an older version of a file are stale and left out.
    auto statement = connection_.db()->prepare(
        "SELECT path, sim_vec FROM files WHERE length(sim_vec) = ? AND sim_mtime = modified_at;");
    // Only blobs of the current fingerprint size are selected. A null sim_vec has a null length
    // and drops out as well.
    if (!statement || !statement->bindInt64(1, int64_t(SimilarityBlob::fingerprintBytes))) {
      return result;
    }
    while (statement->step() == SqliteStatement::Step::row) {
      if (statement->isNull(0) || statement->isNull(1)) continue;
      auto values = SimilarityBlob::decodeFingerprint(statement->blob(1));
      // A blob that does not decode is skipped, and the rest are still returned.
      if (values) result.push_back({statement->text(0), std::move(*values)});
    }
    return result;
  });
}

LibraryDatabase::SimilarityProgress LibraryCaches::similarityProgress() {
  return connection_.onQueue([&]() -> SimilarityProgress {
    if (!connection_.db()) return {};
    auto statement =
        connection_.db()->prepare("SELECT COUNT(*), SUM(sim_vec IS NOT NULL AND sim_mtime = modified_at) FROM files;");
    if (!statement || statement->step() != SqliteStatement::Step::row) return {};
    // The columns are swapped on return: current fingerprints first, all rows second. With 10
    // rows, 7 of them current, the result is {7, 10}.
    return {statement->int64(1), statement->int64(0)};
  });
}

// Pages by rowid, not by offset: pass the last entry's rowid as the next afterRowid. Rows that
// gain a fingerprint between two calls then shift nothing. The null tests in the query are needed
// because != against null is never true in SQL.
std::vector<LibraryDatabase::SimilarityWork> LibraryCaches::pathsAwaitingSimilarityPage(
    int64_t afterRowid, int64_t limit, const std::vector<std::string>& excludingPrefixes) {
  auto params = LibrarySql::excludingParams(excludingPrefixes);
  std::string sql =
      "SELECT rowid, path, modified_at FROM files WHERE rowid > ? AND (sim_vec IS NULL OR "
      "sim_mtime IS NULL OR sim_mtime != modified_at)" +
      LibrarySql::excludingClause(excludingPrefixes) + " ORDER BY rowid LIMIT ?;";
  return connection_.onQueue([&] {
    std::vector<SimilarityWork> result;
    if (!connection_.db()) return result;
    auto statement = connection_.db()->prepare(sql);
    // The binding order follows the placeholders: the rowid is 1, the prefix texts start at 2 and
    // the limit comes last. With three texts they take 2 to 4 and the limit takes 5.
    if (!statement || !statement->bindInt64(1, afterRowid) || !bindTexts(*statement, params, 2) ||
        !statement->bindInt64(int(params.size()) + 2, int32_t(limit))) {
      return result;
    }
    while (statement->step() == SqliteStatement::Step::row) {
      // A row without a path is skipped but has already counted towards LIMIT, so a page can be
      // shorter than the limit.
      if (statement->isNull(1)) continue;
      result.push_back({statement->int64(0), statement->text(1), statement->real(2)});
    }
    return result;
  });
}

std::vector<std::pair<std::string, double>> LibraryCaches::pathsAwaitingSimilarity(
    int64_t limit, const std::vector<std::string>& excludingPrefixes) {
  std::vector<std::pair<std::string, double>> result;
  // Starts from rowid 0 and takes one page only, so at most limit paths come back, without their
  // rowids.
  for (auto& work : pathsAwaitingSimilarityPage(0, limit, excludingPrefixes)) {
    result.emplace_back(std::move(work.path), work.mtime);
  }
  return result;
}
