/*
 * Turns stored session paths into what the picker displays: usableDefault settles the default
 * path, recentPaths takes that result to leave it out of the list, and rows pairs each remaining
 * path with a title and a date text. filtered then marks rows by title without removing them. The
 * functions keep no state between calls; file checks, dates and the current time come in as
 * arguments, though date texts also depend on the local time zone.
 */
#include "sessions/StartupPickerRules.h"

#include "platform/files/Paths.h"

#include <algorithm>
#include <cctype>
#include <ctime>

namespace StartupPickerRules {

bool isLightTheme(const std::string& theme) { return theme == "light"; }

std::optional<std::string> usableDefault(const std::optional<std::string>& defaultPath, const Exists& exists) {
  if (defaultPath && exists(*defaultPath)) return defaultPath;
  return std::nullopt;
}

std::vector<std::string> recentPaths(const std::vector<std::string>& paths,
                                     const std::optional<std::string>& usableDefaultPath, int limit,
                                     const Exists& exists) {
  // A limit of 0 or below counts as 1; clamping before the cast keeps a negative from becoming a
  // huge size_t.
  const size_t most = static_cast<size_t>(std::max(limit, 1));
  std::vector<std::string> kept;
  for (const auto& path : paths) {
    // The limit counts kept paths, so missing files don't use up places.
    if (kept.size() >= most) break;
    if (usableDefaultPath && path == *usableDefaultPath) continue;
    if (exists(path)) kept.push_back(path);
  }
  return kept;
}

std::string title(const std::string& path) {
  std::string name = Paths::lastComponent(path);
  const auto dot = name.rfind('.');
  // Only the last extension goes: "mix.v2.json" gives "mix.v2". A leading dot starts no extension,
  // so ".json" stays whole.
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

std::string recentDateText(const std::optional<Clock::Date>& date, Clock::Date now) {
  if (!date) return "";
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t when = std::chrono::system_clock::to_time_t(*date);
  const std::time_t today = std::chrono::system_clock::to_time_t(now);
  std::tm d{};
  std::tm n{};
  localtime_r(&when, &d);
  localtime_r(&today, &n);
  char text[32];
  if (d.tm_year == n.tm_year && d.tm_yday == n.tm_yday) {
    std::snprintf(text, sizeof text, "Today %02d:%02d", d.tm_hour, d.tm_min);
    return text;
  }
  // Yesterday by the calendar: step back from noon today so daylight-saving days count as one.
  std::tm noon = n;
  noon.tm_hour = 12;
  noon.tm_min = 0;
  noon.tm_sec = 0;
  noon.tm_mday -= 1;
  // Lets mktime work out daylight saving for that day; it also normalises the date, so day 0 on 1
  // March becomes the last day of February.
  noon.tm_isdst = -1;
  std::time_t yesterdayTime = std::mktime(&noon);
  std::tm y{};
  localtime_r(&yesterdayTime, &y);
  // The year is compared too, so on 1 January only 31 December of the year before matches.
  if (d.tm_year == y.tm_year && d.tm_yday == y.tm_yday) return "Yesterday";
  if (d.tm_year == n.tm_year) {
    std::snprintf(text, sizeof text, "%d %s", d.tm_mday, months[d.tm_mon]);
  } else {
    std::snprintf(text, sizeof text, "%d %s %d", d.tm_mday, months[d.tm_mon], d.tm_year + 1900);
  }
  return text;
}

std::vector<Row> rows(const std::vector<std::string>& paths,
                      const std::function<std::optional<Clock::Date>(const std::string&)>& modified, Clock::Date now) {
  std::vector<Row> list;
  for (const auto& path : paths) list.push_back({path, title(path), recentDateText(modified(path), now)});
  return list;
}

bool showsHint(const std::optional<std::string>& usableDefaultPath) { return !usableDefaultPath; }

bool showsFilter(size_t rowCount) { return rowCount >= filterFromRows; }

// Grows up to eight rows, then stays: 3 rows give 3 * 26 + 8 = 86, 8 or more give 216.
int listBoxHeight(size_t rowCount) { return static_cast<int>(std::min(rowCount, visibleRows)) * rowHeight + 8; }

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::vector<bool> filtered(const std::vector<Row>& rowList, const std::string& filterText) {
  const auto first = filterText.find_first_not_of(" \t");
  // Empty or blank text leaves q empty, which shows every row.
  const std::string q =
      first == std::string::npos ? "" : lower(filterText.substr(first, filterText.find_last_not_of(" \t") - first + 1));
  std::vector<bool> shown;
  for (const auto& row : rowList) shown.push_back(q.empty() || lower(row.title).find(q) != std::string::npos);
  return shown;
}

std::string buildText(const std::string& stamp) {
  if (stamp.empty() || stamp == "0") return "DEVELOPMENT BUILD";
  return "BUILD " + stamp;
}

std::string recentHeader(bool folded) { return std::string(folded ? "\u25B8  " : "\u25BE  ") + "RECENT SESSIONS"; }

}  // namespace StartupPickerRules
