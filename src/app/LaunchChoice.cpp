/*
 * Settles how a launch begins, using only the values passed in: it words the question about
 * recovered work and picks a start-up session where no question is needed. The clock arrives as a
 * number and the file system as a callback, so the same inputs give the same answer.
 */
#include "app/LaunchChoice.h"

namespace LaunchChoice {

std::string recoveryAgeSuffix(const std::optional<double>& modifiedSeconds, double nowSeconds) {
  if (!modifiedSeconds) return "";
  // Cut to whole minutes: 7500 seconds give 125, shown as 2 h 5 min. A file time later than now
  // gives zero or less and reads as under a minute.
  const auto minutes = static_cast<long long>((nowSeconds - *modifiedSeconds) / 60);
  if (minutes <= 0) return " (from under a minute ago)";
  if (minutes < 60) return " (from " + std::to_string(minutes) + " min ago)";
  return " (from " + std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min ago)";
}

std::string restoreInformative(const std::string& ageSuffix) {
  return "TAMBRELIX didn't quit cleanly last time, and a snapshot of your unsaved session" + ageSuffix +
         " was kept. Restore reopens its folders and projects so you can save them; Discard deletes the snapshot. "
         "Compositions saved with \u21e7C are kept either way.";
}

std::optional<StartupChoice> choice(const std::optional<std::string>& pendingOpen, const std::string& startupBehavior,
                                    const std::vector<std::string>& recentPaths, const Exists& fileExists) {
  if (pendingOpen) return StartupChoice::recent(*pendingOpen);
  if (startupBehavior == "new") return StartupChoice::newSession();
  if (startupBehavior == "default") return StartupChoice::defaultSession();
  if (startupBehavior == "recent") {
    for (const auto& path : recentPaths)
      if (fileExists(path)) return StartupChoice::recent(path);
  }
  // Reached with an unknown setting, or with "recent" when none of the listed files exists.
  return std::nullopt;
}

std::optional<std::string> pickerDefaultPath(const std::optional<std::string>& templateSetting,
                                             const std::string& templateFile, const Exists& fileExists) {
  if (templateSetting && fileExists(*templateSetting)) return templateSetting;
  if (fileExists(templateFile)) return templateFile;
  // Neither file exists here, so the result may name a missing file or be none.
  return templateSetting;
}

}  // namespace LaunchChoice
