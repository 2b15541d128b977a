/*
 * Checks that saving a session copies the file it replaces, that the copies are named, counted and
 * pruned by rule, and that loading falls back to a copy when the session file is missing or
 * broken. The store remembers for the whole process which files it has copied, so cases use fresh
 * temporary paths or reset that memory. Saving returns its failure, so ASSERT_FALSE around a save
 * means that it succeeded.
 */
#include "sessions/SessionStore.h"

#include "platform/files/Paths.h"
#include "platform/queues/TimeStamp.h"
#include "support/TempFolder.h"
#include "support/TimeZone.h"

#include <gtest/gtest.h>
#include <algorithm>

namespace {

Session sessionWithFolder(const std::string& name) {
  Session session;
  session.folders = {{name, "/sounds/" + name}};
  return session;
}

// A folder that cannot be listed counts as empty, which the checks rely on after the backup folder
// is removed. Sorting makes the result independent of the order the disk gives.
std::vector<std::string> names(const std::string& folder) {
  auto list = FileIO::list(folder).value_or(std::vector<std::string>{});
  std::sort(list.begin(), list.end());
  return list;
}

const Clock::Date noonDate = TimeStamp::fromSecondsSince1970(1.7e9);

// The copies' folder is the user's, shared by the cases of one run: a case that counts them
// starts with it empty.
std::string emptyBackupDirectory() {
  const std::string backups = SessionStore::sessionBackupDirectory();
  FileIO::removeTree(backups).ignore("copies of an earlier case");
  return backups;
}

}  // namespace

TEST(SessionStore, SaveCopiesTheReplacedFileOncePerRun) {
  TempFolder temp;
  const std::string file = temp.file("Show.tambrelix");
  const std::string backups = emptyBackupDirectory();
  ASSERT_FALSE(SessionStore::save(sessionWithFolder("one"), file, true, noonDate));
  EXPECT_TRUE(names(backups).empty()) << "no file yet, nothing to copy";
  ASSERT_FALSE(SessionStore::save(sessionWithFolder("two"), file, true, noonDate));
  // The second save copied "one"; this one replaces "two" without a copy, since the file already
  // had its copy for this run.
  ASSERT_FALSE(SessionStore::save(sessionWithFolder("three"), file, true, noonDate));
  auto copies = names(backups);
  ASSERT_EQ(copies.size(), 1u);
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%08x-", SessionStore::fnv1a(file));
  EXPECT_EQ(copies[0], std::string(prefix) + "Show.tambrelix.bak-" + TimeStamp::stamp(noonDate));
  EXPECT_EQ(Session::load(Paths::join(backups, copies[0]))->folders[0].name, "one");
  auto saved = Session::load(file);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->folders[0].name, "three");
  EXPECT_EQ(saved->savedAt, 1.7e9);
}

