/*
 * Prepares what the start-up picker shows, runs its window and turns the window's result into a
 * start-up choice. content() gets the file checks and the time as arguments, and present()
 * supplies the real ones. shellHooks() adds the update offer and the activation beforehand, while
 * present() sets the filter itself just before the window runs.
 */
#include "app/StartupPicker.h"

#include "platform/files/FileIO.h"
#include "platform/queues/TimeStamp.h"
#include "shell/AppActivation.h"

#include <memory>

namespace StartupPicker {

StartupPickerWindow::Content content(const Arguments& arguments, const StartupPickerRules::Exists& exists,
                                     const Modified& modified, Clock::Date now) {
  StartupPickerWindow::Content c;
  c.light = StartupPickerRules::isLightTheme(arguments.theme);
  // Worked out first because both the hint and the recent list depend on which Default Session is
  // usable.
  const auto usable = StartupPickerRules::usableDefault(arguments.defaultPath, exists);
  c.showHint = StartupPickerRules::showsHint(usable);
  c.hintText = StartupPickerRules::hintText;
  const auto paths = StartupPickerRules::recentPaths(arguments.recentPaths, usable, arguments.recentLimit, exists);
  for (const auto& row : StartupPickerRules::rows(paths, modified, now)) {
    c.rows.push_back({row.path, row.title, row.dateText});
  }
  // The filter and the height go by the rows really listed, not by the number of paths in the
  // arguments, so they come after the loop.
  c.showFilter = StartupPickerRules::showsFilter(c.rows.size());
  c.listHeight = StartupPickerRules::listBoxHeight(c.rows.size());
  c.buildText = StartupPickerRules::buildText(arguments.buildStamp);
  c.recentCollapsed = arguments.recentCollapsed;
  // Both wordings of the header go along, one for the folded list and one for the unfolded.
  c.headerFolded = StartupPickerRules::recentHeader(true);
  c.headerUnfolded = StartupPickerRules::recentHeader(false);
  return c;
}

void UpdateOffers::setOnAvailable(std::function<void()> handler) {
  // Dropping the old token first leaves at most one handler listening; an empty handler just ends
  // the listening.
  hearing_.reset();
  if (handler)
    hearing_ = manager_.offers.observe([handler = std::move(handler)](const UpdateManager::Info&) { handler(); });
}

StartupPickerWindow::Hooks shellHooks(StartupPickerWindow::Updates& updates) {
  StartupPickerWindow::Hooks hooks;
  // Kept as a pointer, so updates must outlive the hooks and the window that uses them.
  hooks.updates = &updates;
  hooks.confirmInstall = [](StartupPickerWindow& picker) {
    // Only index 0, the install button, confirms; Cancel is 1, and any other answer declines as
    // well.
    return picker.ask(installQuestion, installInformative, {"Install & Restart", "Cancel"}) == 0;
  };
  hooks.bringToFront = [](StartupPickerWindow& picker) -> std::function<void()> {
    // The window goes when the picker closes; the attention request goes before it.
    auto window = std::make_shared<AppActivation::Window>();
    // These callbacks hold the picker by reference, so they must not be called once it is
    // destroyed.
    window->present = [&picker](const std::string& token) { picker.present(token); };
    window->isActive = [&picker] { return picker.isActive(); };
    window->setUrgent = [&picker](bool urgent) { picker.setUrgent(urgent); };
    auto guard = AppActivation::bringToFront(window, AppActivation::attentionDelay);
    // The closure keeps the window record and the guard alive until the picker calls it to finish
    // the request.
    return [window, guard] { guard->finish(); };
  };
  return hooks;
}

Outcome present(const Arguments& arguments, StartupPickerWindow::Hooks hooks) {
  const auto shown = content(
      arguments, [](const std::string& path) { return FileIO::exists(path); },
      [](const std::string& path) -> std::optional<Clock::Date> {
        auto seconds = FileIO::modificationTime(path);
        if (!seconds) return std::nullopt;
        return TimeStamp::fromSecondsSince1970(*seconds);
      },
      Clock::now());
  std::vector<StartupPickerRules::Row> rows;
  for (const auto& row : shown.rows) rows.push_back({row.path, row.title, row.dateText});
  // The filter owns a copy of the rows shown, so typing searches that fixed list without reading
  // the disk again.
  hooks.filter = [rows](const std::string& text) { return StartupPickerRules::filtered(rows, text); };
  auto result = StartupPickerWindow::run(shown, hooks);
  // No result is reported as noDisplay with the Default Session, which keeps it apart from a user
  // who quit.
  if (!result) return {Outcome::Kind::noDisplay, StartupChoice::defaultSession()};
  using Kind = StartupPickerWindow::Result::Kind;
  switch (result->kind) {
    case Kind::newSession:
      return {Outcome::Kind::chosen, StartupChoice::newSession()};
    case Kind::defaultSession:
      return {Outcome::Kind::chosen, StartupChoice::defaultSession()};
    case Kind::recent:
      return {Outcome::Kind::chosen, StartupChoice::recent(result->path)};
    case Kind::quit:
      break;
  }
  // The choice only fills the field here; kind is what tells quitting from a new session.
  return {Outcome::Kind::quit, StartupChoice::newSession()};
}

}  // namespace StartupPicker
