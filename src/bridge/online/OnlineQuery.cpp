/*
 * Turns the page's loosely typed query dictionary into an OnlineQuery. Small readers yield nothing
 * for a missing or unusable number, so the struct's default stands. A text or list over its bound
 * throws PageArguments::Refused from deep inside the parsing, and fromPage alone turns that into
 * an empty result.
 */
#include "bridge/online/OnlineQuery.h"

#include "bridge/PageArguments.h"

#include <algorithm>
#include <cmath>

namespace {

using json = nlohmann::json;

constexpr size_t maxSearchBytes = 10000;
constexpr size_t maxListValues = 1000;

std::optional<double> numberKey(const json& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end()) return std::nullopt;
  auto n = PageArguments::numberOf(*it);
  // NaN and infinity count as absent, because the callers go on to compare, clamp or cast the
  // number.
  return n && std::isfinite(*n) ? n : std::nullopt;
}

// Windows far past any result list are pulled in, so page numbers stay small integers.
int windowKey(const json& d, const char* key, int fallback) {
  auto n = numberKey(d, key);
  // Cut first, then clamped: 12.9 gives 12, -3 gives 0 and 5e7 gives 1000000, so the cast to int
  // is always in range.
  return n ? int(std::clamp(std::trunc(*n), 0.0, 1e6)) : fallback;
}

const json* listKey(const json& d, const char* key) {
  auto it = d.find(key);
  return it == d.end() ? nullptr : PageArguments::listOf(*it, maxListValues);
}

// The query; a text or list past its bound is refused (PageArguments::Refused).
OnlineQuery boundedOnlineQuery(const json& d) {
  OnlineQuery query;
  if (!d.is_object()) return query;
  if (auto it = d.find("search"); it != d.end())
    query.search = PageArguments::plainTextOf(*it, maxSearchBytes).value_or("");
  if (auto it = d.find("sortKey"); it != d.end()) query.sortKey = PageArguments::textOf(*it).value_or("name");
  if (auto n = numberKey(d, "ascending")) query.ascending = *n != 0;
  query.minDuration = numberKey(d, "minDuration");
  query.maxDuration = numberKey(d, "maxDuration");
  // Entries that are not finite numbers are skipped singly; 44100.7 becomes 44100.
  if (auto rates = listKey(d, "sampleRates"))
    for (const auto& rate : *rates)
      if (auto n = PageArguments::numberOf(rate); n && std::isfinite(*n))
        query.sampleRates.push_back(int(std::clamp(std::trunc(*n), -1e9, 1e9)));
  if (auto formats = listKey(d, "formats"))
    for (const auto& format : *formats)
      if (auto text = PageArguments::textOf(format)) query.formats.push_back(*text);
  query.offset = windowKey(d, "offset", 0);
  query.limit = windowKey(d, "limit", 100);
  if (auto n = numberKey(d, "allowRestricted")) query.allowRestricted = *n != 0;
  return query;
}

}  // namespace

std::optional<OnlineQuery> OnlineQuery::fromPage(const json& d) {
  try {
    return boundedOnlineQuery(d);
  } catch (const PageArguments::Refused&) {
    return std::nullopt;
  }
}