TEST(SessionStore, BackupPlaceAndKind) {
  TempFolder temp;
  EXPECT_EQ(SessionStore::fnv1a(""), 0x811c9dc5u);
  EXPECT_EQ(SessionStore::fnv1a("a"), 0xe40c292cu);
  ASSERT_FALSE(FileIO::createDirectories(temp.file("x")));
  ASSERT_FALSE(FileIO::createDirectories(temp.file("y")));
  const std::string x = temp.write("x/Show.tambrelix", "");
  const std::string y = temp.write("y/Show.tambrelix", "{}");
  auto copyX = SessionStore::backupBeforeReplace(x, std::nullopt, noonDate);
  auto copyY = SessionStore::backupBeforeReplace(y, std::nullopt, noonDate);
  ASSERT_TRUE(copyX && copyY);
  // The first nine characters are the hash of the full path and a dash; they keep two files of the
  // same name apart in the shared folder.
  EXPECT_NE(Paths::lastComponent(*copyX).substr(0, 9), Paths::lastComponent(*copyY).substr(0, 9));
  EXPECT_NE(copyX->find("Show.tambrelix.bak-unreadable-"), std::string::npos) << "an empty file is no session";
  EXPECT_NE(copyY->find("Show.tambrelix.bak-2"), std::string::npos);
  // A record inside that does not decode makes the whole file no session.
  ASSERT_FALSE(FileIO::createDirectories(temp.file("v")));
  auto copyV = SessionStore::backupBeforeReplace(temp.write("v/Show.tambrelix", R"({"mixTracks": [{}]})"), std::nullopt,
                                                 noonDate);
  ASSERT_TRUE(copyV);
  EXPECT_NE(copyV->find("Show.tambrelix.bak-unreadable-"), std::string::npos);
  EXPECT_FALSE(SessionStore::backupBeforeReplace(x, std::nullopt, noonDate)) << "once per run";

  // A file of this name is copied into its own folder, without the hash prefix.
  const std::string templateFile = temp.write("template.tambrelix", "{}");
  EXPECT_EQ(SessionStore::backupBeforeReplace(templateFile, std::nullopt, noonDate),
            temp.file("template.tambrelix.bak-" + TimeStamp::stamp(noonDate)));

  // Same name and stamp into one folder: counters.
  ASSERT_FALSE(FileIO::createDirectories(temp.file("z")));
  // A chosen folder is made when needed and its copies carry no hash, so two files named
  // Show.tambrelix with the same date meet on one name and the second gets -2.
  const std::string folder = temp.file("chosen");
  const std::string stamped = Paths::join(folder, "Show.tambrelix.bak-" + TimeStamp::stamp(noonDate));
  EXPECT_EQ(SessionStore::backupBeforeReplace(temp.write("z/Show.tambrelix", "{}"), folder, noonDate), stamped);
  ASSERT_FALSE(FileIO::createDirectories(temp.file("w")));
  EXPECT_EQ(SessionStore::backupBeforeReplace(temp.write("w/Show.tambrelix", "{}"), folder, noonDate), stamped + "-2");
  EXPECT_FALSE(SessionStore::backupBeforeReplace(temp.file("missing.tambrelix"), folder, noonDate));
}

TEST(SessionStore, PruningRotatesEachKindApart) {
  TempFolder temp;
  for (const char* name :
       {"S.bak-20240101-000000", "S.bak-20240102-000000", "S.bak-20240103-000000", "S.bak-20240104-000000",
        "S.bak-unreadable-20230101-000000", "S.bak-unreadable-20230102-000000", "S.bak-unreadable-20230103-000000",
        "S.bak-notes", "T.bak-20200101-000000"})
    temp.write(name, "{}");
  // Of the four dated copies the oldest goes, as three are to stay. The unreadable ones match the
  // prefix too but are counted separately, so their three remain although their stamps are older.
  // S.bak-notes has no stamp and the T copy has another prefix, so neither is touched.
  SessionStore::pruneBackups(temp.path(), "S.bak-", 3);
  EXPECT_EQ(
      names(temp.path()),
      (std::vector<std::string>{"S.bak-20240102-000000", "S.bak-20240103-000000", "S.bak-20240104-000000",
                                "S.bak-notes", "S.bak-unreadable-20230101-000000", "S.bak-unreadable-20230102-000000",
                                "S.bak-unreadable-20230103-000000", "T.bak-20200101-000000"}));
}

TEST(SessionStore, SaveRefusesWhatCannotBeWritten) {
  TempFolder temp;
  const std::string backups = emptyBackupDirectory();
  const std::string file = temp.write("S.tambrelix", "{}");
  Session bad;
  // JSON has no way to write infinity, so the save fails; the old file and the backup folder must
  // both be left as they were.
  bad.compositionSavedAt = std::map<std::string, double>{{"/a.wav", INFINITY}};
  EXPECT_TRUE(SessionStore::save(bad, file, true, noonDate));
  EXPECT_EQ(FileIO::read(file), "{}");
  EXPECT_TRUE(names(backups).empty()) << "no copy before a refused save";
  EXPECT_TRUE(SessionStore::save(Session(), temp.file("no/such/folder/S.tambrelix"), true, noonDate));

  // Larger than the reader takes: the old file stays rather than one that would not open.
  Session::setLargestFileForTests(4096);
  auto failure = SessionStore::save(sessionWithFolder(std::string(5000, 'x')), file, true, noonDate);
  // Reset before the ASSERT, which could leave the test early and pass the small limit on to later
  // cases.
  Session::setLargestFileForTests(0);
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("larger than 4096 bytes"), std::string::npos) << *failure;
  EXPECT_EQ(FileIO::read(file), "{}");
  EXPECT_TRUE(names(backups).empty());
}

