/*
 * Independent helpers for the launch and the running window: they word and colour the title,
 * compare build stamps and check times, move waiting notices into the page's queue and filter
 * paths. They keep no state of their own; what lasts is in the stores and lists passed in.
 */
#include "app/LaunchSteps.h"

#include "library/ScanFilters.h"
#include "platform/files/Paths.h"
#include "state/AppNotices.h"
#include "state/SettingsStore.h"

namespace LaunchSteps {

std::string windowTitle(bool defaultSessionMode, const std::optional<std::string>& sessionPath) {
  if (defaultSessionMode) return "TAMBRELIX — Default Session";
  if (sessionPath) return "TAMBRELIX — " + Paths::stem(*sessionPath);
  return "TAMBRELIX — Untitled Session";
}

// "TAMBRELIX — Untitled Session" becomes "TAMBR" as label, "ELIX" as brand and the rest as
// secondary. Only the first occurrence of the word is split. The fixed cuts of 5 and 4 must add up
// to the word's length of 9, or letters would be lost or drawn twice.
std::vector<TitleRun> titleRuns(const std::string& title) {
  const std::string word = "TAMBRELIX";
  auto at = title.find(word);
  if (at == std::string::npos) return {{title, TitleTone::secondary}};
  std::vector<TitleRun> runs;
  if (at > 0) runs.push_back({title.substr(0, at), TitleTone::secondary});
  // The brand part: four characters starting five after the word's start (ASCII, so bytes).
  runs.push_back({title.substr(at, 5), TitleTone::label});
  runs.push_back({title.substr(at + 5, 4), TitleTone::brand});
  if (at + word.size() < title.size()) runs.push_back({title.substr(at + word.size()), TitleTone::secondary});
  return runs;
}

void checkWhatsNew(SettingsStore& settings, const std::string& currentStamp,
                   const std::function<void(const std::string& current, const std::string& previous)>& announce) {
  const std::string last = settings.settings().lastSeenBuildStamp;
  if (last == currentStamp) return;
  if (!last.empty() && announce) announce(currentStamp, last);
  // Copied after announce has run, so a settings change made there is kept. The whole set is
  // copied because update takes all settings, not one field.
  auto updated = settings.settings();
  updated.lastSeenBuildStamp = currentStamp;
  settings.update(updated).ignore("the store logged it and keeps the settings while the app runs");
}

bool updateCheckDue(bool autoUpdateCheck, Clock::Date now, Clock::Date lastCheck) {
  // Exactly 900 seconds is not yet due, and neither is a last check that lies in the future.
  return autoUpdateCheck && now - lastCheck > std::chrono::seconds(900);
}

void showStartupNotices(SettingsStore& settings, std::vector<std::string>& bridgeNotices, AppNotices& notices) {
  std::vector<std::string> texts;
  if (auto pending = settings.takePendingNotice()) texts.push_back(*pending);
  texts.insert(texts.end(), bridgeNotices.begin(), bridgeNotices.end());
  bridgeNotices.clear();
  for (const auto& text : texts) notices.enqueue(text);
}

std::vector<std::string> droppedFilesToAllow(const std::vector<std::string>& paths,
                                             const std::function<bool(const std::string&)>& isRegularFile) {
  std::vector<std::string> allowed;
  // The extension is tested first, so isRegularFile is asked only about paths with a supported
  // one.
  for (const auto& path : paths)
    if (FolderScanner::supportedExtensions().count(LibraryScanner::lowercaseExtension(path)) && isRegularFile(path))
      allowed.push_back(path);
  return allowed;
}

bool isSessionFile(const std::string& path) {
  const std::string suffix = ".tambrelix";
  // The size test comes first because the subtraction would wrap around on a shorter path. Being
  // strict, it also refuses a path that is nothing but the suffix.
  return path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace LaunchSteps
