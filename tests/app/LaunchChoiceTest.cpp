/*
 * Checks the decisions made at launch before a session opens: how old a kept snapshot is said to
 * be, which session starts without the picker, and which path the picker offers as default. They
 * are plain functions of their arguments. The current time and the file lookup are passed in, so
 * the tests need neither a real clock nor files on disk.
 */
#include "app/LaunchChoice.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(LaunchChoice, RecoveryAgeSuffix) {
  struct Case {
    std::optional<double> modified;
    double now;
    const char* suffix;
  };
  // Ages are rounded down: 59 seconds is still under a minute, 60 is 1 min, and 3599 is 59 min.
  // From 3600 on, hours and minutes are shown and hours don't turn into days, so 94,050 seconds
  // reads 26 h 7 min with the last 30 seconds dropped.
  const Case cases[] = {
      {std::nullopt, 1000, ""},
      {1000, 1000, " (from under a minute ago)"},
      {1000, 1059, " (from under a minute ago)"},
      {2000, 1000, " (from under a minute ago)"},  // a clock set back
      {1000, 1060, " (from 1 min ago)"},
      {0, 59 * 60 + 59, " (from 59 min ago)"},
      {0, 60 * 60, " (from 1 h 0 min ago)"},
      {0, 26 * 3600 + 7 * 60 + 30, " (from 26 h 7 min ago)"},
  };
  for (const auto& c : cases) EXPECT_EQ(LaunchChoice::recoveryAgeSuffix(c.modified, c.now), c.suffix) << c.now;
  // The suffix brings its own leading space and may be empty, so the sentence reads correctly with
  // or without an age.
  EXPECT_EQ(LaunchChoice::restoreInformative(" (from 1 min ago)"),
            "TAMBRELIX didn't quit cleanly last time, and a snapshot of your unsaved session (from 1 min ago) was "
            "kept. Restore reopens its folders and projects so you can save them; Discard deletes the snapshot. "
            "Compositions saved with \u21e7C are kept either way.");
}

TEST(LaunchChoice, StartupChoiceWithoutThePicker) {
  const std::set<std::string> files{"/s/b.tambrelix", "/s/c.tambrelix"};
  auto exists = [&](const std::string& path) { return files.count(path) > 0; };
  const std::vector<std::string> recent{"/s/gone.tambrelix", "/s/b.tambrelix", "/s/c.tambrelix"};
  struct Case {
    std::optional<std::string> pending;
    std::string behavior;
    std::vector<std::string> recent;
    std::optional<StartupChoice> expected;
  };
  // A pending file wins over the behavior setting and is taken even though it is not among the
  // existing files. For "recent" the first entry that exists is chosen, so the missing one is
  // skipped. No value means that the picker has to be shown, which also happens for "Default", as
  // the comparison is case-sensitive.
  const Case cases[] = {
      {"/s/x.tambrelix", "new", recent, StartupChoice::recent("/s/x.tambrelix")},
      {std::nullopt, "new", recent, StartupChoice::newSession()},
      {std::nullopt, "default", recent, StartupChoice::defaultSession()},
      {std::nullopt, "recent", recent, StartupChoice::recent("/s/b.tambrelix")},
      {std::nullopt, "recent", {"/s/gone.tambrelix"}, std::nullopt},
      {std::nullopt, "picker", recent, std::nullopt},
      {std::nullopt, "Default", recent, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LaunchChoice::choice(c.pending, c.behavior, c.recent, exists), c.expected) << c.behavior;
}

TEST(LaunchChoice, PickerDefaultPath) {
  const std::string standard = "/support/template.tambrelix";
  auto only = [](std::set<std::string> present) {
    // Captured by value, because the parameter is gone once the outer lambda has returned.
    return [present](const std::string& path) { return present.count(path) > 0; };
  };
  const std::optional<std::string> setting = "/disk/Default.tambrelix";
  EXPECT_EQ(LaunchChoice::pickerDefaultPath(setting, standard, only({*setting, standard})), setting);
  EXPECT_EQ(LaunchChoice::pickerDefaultPath(setting, standard, only({standard})), standard);
  // When neither file exists the configured path is still returned, not the standard one. Without
  // a setting the result is empty.
  EXPECT_EQ(LaunchChoice::pickerDefaultPath(setting, standard, only({})), setting);
  EXPECT_EQ(LaunchChoice::pickerDefaultPath(std::nullopt, standard, only({standard})), standard);
  EXPECT_EQ(LaunchChoice::pickerDefaultPath(std::nullopt, standard, only({})), std::nullopt);
}

}  // namespace