TEST(SessionStore, LoadingFallsBackToTheNewestCompleteCopy) {
  TempFolder temp;
  const std::string file = temp.file("S.tambrelix");
  const std::string copies = temp.file("copies");
  ASSERT_FALSE(FileIO::createDirectories(copies));
  temp.write("copies/S.tambrelix.bak-20240101-000000", R"({"folders": [{"name": "old", "path": "/o"}]})");
  temp.write("copies/S.tambrelix.bak-20240102-000000", R"({"folders": [{"name": "newer", "path": "/n"}]})");
  temp.write("copies/S.tambrelix.bak-20240103-000000", R"({"folders": [{"name": "cut sh)");
  // This content would decode and its stamp is the latest, yet it is no candidate: copies of the
  // unreadable kind are passed over.
  temp.write("copies/S.tambrelix.bak-unreadable-20250101-000000", "{}");
  // A half-written file and one with a bad record both lead to the copies, where 20240103 is cut
  // short and skipped, so 20240102 is taken.
  const struct {
    const char* content;  // none: no file
    const char* expected;
  } cases[] = {
      {R"({"folders": [{"name": "current", "path": "/c"}]})", "current"},
      {R"({"folders": [{"name": "half)", "newer"},
      {R"({"folders": [{"name": "current", "path": "/c"}], "mixTracks": [{}]})", "newer"},
      {nullptr, "newer"},
  };
  for (const auto& c : cases) {
    FileIO::removeFile(file).ignore("the first case has no file yet");
    if (c.content) temp.write("S.tambrelix", c.content);
    auto loaded = SessionStore::loadNewestComplete(file, copies);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->session.folders.size(), 1u);
    EXPECT_EQ(loaded->session.folders[0].name, c.expected);
  }
  EXPECT_FALSE(SessionStore::loadNewestComplete(temp.file("other.tambrelix"), copies));
}

// Local time went back before the fourth copy (the zone moved west, or the clock was set back):
// its stamp sorts first, yet it is the newest copy, kept by the prune and read back first.
TEST(SessionStore, ACopyMadeAfterLocalTimeWentBackIsTheNewest) {
  // The first three copies are dated 0, 60 and 120 seconds after 1.7e9. In the first case the
  // fourth comes at 180, but UTC+8 in POSIX notation lies eight hours west of UTC, so its stamp
  // reads earlier. In the second its time is 120 - 3600 = -3480, before the first copy.
  const struct {
    const char* zone;
    double offset;  // of the fourth copy's time from the third's
  } cases[] = {{"UTC+8", 60}, {"UTC0", -3600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    Zone zone("UTC0");
    TempFolder temp;
    const std::string file = temp.file("S.tambrelix");
    const std::string copies = temp.file("copies");
    std::vector<std::string> made;
    for (int i = 0; i < 4; ++i) {
      if (i == 3) zone.set(c.zone);
      const double at = 1.7e9 + (i == 3 ? 120 + c.offset : 60 * i);
      // Passing false leaves the copying to the explicit call below, which can be given its own
      // date.
      ASSERT_FALSE(SessionStore::save(sessionWithFolder("v" + std::to_string(i)), file, false, noonDate));
      // Without this the store would take the file as already copied, and the second round would
      // get no copy.
      SessionStore::resetBackupsForProbe();
      auto copy = SessionStore::backupBeforeReplace(file, copies, TimeStamp::fromSecondsSince1970(at));
      ASSERT_TRUE(copy);
      made.push_back(Paths::lastComponent(*copy));
    }
    ASSERT_LT(made[3], made[0]) << "the fourth copy's stamp sorts first";
    // Three copies stay and made[0] is the one to go; dropping the lowest stamp would have removed
    // made[3], the newest.
    EXPECT_EQ(names(copies), (std::vector<std::string>{made[3], made[1], made[2]}));
    ASSERT_FALSE(FileIO::removeFile(file));
    auto loaded = SessionStore::loadNewestComplete(file, copies);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->session.folders[0].name, "v3");
  }
}
