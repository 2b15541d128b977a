#pragma once
// The page's queries on the library database: filters, search, order, counts, pages, ranks,
// neighbours, random rows and duplicates. Each call waits for its work on the connection's queue;
// a rank starts from the front's row of the path.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/LibraryDatabase.h"

class LibraryConnection;

class LibraryQueries {
 public:
  using Count = LibraryDatabase::Count;
  using Query = LibraryDatabase::Query;
  using Row = LibraryDatabase::Row;

  LibraryQueries(LibraryConnection& connection, LibraryDatabase& database)
      : connection_(connection), database_(database) {}

  Count count(const Query& query, int64_t cap);
  std::vector<Row> page(const Query& query);
  std::optional<int64_t> rank(const std::string& path, const Query& query);
  std::optional<Row> neighbour(const std::string& path, int64_t delta, const Query& query);
  std::optional<Row> randomRow(const Query& query, const std::optional<std::string>& excluding);
  int64_t indexOfNamePrefix(const Query& query, const std::string& prefix);
  std::vector<std::string> duplicatePaths(const std::vector<std::string>& excludingPrefixes);
  int64_t dominantSampleRate();

 private:
  // On the queue: whether at least half of the rows match a full-text expression.
  bool matchesMost(const std::string& match);

  LibraryConnection& connection_;
  LibraryDatabase& database_;
};
