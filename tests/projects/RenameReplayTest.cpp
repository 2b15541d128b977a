/*
 * Checks how recorded renames are applied to a session that was saved before them, so that its
 * paths point to where the folders are now. An entry replays if its phase is disk or done and it
 * is later than the session's save time, or if that time is unknown. Entries apply in order, which
 * lets chained renames compose. Project paths, parent paths, composition keys with their save
 * stamps, and track paths are rewritten.
 */
#include "projects/RenameReplay.h"

#include <gtest/gtest.h>

namespace {

using Phase = RenameJournal::Phase;
using Entry = RenameJournal::Entry;

// Puts name, path and parent on one line, with "-" for no parent, so a single comparison covers
// the three.
std::vector<std::string> projectLines(const Session& s) {
  std::vector<std::string> lines;
  for (const auto& p : s.projects) lines.push_back(p.name + " " + p.path + " " + p.parentPath.value_or("-"));
  return lines;
}

}  // namespace

TEST(RenameReplay, WhichEntriesReplay) {
  Session s;
  s.projects = {{"Old", "/u/P/Old", std::nullopt}};
  // The comparison is strict: an entry at 100 replays over a session saved at 99, but not over one
  // saved at 100 or 100.0001.
  const struct {
    Phase phase;
    double time;
    std::optional<double> savedAt;
    bool replayed;
  } cases[] = {
      {Phase::disk, 100, 99, true},        {Phase::done, 100, std::nullopt, true},
      {Phase::done, 100, 100, false},      {Phase::intent, 100, std::nullopt, false},
      {Phase::done, 100, 100.0001, false},
  };
  for (const auto& c : cases) {
    auto out = RenameReplay::rebased({{"/u/P/Old", "/u/P/New", "New", c.time, c.phase}}, s, c.savedAt);
    EXPECT_EQ(out.projects[0].path == "/u/P/New", c.replayed) << c.time << " " << c.savedAt.value_or(-1);
  }
}

TEST(RenameReplay, StampInsideTheFileDecidesTheCutOff) {
  Session stamped;
  stamped.savedAt = 500;
  EXPECT_EQ(RenameReplay::savedAt(stamped, 9000), 500) << "a copied file's new modification time is not used";
  // Without a stamp the file's modification time is used, and without either the answer is
  // nullopt, which sets no cut-off.
  EXPECT_EQ(RenameReplay::savedAt(Session(), 9000), 9000);
  EXPECT_EQ(RenameReplay::savedAt(Session(), std::nullopt), std::nullopt);
}

TEST(RenameReplay, RewritesProjectsCompositionsAndTracks) {
  Session s;
  s.folders = {{"Old", "/u/P/Old"}};
  // Older begins with the same letters as Old but is a different folder, so matching has to stop
  // at a path separator. Sub keeps its own name while its path and parent change.
  s.projects = {
      {"Old", "/u/P/Old", std::nullopt}, {"Sub", "/u/P/Old/Sub", "/u/P/Old"}, {"Older", "/u/P/Older", std::nullopt}};
  s.compositions = std::map<std::string, nlohmann::json>{{"/u/P/Old/take.wav", {{"pitchCents", 1}}},
                                                         {"/u/P/Older/take.wav", {{"pitchCents", 2}}}};
  s.compositionSavedAt = std::map<std::string, double>{{"/u/P/Old/take.wav", 5}};
  s.mixTracks = std::vector<nlohmann::json>{{{"id", "t1"}, {"path", "/u/P/Old/take.wav"}, {"displayName", "x"}}};
  // A to B, then B to C: both steps compose.
  std::vector<Entry> journal = {{"/u/P/Old", "/u/P/Mid", "Mid", 10, Phase::done},
                                {"/u/P/Mid", "/u/P/New", "New", 20, Phase::disk}};
  // The save time 1 lies before both entries, so both replay.
  auto out = RenameReplay::rebased(journal, s, 1);
  EXPECT_EQ(projectLines(out),
            (std::vector<std::string>{"New /u/P/New -", "Sub /u/P/New/Sub /u/P/New", "Older /u/P/Older -"}));
  EXPECT_EQ(out.compositions->count("/u/P/New/take.wav"), 1u);
  EXPECT_EQ(out.compositions->count("/u/P/Older/take.wav"), 1u);
  EXPECT_EQ(out.compositionSavedAt->count("/u/P/New/take.wav"), 1u);
  EXPECT_EQ((*out.mixTracks)[0]["path"], "/u/P/New/take.wav");
  EXPECT_EQ((*out.mixTracks)[0]["id"], "t1");
  EXPECT_EQ(out.folders[0].path, "/u/P/Old") << "library folders are not rewritten";
}

TEST(RenameReplay, CollidingCompositionsKeepTheLaterSave) {
  // The later stamp wins. A composition without a stamp loses to one that has it, and on a tie, or
  // with no stamps at all, the one already at the target stays.
  const struct {
    std::optional<double> movedAt, stayingAt;
    int kept;  // pitch of the survivor: 1 moved, 2 staying
  } cases[] = {
      {30, 20, 1},           {20, 30, 2},           {20, 20, 2},
      {std::nullopt, 20, 2}, {20, std::nullopt, 1}, {std::nullopt, std::nullopt, 2},
  };
  for (const auto& c : cases) {
    Session s;
    s.compositions =
        std::map<std::string, nlohmann::json>{{"/p/A/x.wav", {{"pitchCents", 1}}}, {"/p/B/x.wav", {{"pitchCents", 2}}}};
    // The map is present but empty, so a missing stamp shows as a missing key.
    s.compositionSavedAt = std::map<std::string, double>{};
    if (c.movedAt) (*s.compositionSavedAt)["/p/A/x.wav"] = *c.movedAt;
    if (c.stayingAt) (*s.compositionSavedAt)["/p/B/x.wav"] = *c.stayingAt;
    // The rename turns the key /p/A/x.wav into /p/B/x.wav, which is already taken.
    auto out = RenameReplay::rebased({{"/p/A", "/p/B", "B", 10, Phase::done}}, s, 1);
    ASSERT_EQ(out.compositions->size(), 1u);
    EXPECT_EQ(out.compositions->at("/p/B/x.wav")["pitchCents"], c.kept);
    // The stamp has to follow the survivor; a stamp from the loser would misdate the kept
    // composition. In the last case neither has one, so none may appear.
    auto stamp = c.kept == 1 ? c.movedAt : c.stayingAt;
    EXPECT_EQ(out.compositionSavedAt->count("/p/B/x.wav") == 1, stamp.has_value());
    if (stamp) {
      EXPECT_EQ(out.compositionSavedAt->at("/p/B/x.wav"), *stamp);
    }
  }
}
