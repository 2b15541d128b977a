#pragma once
// What the start-up picker lists and shows, from its arguments and a few queries passed in
// (file existence, modification dates, the current time, the build stamp). The window draws these.
#include "platform/queues/Clock.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace StartupPickerRules {

using Exists = std::function<bool(const std::string&)>;

struct Row {
  std::string path;
  std::string title;
  std::string dateText;
  bool operator==(const Row&) const = default;
};

bool isLightTheme(const std::string& theme);
// The Default Session path when something exists there.
std::optional<std::string> usableDefault(const std::optional<std::string>& defaultPath, const Exists& exists);
// The recent paths that exist, without the usable Default Session (exact text), at most
// max(limit, 1).
std::vector<std::string> recentPaths(const std::vector<std::string>& paths,
                                     const std::optional<std::string>& usableDefault, int limit, const Exists& exists);
// The file name without its extension.
std::string title(const std::string& path);
// "", "Today HH:mm", "Yesterday", "d MMM" or "d MMM yyyy", in the local time zone.
std::string recentDateText(const std::optional<Clock::Date>& date, Clock::Date now);
std::vector<Row> rows(const std::vector<std::string>& paths,
                      const std::function<std::optional<Clock::Date>(const std::string&)>& modified, Clock::Date now);

bool showsHint(const std::optional<std::string>& usableDefault);
bool showsFilter(size_t rowCount);
int listBoxHeight(size_t rowCount);
// Which rows the filter text leaves shown.
std::vector<bool> filtered(const std::vector<Row>& rows, const std::string& filterText);
std::string buildText(const std::string& stamp);
// The recent header's title for the folded state.
std::string recentHeader(bool folded);

inline constexpr const char* hintText = "Your home view \u2014 starts empty, saves automatically";
inline constexpr size_t filterFromRows = 11;
inline constexpr size_t visibleRows = 8;
inline constexpr int rowHeight = 26;

}  // namespace StartupPickerRules
