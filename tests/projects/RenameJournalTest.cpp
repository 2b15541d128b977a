/*
 * Exercises a journal of folder renames that is kept as JSON on disk: how its text is decoded and
 * encoded, how an entry goes from intent through disk to done, when entries age out, and what
 * opening does with a damaged file. Tests that touch the disk build a Fixture, whose folder holds
 * the file and whose clock the journal reads through a callback, so time moves by assigning now.
 * Calls that change the journal return something empty on success and an error otherwise, which is
 * why success is asserted with ASSERT_FALSE.
 */
#include "projects/RenameJournal.h"

#include "platform/files/FileIO.h"
#include "sessions/Session.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace {

using Phase = RenameJournal::Phase;

// The member order matters: file is built from temp, so temp has to be declared first.
struct Fixture {
  TempFolder temp;
  double now = 1e9;
  std::string file = temp.file("project-renames.json");
  RenameJournal open() {
    // The lambda holds this rather than a copy of now, so an open journal sees later changes to
    // the clock and must not outlive the fixture.
    return RenameJournal(file, [this] { return now; });
  }
  std::vector<std::string> copies() const {
    std::vector<std::string> names;
    // A folder that cannot be listed counts as holding no copies.
    for (const auto& name : FileIO::list(temp.path()).value_or(std::vector<std::string>{}))
      if (name.rfind("project-renames.json.bak-unreadable-", 0) == 0) names.push_back(name);
    return names;
  }
};

}  // namespace

TEST(RenameJournal, FileFormAndTolerance) {
  // An unknown key is tolerated, but one bad element rejects the whole array: a good entry
  // followed by 3 decodes to nothing, not to one entry. A missing name, a time given as a string
  // and a phase outside the known ones are refused as well.
  const struct {
    const char* text;
    bool decodes;
    size_t entries;
  } cases[] = {
      {"[]", true, 0},
      {R"([{"from": "/a", "to": "/b", "name": "B", "time": 12.125, "phase": "disk", "extra": 1}])", true, 1},
      {R"([{"from": "/a", "to": "/b", "name": "B", "time": 12, "phase": "done"}])", true, 1},
      {R"([{"from": "/a", "to": "/b", "name": "B", "time": 12, "phase": "moved"}])", false, 0},
      {R"([{"from": "/a", "to": "/b", "time": 12, "phase": "done"}])", false, 0},
      {R"([{"from": "/a", "to": "/b", "name": "B", "time": "12", "phase": "done"}])", false, 0},
      {R"([{"from": "/a", "to": "/b", "name": "B", "time": 12, "phase": "done"}, 3])", false, 0},
      {R"({"from": "/a"})", false, 0},
  };
  for (const auto& c : cases) {
    auto decoded = RenameJournal::decode(c.text);
    EXPECT_EQ(decoded.has_value(), c.decodes) << c.text;
    if (decoded) {
      EXPECT_EQ(decoded->size(), c.entries) << c.text;
    }
  }
  // The time has six decimals, so an encoder that cut it to milliseconds would fail the round trip
  // below.
  std::vector<RenameJournal::Entry> one = {{"/a", "/b", "B", 1700000000.123456, Phase::disk}};
  const std::string text = RenameJournal::encode(one);
  // Keys are written in alphabetical order. If "from" were missing, find would give npos, the
  // largest value, and the check would fail too.
  EXPECT_LT(text.find("\"from\""), text.find("\"name\""));
  EXPECT_LT(text.find("\"phase\""), text.find("\"to\""));
  EXPECT_EQ(RenameJournal::decode(text), one) << "the time is never rounded";
}

TEST(RenameJournal, BeginSetPhaseAndUnfinished) {
  Fixture f;
  auto journal = f.open();
  ASSERT_FALSE(journal.begin("/p/A", "/p/B", "B"));
  ASSERT_FALSE(journal.setPhase(Phase::disk, "/p/A", "/p/B"));
  f.now += 1;
  ASSERT_FALSE(journal.begin("/p/A", "/p/B", "B"));
  ASSERT_EQ(journal.entries().size(), 1u) << "an unfinished attempt of the same pair is replaced";
  // The replacement starts over at intent, although the attempt it replaced had already reached
  // disk.
  EXPECT_EQ(journal.entries()[0].phase, Phase::intent);
  ASSERT_FALSE(journal.setPhase(Phase::done, "/p/A", "/p/B"));
  ASSERT_FALSE(journal.begin("/p/A", "/p/B", "B"));
  EXPECT_EQ(journal.entries().size(), 2u) << "a finished entry stays";
  // This pair was never begun. The call still succeeds and adds no entry, or unfinished would
  // count 2 on the next line.
  ASSERT_FALSE(journal.setPhase(Phase::disk, "/p/X", "/p/Y"));
  EXPECT_EQ(journal.unfinished().size(), 1u);
  EXPECT_EQ(f.open().entries(), journal.entries()) << "every change is on disk";
  // The pair has a done entry and an intent entry; only the latter goes, so one is left in the
  // file.
  ASSERT_FALSE(journal.removeUnfinished("/p/A", "/p/B"));
  EXPECT_EQ(f.open().entries().size(), 1u);
}

