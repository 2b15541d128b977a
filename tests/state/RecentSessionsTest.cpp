/*
 * Covers the list of recently used session files: which paths may be in it, how a use changes it
 * and how its entries are titled in a menu. Paths are compared in normalized form but kept in the
 * spelling they came with. A use puts its path in front, cleans the rest and cuts the list to a
 * limit.
 */
#include "state/RecentSessions.h"

#include <gtest/gtest.h>
#include <unistd.h>

// Of the three spellings of /u/show.tambrelix the first one stays. The folder s and what lies in
// it are internal, also when reached through /../, which stays at the root. A single space is not
// an empty path, and s + "2" merely shares a prefix with s, so both are kept.
TEST(RecentSessions, SanitizedDropsInternalEmptyAndRepeatedPaths) {
  const std::string s = "/support/TAMBRELIX";
  std::vector<std::string> paths = {s + "/template.tambrelix",
                                    "/u/show.tambrelix",
                                    s + "/recovery.tambrelix",
                                    s + "/sub/x.tambrelix",
                                    "",
                                    " ",
                                    "/u/./show.tambrelix",
                                    "/u/x/../show.tambrelix/",
                                    s + "2/other.tambrelix",
                                    "/elsewhere/Default.tambrelix",
                                    s,
                                    "/../" + s.substr(1) + "/a.tambrelix"};
  EXPECT_EQ(RecentSessions::sanitized(paths, "/elsewhere/Default.tambrelix", s),
            (std::vector<std::string>{"/u/show.tambrelix", " ", s + "2/other.tambrelix"}));
  EXPECT_EQ(RecentSessions::sanitized({"/elsewhere/Default.tambrelix"}, std::string(""), s),
            std::vector<std::string>{"/elsewhere/Default.tambrelix"});
}

TEST(RecentSessions, RelativePathsAreTakenFromTheCurrentFolder) {
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  EXPECT_EQ(RecentSessions::normalized("a/../b.tambrelix"), std::string(cwd) + "/b.tambrelix");
  EXPECT_TRUE(RecentSessions::isInternal("x.tambrelix", std::nullopt, std::string(cwd)));
}

// A path that may not be recorded still gives back the cleaned list. With a limit of 2, the new c
// goes in front of a, and b drops off the end.
TEST(RecentSessions, RecordingMovesToTheFrontAndCleans) {
  const std::string s = "/support/TAMBRELIX";
  const std::vector<std::string> list = {"/u/a.tambrelix", s + "/recovery.tambrelix", "/u/b.tambrelix",
                                         "/u/./a.tambrelix"};
  const struct {
    std::string path;
    size_t limit;
    std::vector<std::string> expected;
  } cases[] = {
      {s + "/template.tambrelix", 100, {"/u/a.tambrelix", "/u/b.tambrelix"}},
      {"/u/b.tambrelix/", 100, {"/u/b.tambrelix/", "/u/a.tambrelix"}},
      {"/u/c.tambrelix", 2, {"/u/c.tambrelix", "/u/a.tambrelix"}},
      {"/elsewhere/Default.tambrelix", 100, {"/u/a.tambrelix", "/u/b.tambrelix"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RecentSessions::recording(c.path, list, "/elsewhere/Default.tambrelix", s, c.limit), c.expected)
        << c.path;
}

TEST(RecentSessions, AfterUseWritesOnlyWhatChanges) {
  std::vector<std::string> stored = {"/u/a.tambrelix", "/u/a.tambrelix/"};
  // The first entry equals the used path byte for byte, which is enough for no write, even though
  // the second entry repeats it. The spelling /u/./a.tambrelix below differs, so it replaces both.
  EXPECT_FALSE(RecentSessions::afterUse("/u/a.tambrelix", stored, std::nullopt)) << "same first entry: no write";
  EXPECT_EQ(RecentSessions::afterUse("/u/./a.tambrelix", stored, std::nullopt),
            std::vector<std::string>{"/u/./a.tambrelix"});
  EXPECT_EQ(RecentSessions::afterUse("/u/b.tambrelix", {"/u/./b.tambrelix", "/u/c.tambrelix"}, "/u/b.tambrelix"),
            std::vector<std::string>{"/u/c.tambrelix"})
      << "the Default Session is never recorded, and the list comes back clean";
  std::vector<std::string> full;
  for (int i = 0; i < 100; ++i) full.push_back("/u/s" + std::to_string(i) + ".tambrelix");
  auto updated = RecentSessions::afterUse("/u/new.tambrelix", full, std::nullopt);
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->size(), 100u);
  EXPECT_EQ(updated->front(), "/u/new.tambrelix");
  // The new path makes 101 entries, and the oldest, s99, falls off.
  EXPECT_EQ(updated->back(), "/u/s98.tambrelix");
}

// A title is the file name without its extension. Repeated titles gain the parent folder, then two
// folders, and at last the whole path. In the last case both A files first become "A — Hamlet" and
// "A — q"; the first now equals the third file's plain title, so these two grow again. Case
// counts: Show and show do not repeat.
TEST(RecentSessions, MenuTitles) {
  const struct {
    std::vector<std::string> paths;
    std::vector<std::string> titles;
  } cases[] = {
      {{}, {}},
      {{"/Shows/Hamlet/Show.tambrelix", "/Shows/Macbeth/Show.tambrelix", "/Shows/Other.tambrelix"},
       {"Show \u2014 Hamlet", "Show \u2014 Macbeth", "Other"}},
      {{"/a/Hamlet/Cue.tambrelix", "/b/Hamlet/Cue.tambrelix"}, {"Cue \u2014 a/Hamlet", "Cue \u2014 b/Hamlet"}},
      {{"/x/a/Hamlet/Cue.tambrelix", "/y/a/Hamlet/Cue.tambrelix"},
       {"Cue \u2014 /x/a/Hamlet/Cue.tambrelix", "Cue \u2014 /y/a/Hamlet/Cue.tambrelix"}},
      {{"/Show.tambrelix", "/x/Show.tambrelix"}, {"Show \u2014 ", "Show \u2014 x"}},
      {{"/Show.tambrelix", "/x/show.tambrelix"}, {"Show", "show"}},
      // A pass-1 title equal to an untouched one makes both repeat.
      {{"/p/Hamlet/A.tambrelix", "/q/A.tambrelix", "/r/A \u2014 Hamlet.tambrelix"},
       {"A \u2014 p/Hamlet", "A \u2014 q", "A \u2014 Hamlet \u2014 r"}},
  };
  for (const auto& c : cases) EXPECT_EQ(RecentSessions::menuTitles(c.paths), c.titles);
}
