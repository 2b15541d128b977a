/*
 * Turns the page's JSON into a bounded LibraryDatabase::Query and filters path lists by prefix.
 * Each key is read by a small helper that yields nothing when the key is absent, and boundedQuery
 * then supplies the default. Oversized text or lists are refused by exception, which libraryQuery
 * turns into an empty optional, so callers can tell a refused query from a default one.
 */
#include "bridge/library/PageLibraryQuery.h"

#include "bridge/PageArguments.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace PageLibraryQuery {

namespace {

using json = nlohmann::json;

// A typed search and the filter lists stay far below what a query can bind.
constexpr size_t maxSearchBytes = 10000;
constexpr size_t maxFilterValues = 1000;

std::optional<std::string> textKey(const json& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end()) return std::nullopt;
  return PageArguments::textOf(*it);
}

// The result points into the JSON passed in, so it must not outlive that document.
const json* listKey(const json& d, const char* key) {
  auto it = d.find(key);
  return it == d.end() ? nullptr : PageArguments::listOf(*it, maxFilterValues);
}

std::optional<double> numberKey(const json& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end()) return std::nullopt;
  return PageArguments::numberOf(*it);
}

// Flags are read as numbers: 0 is false, other values are true, and the fallback applies when no
// number can be read.
bool truthKey(const json& d, const char* key, bool fallback) {
  auto n = numberKey(d, key);
  return n ? *n != 0 : fallback;
}

// Offsets and limits reach the database as 32-bit integers; larger values are clamped.
std::optional<int64_t> integerKey(const json& d, const char* key) {
  auto n = numberKey(d, key);
  if (!n || !std::isfinite(*n)) return std::nullopt;
  // Clamped while still a double, since converting an out-of-range double to an integer is
  // undefined. 1e12 becomes 2147483647 and -3.7 becomes -3.
  return int64_t(std::clamp(std::trunc(*n), double(INT32_MIN), double(INT32_MAX)));
}

// The query; a text or list past its bound is refused (PageArguments::Refused).
LibraryDatabase::Query boundedQuery(const json& dictionary) {
  LibraryDatabase::Query q;
  // Anything but an object gives the query's own defaults, not a refusal.
  if (!dictionary.is_object()) return q;
  const json& d = dictionary;
  if (auto it = d.find("search"); it != d.end())
    q.search = PageArguments::plainTextOf(*it, maxSearchBytes).value_or("");
  if (auto folder = textKey(d, "folderName"); folder && !folder->empty()) q.folderName = folder;
  q.favoritesOnly = truthKey(d, "favoritesOnly", false);
  q.duplicatesOnly = truthKey(d, "duplicatesOnly", false);
  if (auto formats = listKey(d, "formats"))
    for (const auto& f : *formats)
      if (f.is_string()) q.formats.push_back(f.get<std::string>());
  q.minDuration = numberKey(d, "minDuration");
  q.maxDuration = numberKey(d, "maxDuration");
  if (auto rates = listKey(d, "sampleRates"))
    for (const auto& r : *rates)
      if (auto n = PageArguments::numberOf(r)) q.sampleRates.push_back(*n);
  if (auto n = numberKey(d, "minBytes"); n && std::isfinite(*n)) q.minBytes = int64_t(*n);
  if (auto n = numberKey(d, "maxBytes"); n && std::isfinite(*n)) q.maxBytes = int64_t(*n);
  if (auto prefix = textKey(d, "pathPrefix"); prefix && !prefix->empty()) q.pathPrefix = prefix;
  q.sortKey = textKey(d, "sortKey").value_or("name");
  q.ascending = truthKey(d, "ascending", true);
  q.offset = integerKey(d, "offset").value_or(0);
  // A limit of 0 is raised to 1 and 5000 is cut to 1500; a missing or non-finite one becomes 200.
  q.limit = std::clamp<int64_t>(integerKey(d, "limit").value_or(200), 1, 1500);
  return q;
}

}  // namespace

std::optional<LibraryDatabase::Query> libraryQuery(const json& dictionary) {
  try {
    return boundedQuery(dictionary);
  } catch (const PageArguments::Refused&) {
    return std::nullopt;
  }
}

// Compares plain leading text, so prefixes should end in a slash: "/Volumes/A/" hides
// "/Volumes/A/kick.wav" but keeps "/Volumes/AB/kick.wav". The order of the paths is kept.
std::vector<std::string> visible(const std::vector<std::string>& paths, const std::vector<std::string>& prefixes) {
  if (prefixes.empty()) return paths;
  std::vector<std::string> out;
  for (const auto& path : paths)
    if (std::none_of(prefixes.begin(), prefixes.end(),
                     [&](const std::string& p) { return path.compare(0, p.size(), p) == 0; }))
      out.push_back(path);
  return out;
}

}  // namespace PageLibraryQuery