TEST(RenameJournal, OnlyFinishedEntriesAgeOut) {
  Fixture f;
  auto journal = f.open();
  const double day = 86400;
  f.now = 1000;
  ASSERT_FALSE(journal.begin("/old/done", "/new/done", "done"));
  ASSERT_FALSE(journal.setPhase(Phase::done, "/old/done", "/new/done"));
  ASSERT_FALSE(journal.begin("/old/disk", "/new/disk", "disk"));
  ASSERT_FALSE(journal.setPhase(Phase::disk, "/old/disk", "/new/disk"));
  f.now = 1000.5;
  ASSERT_FALSE(journal.begin("/old/edge", "/new/edge", "edge"));
  ASSERT_FALSE(journal.setPhase(Phase::done, "/old/edge", "/new/edge"));
  // The clock now reads 15553000.5. The entry from 1000 is 15552000.5 seconds old, half a second
  // past 180 days, and goes; the one from 1000.5 is exactly 180 days old and stays. Doubles hold
  // these halves exactly, so rounding cannot blur the limit.
  f.now = 1000.5 + 180 * day;
  ASSERT_FALSE(journal.save());
  std::vector<std::string> left;
  auto reopened = f.open();
  for (const auto& e : reopened.entries()) left.push_back(e.name);
  // A rename stuck on disk on a volume that stayed away for half a year still has to be finished.
  EXPECT_EQ(left, (std::vector<std::string>{"disk", "edge"}));
}

TEST(RenameJournal, UnreadableFileIsCopiedBeforeItIsReplaced) {
  Fixture f;
  // This is valid JSON, but the phase is not a known one, which makes the whole file count as
  // unreadable.
  const std::string damaged = R"([{"from": "/a", "to": "/b", "name": "B", "time": 1, "phase": "moving"}])";
  ASSERT_FALSE(FileIO::writeAtomically(f.file, damaged));
  {
    auto journal = f.open();
    EXPECT_TRUE(journal.entries().empty());
    EXPECT_FALSE(journal.writesBlocked());
    ASSERT_EQ(f.copies().size(), 1u);
    // With the damaged bytes copied aside, the journal may replace the file, and a second journal
    // opened on it reads the new entry.
    ASSERT_FALSE(journal.begin("/c", "/d", "D"));
    EXPECT_EQ(f.open().entries().size(), 1u);
  }
  ASSERT_FALSE(FileIO::writeAtomically(f.file, ""));
  f.open();
  EXPECT_EQ(f.copies().size(), 1u) << "an empty file is an empty journal";
}

TEST(RenameJournal, NoRenameIsJournaledOverAnUnreadableFileThatCouldNotBeCopied) {
  Fixture f;
  const std::string damaged = "[{\"from\": ";
  ASSERT_FALSE(FileIO::writeAtomically(f.file, damaged));
  // The third argument takes the place of the step that copies a damaged file aside. Its nullopt
  // says that no copy exists, so a write would destroy the only bytes left.
  RenameJournal journal(
      f.file, [] { return 1e9; }, [](const std::string&) { return std::nullopt; });
  EXPECT_TRUE(journal.writesBlocked());
  EXPECT_TRUE(journal.begin("/c", "/d", "D"));
  // The refused rename must not linger in memory either.
  EXPECT_TRUE(journal.entries().empty());
  EXPECT_EQ(FileIO::read(f.file), damaged);
}

TEST(RenameJournal, AFileThatCannotBeReadOrKeptIsLeftAndTheUserIsTold) {
  const struct {
    const char* name;
    bool folderInPlace;  // else damaged bytes that no copy can be made of
  } cases[] = {
      {"a folder in place of the file", true},
      {"damaged bytes, no copy", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Writing a file below the journal's name turns that name into a folder, which cannot be read
    // as a file.
    if (c.folderInPlace)
      f.temp.write("project-renames.json/inside", "x");
    else
      f.temp.write("project-renames.json", "[{");
    std::vector<std::string> notices;
    RenameJournal journal(
        f.file, [] { return 1e9; }, [](const std::string&) { return std::nullopt; },
        [&](const std::string& text) { notices.push_back(text); });
    EXPECT_TRUE(journal.writesBlocked());
    // Compared before begin is tried, so the one notice comes from opening the journal.
    EXPECT_EQ(notices, std::vector<std::string>{RenameJournal::leftInPlaceNotice});
    EXPECT_TRUE(journal.begin("/c", "/d", "D"));
    if (c.folderInPlace)
      EXPECT_EQ(FileIO::read(f.temp.file("project-renames.json/inside")), "x");
    else
      EXPECT_EQ(FileIO::read(f.file), "[{");
  }
}

TEST(RenameJournal, OpeningRemovesTemporariesOfInterruptedSaves) {
  Fixture f;
  // No journal file exists here, only this leftover, whose unclosed brackets would not decode.
  f.temp.write(".project-renames.json.tmp-00000000deadbeef", std::string(1000, '['));
  auto journal = f.open();
  EXPECT_TRUE(journal.entries().empty());
  EXPECT_FALSE(FileIO::existsNoFollow(f.temp.file(".project-renames.json.tmp-00000000deadbeef")));
}

TEST(RenameJournal, ReplaysItsMovedRenamesOnASession) {
  Fixture f;
  auto journal = f.open();
  ASSERT_FALSE(journal.begin("/p/A", "/p/B", "B"));
  ASSERT_FALSE(journal.setPhase(Phase::disk, "/p/A", "/p/B"));
  ASSERT_FALSE(journal.begin("/p/X", "/p/Y", "Y"));
  Session session;
  session.projects = {{"A", "/p/A", std::nullopt}, {"X", "/p/X", std::nullopt}};
  // Without a save time there is no cut-off, so the phase alone decides what replays.
  auto out = journal.rebased(session, std::nullopt);
  EXPECT_EQ(out.projects[0].path, "/p/B");
  EXPECT_EQ(out.projects[1].path, "/p/X") << "a rename still in intent may not have moved";
  // The clock has not moved since begin, so the entry's time equals the cut-off, and an entry must
  // be strictly later to replay.
  EXPECT_EQ(journal.rebased(session, f.now).projects[0].path, "/p/A") << "begun when the session was saved";
}
