/*
 * Tests the store that keeps compositions by sound path in compositions.json and the times of
 * cleared paths in compositions-cleared.json. Most tests write a file, open a store on it, change
 * something and then compare memory, disk, backups and notices. StoreFixture owns the folder, the
 * clock and the notices, and opening a second store shows what really reached the disk. Mind the
 * results: set, replace and removeAll return a value only on failure, so ASSERT_FALSE means
 * success, while adopt and movePaths return one on success.
 */
#include "compose/CompositionStore.h"

#include "platform/files/FileIO.h"
#include "platform/queues/Log.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <algorithm>

using nlohmann::json;

namespace {

// A composition with one piece of content. A default TrackComposition has none, and setting that
// clears the path.
TrackComposition pitch(double cents) {
  TrackComposition c;
  c.pitchCents = cents;
  return c;
}

// A store on folder/compositions.json with a clock the test sets.
struct StoreFixture {
  TempFolder temp;
  // Stores read this through the fixture at each clock call, so changing it moves time for the
  // stores already open too. The fixture must outlive them and stay in place.
  double now = 1000;
  std::vector<std::string> notices;

  std::string file() const { return temp.file("compositions.json"); }
  std::string side() const { return temp.file("compositions-cleared.json"); }
  // Each call loads the files afresh. The clock is set only after the constructor has run, so work
  // done there does not see the test's time.
  std::unique_ptr<CompositionStore> open() {
    auto store =
        std::make_unique<CompositionStore>(file(), [this](const std::string& text) { notices.push_back(text); });
    store->clock = [this] { return now; };
    return store;
  }
  // A missing file gives null. Broken JSON gives a discarded value instead of an exception,
  // because the last argument turns exceptions off.
  json onDisk(const std::string& path) const {
    auto text = FileIO::read(path);
    return text ? json::parse(*text, nullptr, false) : json();
  }
  // Counts only names that begin with the session prefix, so the .bak-partial and .bak-unreadable
  // copies stay out.
  std::vector<std::string> sessionBackups() const {
    std::vector<std::string> names;
    for (const auto& name : FileIO::list(temp.path()).value_or(std::vector<std::string>{}))
      if (name.rfind("compositions.json.bak-session-", 0) == 0) names.push_back(name);
    return names;
  }
};

// One good entry, two unreadable ones (text where a number belongs, and a bare 5) and a stub
// without content. The stub is dropped but does not count as skipped, hence 2 and not 3.
const char* const kDamagedCompositions = R"({"/d/a.wav": {"pitchCents": 300, "loopOn": true},
 "/d/bad.wav": {"selectionStart": "abc", "pitchCents": 700, "futureField": {"x": [1, 2, 3]}},
 "/d/notdict.wav": 5,
 "/d/stub.wav": {"fxChain": [], "vampCycles": 2, "savedAt": 40}})";

TEST(CompositionStore, KeepsUnreadableEntriesAsTheyAreAndCopiesTheFile) {
  StoreFixture f;
  f.temp.write("compositions.json", kDamagedCompositions);
  auto store = f.open();
  EXPECT_EQ(store->composition("/d/a.wav")->pitchCents, 300);
  EXPECT_FALSE(store->composition("/d/bad.wav"));
  EXPECT_FALSE(store->composition("/d/stub.wav"));
  EXPECT_EQ(store->skippedOnLoad(), 2);
  EXPECT_FALSE(store->fileWasUnreadable());
  EXPECT_EQ(FileIO::read(f.file() + ".bak-partial"), std::string(kDamagedCompositions));
  EXPECT_EQ(store->loadNotice(),
            "2 saved compositions could not be read; a copy was kept (compositions.json.bak-partial).");

  ASSERT_FALSE(store->set(pitch(100), "/d/new.wav"));
  json disk = f.onDisk(f.file());
  // The whole raw entry survives the write, including futureField, which the store does not know.
  EXPECT_EQ(disk["/d/bad.wav"], json::parse(kDamagedCompositions)["/d/bad.wav"]);
  EXPECT_EQ(disk["/d/notdict.wav"], 5);
  EXPECT_FALSE(disk.contains("/d/stub.wav"));
  EXPECT_TRUE(disk.contains("/d/new.wav"));

  // New work for a damaged entry's path replaces it.
  ASSERT_FALSE(store->set(pitch(55), "/d/bad.wav"));
  EXPECT_FALSE(f.onDisk(f.file())["/d/bad.wav"].contains("futureField"));
  // Only the bare 5 is left unreadable after bad.wav got new content.
  EXPECT_EQ(f.open()->skippedOnLoad(), 1);
}

TEST(CompositionStore, RepeatedPathKeepsTheLaterEntryLogsAndCopiesTheFile) {
  const std::string twice =
      R"({"/d/a.wav": {"pitchCents": 100}, "/d/b.wav": {"pitchCents": 5}, "/d/a.wav": {"pitchCents": 200}})";
  // The same path spelled once plainly and once byte by byte in the escape form.
  const std::string spelled =
      "{\"/d/\\u00e9.wav\": {\"pitchCents\": 100}, \"/d/\\u0000\\u00c3\\u0000\\u00a9.wav\": {\"pitchCents\": 200}}";
  // In the second content a zero character marks the next character as one raw byte. Bytes C3 and
  // A9 are the UTF-8 form of U+00E9, so both keys mean the same path although their JSON text
  // differs.
  for (const auto& content : {twice, spelled}) {
    StoreFixture f;
    std::vector<std::string> lines;
    Log::setCapture([&](const std::string& line) { lines.push_back(line); });
    f.temp.write("compositions.json", content);
    auto store = f.open();
    // The capture refers to lines, which ends with this round of the loop, so it has to be removed
    // before that.
    Log::setCapture(nullptr);
    EXPECT_EQ(store->skippedOnLoad(), 0) << content;
    EXPECT_EQ(FileIO::read(f.file() + ".bak-partial"), content);
    // The Finnish words mean "more than once"; exactly one such line is expected for each file.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("useammin kuin kerran") != std::string::npos; }),
              1)
        << content;
    // The repeat is logged and the file copied, but the user is not told.
    EXPECT_FALSE(store->loadNotice()) << content;
    if (content == twice) {
      EXPECT_EQ(store->composition("/d/a.wav")->pitchCents, 200);
      EXPECT_EQ(store->composition("/d/b.wav")->pitchCents, 5);
    } else {
      EXPECT_EQ(store->compositions().size(), 1u);
    }
  }
}

TEST(CompositionStore, PartialLoadWithoutACopySaysTheEntryStaysInTheFile) {
  StoreFixture f;
  f.temp.write("compositions.json", R"({"/c/a.wav": {"pitchCents": 300}, "/c/bad.wav": {"pitchCents": "x"}})");
  // A folder under the backup's name makes the copy fail, which changes the notice. With one entry
  // the wording is singular as well.
  ASSERT_FALSE(FileIO::createDirectories(f.file() + ".bak-partial"));
  auto store = f.open();
  EXPECT_EQ(store->loadNotice(), "1 saved composition could not be read; it is kept as it is in compositions.json.");
}

TEST(CompositionStore, WhollyDamagedFileIsCopiedBeforeItIsReplaced) {
  StoreFixture f;
  // Cut off in the middle, so not even the entry that looks complete can be read.
  const std::string broken = R"({"/x/a.wav": {"pitchCents": 3)";
  f.temp.write("compositions.json", broken);
  auto store = f.open();
  EXPECT_TRUE(store->compositions().empty());
  EXPECT_TRUE(store->fileWasUnreadable());
  EXPECT_EQ(store->loadNotice(),
            "Your saved compositions could not be read (compositions.json is damaged); a copy was kept "
            "(compositions.json.bak-unreadable).");
  ASSERT_FALSE(store->set(pitch(7), "/x/new.wav"));
  EXPECT_TRUE(f.onDisk(f.file()).contains("/x/new.wav"));
  // The copy still holds the broken text after the file itself was replaced by the save.
  EXPECT_EQ(FileIO::read(f.file() + ".bak-unreadable"), broken);
}

TEST(CompositionStore, WhollyDamagedFileThatCannotBeCopiedIsNeverWritten) {
  StoreFixture f;
  f.temp.write("compositions.json", "not json at all");
  // Blocks the backup copy. Without one the damaged file is the only trace of the old work, so the
  // store refuses to write over it.
  ASSERT_FALSE(FileIO::createDirectories(f.file() + ".bak-unreadable"));
  auto store = f.open();
  EXPECT_TRUE(store->set(pitch(11), "/g/a.wav"));
  EXPECT_EQ(FileIO::read(f.file()), std::string("not json at all"));
  ASSERT_TRUE(store->loadNotice());
  EXPECT_NE(store->loadNotice()->find("no backup copy could be made"), std::string::npos);
  ASSERT_EQ(f.notices.size(), 1u) << "the change that was not saved is told besides the load notice";
  EXPECT_NE(f.notices[0].find("could not be saved"), std::string::npos);
}

TEST(CompositionStore, EmptyOrMissingFileIsAnEmptyStoreWithoutNotice) {
  for (bool empty : {true, false}) {
    StoreFixture f;
    if (empty) f.temp.write("compositions.json", "");
    auto store = f.open();
    EXPECT_FALSE(store->loadNotice());
    ASSERT_FALSE(store->set(pitch(5), "/e/a.wav"));
    EXPECT_TRUE(f.onDisk(f.file()).contains("/e/a.wav"));
    // Nothing was there to lose, so neither the load nor the first save made a copy.
    EXPECT_FALSE(store->backupURL());
  }
}

TEST(CompositionStore, StaleTemporariesOfItsFilesAreRemovedAtLoad) {
  StoreFixture f;
  f.temp.write(".compositions.json.tmp-00000000deadbeef", "{");
  f.temp.write(".compositions-cleared.json.tmp-00000000deadbeef", "{");
  // Looks the same but belongs to another file, so the clean-up has to match the full name and not
  // just the .tmp- part.
  f.temp.write(".other.json.tmp-00000000deadbeef", "{");
  auto store = f.open();
  EXPECT_FALSE(FileIO::exists(f.temp.file(".compositions.json.tmp-00000000deadbeef")));
  EXPECT_FALSE(FileIO::exists(f.temp.file(".compositions-cleared.json.tmp-00000000deadbeef")));
  EXPECT_TRUE(FileIO::exists(f.temp.file(".other.json.tmp-00000000deadbeef")));
}

// A folder where the file belongs, from the load on (writes blocked) or only later (writes
// failing): each change that is not saved is told at once, then at most once a minute while it
// lasts; the next write that succeeds carries the changes and ends the streak.
TEST(CompositionStore, ChangesThatAreNotSavedAreToldAgainWhileItLasts) {
  for (bool blockedAtLoad : {false, true}) {
    SCOPED_TRACE(blockedAtLoad ? "a folder in the file's place at load" : "a folder in the file's place later");
    StoreFixture f;
    if (blockedAtLoad) {
      ASSERT_FALSE(FileIO::createDirectories(f.file()));
    }
    auto store = f.open();
    if (!blockedAtLoad) {
      ASSERT_FALSE(FileIO::createDirectories(f.file()));
    }
    // Only a folder found at load blocks writing; one that appears later makes each write fail on
    // its own.
    EXPECT_EQ(store->writesBlocked(), blockedAtLoad);
    // The minute runs from the last notice, not from the last failure: 1059 is 59 after 1000 and
    // stays silent, 1061 is 61 after and is told, and 1125 is 64 after 1061 and is told again.
    const struct {
      double at;
      size_t told;
    } steps[] = {{1000, 1}, {1030, 1}, {1059, 1}, {1061, 2}, {1062, 2}, {1125, 3}};
    for (const auto& step : steps) {
      f.now = step.at;
      auto failure = store->set(pitch(step.at), "/w/a.wav");
      ASSERT_TRUE(failure);
      EXPECT_EQ(f.notices.size(), step.told) << step.at;
      // The returned failure has the same text as the latest notice, even in the steps where no
      // new one was given.
      EXPECT_EQ(f.notices.back(), *failure);
    }
    EXPECT_EQ(store->composition("/w/a.wav")->pitchCents, 1125);
    if (blockedAtLoad) continue;
    ASSERT_FALSE(FileIO::removeTree(f.file()));
    f.now = 1126;
    EXPECT_FALSE(store->set(pitch(3), "/w/b.wav"));
    // The value for a.wav had never reached the disk; saving b.wav wrote it too.
    EXPECT_EQ(f.open()->composition("/w/a.wav")->pitchCents, 1125);
    ASSERT_FALSE(FileIO::removeFile(f.file()));
    ASSERT_FALSE(FileIO::createDirectories(f.file() + "/again"));
    // Only 2 after the notice at 1125. It is told anyway, because the successful save at 1126
    // ended the streak.
    f.now = 1127;
    EXPECT_TRUE(store->set(pitch(4), "/w/b.wav"));
    EXPECT_EQ(f.notices.size(), 4u) << "a new streak is told at once";
  }
}

TEST(CompositionStore, NoOpOperationsLeaveBothFilesUntouched) {
  StoreFixture f;
  auto store = f.open();
  ASSERT_FALSE(store->set(pitch(300), "/n/track.wav"));
  ASSERT_FALSE(store->set(pitch(5), "/n/b.wav"));
  // Clears b.wav at time 1000, which creates the side file and the tombstone the adoption below
  // runs into.
  ASSERT_FALSE(store->set(TrackComposition{}, "/n/b.wav"));
  // Fixed file times reveal a rewrite even when the bytes would come out the same.
  ASSERT_FALSE(FileIO::setModificationTime(f.file(), 3000));
  ASSERT_FALSE(FileIO::setModificationTime(f.side(), 3100));
  auto before = FileIO::read(f.file());
  auto beforeSide = FileIO::read(f.side());

  f.now = 9000;
  auto again = f.open();
  ASSERT_FALSE(again->set(pitch(300), "/n/track.wav"));
  ASSERT_FALSE(again->set(TrackComposition{}, "/n/nope.wav"));
  // Equal content is no change, however much later the incoming time is.
  ASSERT_TRUE(again->adopt({{"/n/track.wav", pitch(300)}}, {{"/n/track.wav", 99999}}, 99999));
  // Older than the stored time 1000, so the different pitch is ignored.
  ASSERT_TRUE(again->adopt({{"/n/track.wav", pitch(1)}}, {{"/n/track.wav", 10}}, 10));
  // 500 is before the tombstone's 1000, so the cleared sound does not come back.
  ASSERT_TRUE(again->adopt({{"/n/b.wav", pitch(5)}}, {{"/n/b.wav", 500}}, 500));
  ASSERT_TRUE(again->adopt({}, {}, 99999));

  EXPECT_EQ(FileIO::read(f.file()), before);
  EXPECT_EQ(FileIO::read(f.side()), beforeSide);
  EXPECT_EQ(FileIO::modificationTime(f.file()), 3000);
  EXPECT_EQ(FileIO::modificationTime(f.side()), 3100);
  EXPECT_TRUE(f.sessionBackups().empty());
}

TEST(CompositionStore, SavedAtMovesOnlyWithContent) {
  StoreFixture f;
  auto store = f.open();
  ASSERT_FALSE(store->set(pitch(300), "/s/track.wav"));
  f.now = 2000;
  // An empty chain and vampCycles are not content: the stamp stays 1000 although the clock reads
  // 2000. Pitch 301 is content and moves it.
  TrackComposition presentation = pitch(300);
  presentation.fxChain = std::vector<FXSlotSetting>{};
  presentation.vampCycles = 2;
  ASSERT_FALSE(store->set(presentation, "/s/track.wav"));
  EXPECT_EQ(store->savedAt("/s/track.wav"), 1000);
  ASSERT_FALSE(store->set(pitch(301), "/s/track.wav"));
  EXPECT_EQ(store->savedAt("/s/track.wav"), 2000);
  f.now = 9999;
  // Read back from the file; a store that stamped entries while loading would give another time.
  EXPECT_EQ(f.open()->savedAt("/s/track.wav"), 2000);
}

TEST(CompositionStore, EntryWithoutSavedAtTakesTheFileTimeAndKeepsIt) {
  StoreFixture f;
  f.temp.write("compositions.json", R"({"/l/a.wav": {"gainDb": -3}})");
  ASSERT_FALSE(FileIO::setModificationTime(f.file(), 1500));
  f.now = 5000;
  auto store = f.open();
  EXPECT_EQ(store->savedAt("/l/a.wav"), 1500);
  ASSERT_FALSE(store->set(pitch(1), "/l/b.wav"));
  // The save of b.wav gives the file a new modification time, so the 1500 has to be written into
  // the entry or the next load would take the newer time.
  EXPECT_EQ(f.onDisk(f.file())["/l/a.wav"]["savedAt"], 1500.0);
}

TEST(CompositionStore, TombstonesLiveInTheSideFileAndArePrunedAfter180Days) {
  StoreFixture f;
  // 1000 days in seconds.
  f.now = 86'400'000;
  auto store = f.open();
  ASSERT_FALSE(store->set(pitch(1), "/t/old.wav"));
  ASSERT_FALSE(store->set(TrackComposition{}, "/t/old.wav"));
  EXPECT_EQ(store->cleared().at("/t/old.wav"), 86'400'000);
  EXPECT_FALSE(f.onDisk(f.file()).contains("/t/old.wav"));
  EXPECT_EQ(f.onDisk(f.side())["cleared"]["/t/old.wav"], 86'400'000.0);

  // Exactly 180 days later the tombstone is still kept; a moment after, it goes.
  f.now = 86'400'000 + CompositionStore::tombstoneLifetime;
  store = f.open();
  ASSERT_FALSE(store->set(pitch(2), "/t/fresh.wav"));
  EXPECT_TRUE(store->cleared().contains("/t/old.wav"));
  f.now += 1;
  // Clearing another path is what prunes here: the old tombstone is now 180 days and one second
  // old, and only the new one remains in the side file.
  ASSERT_FALSE(store->set(TrackComposition{}, "/t/fresh.wav"));
  EXPECT_FALSE(store->cleared().contains("/t/old.wav"));
  EXPECT_EQ(f.onDisk(f.side())["cleared"].size(), 1u);

  // A later set of a cleared path removes its tombstone; the last one takes the side file along.
  ASSERT_FALSE(store->set(pitch(3), "/t/fresh.wav"));
  EXPECT_TRUE(store->cleared().empty());
  EXPECT_FALSE(FileIO::exists(f.side()));
}

TEST(CompositionStore, PathsThatAreNotUtf8AreStoredAndReadBack) {
  StoreFixture f;
  // Bytes E9 and A9 are not valid UTF-8 on their own, and JSON text cannot hold them as they are.
  // A hex escape in C++ takes as many hex digits as follow, so the next character must not be one.
  const std::string latin1 = "/t/caf\xE9.wav", cleared = "/t/\xA9old.wav";
  auto store = f.open();
  EXPECT_FALSE(store->set(pitch(1), cleared));
  EXPECT_FALSE(store->set(TrackComposition{}, cleared));
  EXPECT_FALSE(store->set(pitch(5), latin1));
  EXPECT_FALSE(store->set(pitch(7), "/t/plain.wav"));
  // Reopening makes both files prove the round trip: latin1 is in the main file, cleared in the
  // side file.
  store = f.open();
  ASSERT_TRUE(store->composition(latin1));
  EXPECT_EQ(store->composition(latin1)->pitchCents, 5);
  EXPECT_EQ(store->composition("/t/plain.wav")->pitchCents, 7);
  EXPECT_TRUE(store->cleared().contains(cleared));
  EXPECT_EQ(store->skippedOnLoad(), 0);
}

TEST(CompositionStore, DamagedSideFileIsCopiedAndThenReplaced) {
  StoreFixture f;
  // The side file has its own backup, and its damage does not stop the main file from being used.
  f.temp.write("compositions-cleared.json", "{ rikki");
  auto store = f.open();
  EXPECT_TRUE(store->cleared().empty());
  EXPECT_EQ(FileIO::read(f.side() + ".bak-unreadable"), std::string("{ rikki"));
  ASSERT_FALSE(store->set(pitch(6), "/t/other.wav"));
  ASSERT_FALSE(store->set(TrackComposition{}, "/t/other.wav"));
  EXPECT_EQ(f.onDisk(f.side())["cleared"]["/t/other.wav"], 1000.0);
}

TEST(CompositionStore, LegacyClearedBlockMovesToTheSideFile) {
  StoreFixture f;
  f.temp.write("compositions.json",
               R"({"/t/a.wav": {"pitchCents": 9, "savedAt": 50},
                   "__cleared__": {"note": "x", "loopOn": "tombstones", "paths": {"/t/old.wav": 77}}})");
  auto store = f.open();
  EXPECT_EQ(store->cleared().at("/t/old.wav"), 77);
  // The block is recognised by its key and not counted as an unreadable entry.
  EXPECT_EQ(store->skippedOnLoad(), 0);
  ASSERT_FALSE(store->set(pitch(10), "/t/a.wav"));
  EXPECT_FALSE(f.onDisk(f.file()).contains("__cleared__"));
  EXPECT_EQ(f.onDisk(f.side())["cleared"]["/t/old.wav"], 77.0);

  StoreFixture g;
  g.temp.write("compositions.json", R"({"/t/a.wav": {"pitchCents": 1}, "__cleared__": {"version": 9}})");
  auto other = g.open();
  ASSERT_FALSE(other->set(pitch(1), "/t/after.wav"));
  // A block without a paths table is not taken over; it stays in the main file through later
  // saves.
  EXPECT_EQ(g.onDisk(g.file())["__cleared__"]["version"], 9);
}

struct MergeCase {
  const char* name;
  double storedStamp;      // of /m/track.wav in the store, or < 0 for none stored
  bool storedAsTombstone;  // the path was cleared at storedStamp instead
  double incomingStamp;
  // Names the one list of the outcome that must hold /m/track.wav; the other three must be empty.
  const char* expectedList;
  double expectedPitch;  // 0: no composition afterwards
  size_t expectedBackups;
};

// The later time wins, and ties differ: against a stored entry an equal time keeps the store,
// against a tombstone it adds the incoming one. Only replacing stored work makes a session backup.
TEST(CompositionStore, MergeKeepsTheNewestOfEachSound) {
  const std::vector<MergeCase> cases = {
      {"store newer", 2000, false, 1500, "kept", 1, 0},
      {"equal times keep the store", 2000, false, 2000, "kept", 1, 0},
      {"session newer", 2000, false, 3000, "replaced", 2, 1},
      {"new path", -1, false, 3000, "added", 2, 0},
      {"older than tombstone", 2000, true, 1900, "skipped", 0, 0},
      {"tie with tombstone adds", 2000, true, 2000, "added", 2, 0},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    StoreFixture f;
    auto store = f.open();
    ASSERT_FALSE(store->set(pitch(50), "/m/untouched.wav"));
    if (item.storedStamp >= 0) {
      f.now = item.storedStamp;
      ASSERT_FALSE(store->set(pitch(1), "/m/track.wav"));
      // The path has to be set first, since clearing an unknown path changes nothing and would
      // leave no tombstone.
      if (item.storedAsTombstone) {
        ASSERT_FALSE(store->set(TrackComposition{}, "/m/track.wav"));
      }
    }
    // With no stamps by path, the last argument is the time of each entry. The empty composition
    // must not appear in any of the lists.
    auto outcome =
        store->adopt({{"/m/track.wav", pitch(2)}, {"/m/empty.wav", TrackComposition{}}}, {}, item.incomingStamp);
    ASSERT_TRUE(outcome);
    const std::map<std::string, std::vector<std::string>> lists = {{"kept", outcome->kept},
                                                                   {"replaced", outcome->replaced},
                                                                   {"added", outcome->added},
                                                                   {"skipped", outcome->skipped}};
    for (const auto& [list, paths] : lists)
      EXPECT_EQ(paths,
                list == item.expectedList ? std::vector<std::string>{"/m/track.wav"} : std::vector<std::string>{})
          << list;
    auto now = f.open()->composition("/m/track.wav");
    EXPECT_EQ(now ? now->pitchCents : 0, item.expectedPitch);
    EXPECT_EQ(f.sessionBackups().size(), item.expectedBackups);
    EXPECT_TRUE(store->composition("/m/untouched.wav"));
    // The copy holds pitch 1, so it was made before the entry was replaced with pitch 2.
    if (item.expectedBackups == 1) {
      json copy = f.onDisk(f.temp.file(f.sessionBackups()[0]));
      EXPECT_EQ(copy["/m/track.wav"]["pitchCents"], 1.0);
    }
  }
}

TEST(CompositionStore, MergeAgainstAnUnreadableEntryUsesItsOwnTime) {
  for (double incoming : {4000.0, 6000.0}) {
    StoreFixture f;
    // The entry cannot be read as a composition, yet its savedAt still counts: 4000 loses against
    // 5000, and 6000 replaces the entry after a backup.
    f.temp.write("compositions.json", R"({"/u/track.wav": {"selectionStart": "abc", "savedAt": 5000}})");
    auto store = f.open();
    auto outcome = store->adopt({{"/u/track.wav", pitch(2)}}, {}, incoming);
    ASSERT_TRUE(outcome);
    const bool newer = incoming > 5000;
    EXPECT_EQ(outcome->replaced.size(), newer ? 1u : 0u);
    EXPECT_EQ(outcome->kept.size(), newer ? 0u : 1u);
    EXPECT_EQ(store->composition("/u/track.wav").has_value(), newer);
    EXPECT_EQ(f.sessionBackups().size(), newer ? 1u : 0u);
  }
}

TEST(CompositionStore, AtMostFiveSessionBackupsRemain) {
  StoreFixture f;
  f.now = 1.7e9;
  auto store = f.open();
  for (int i = 0; i < 7; ++i) {
    ASSERT_FALSE(store->set(pitch(600 + i), "/r/loop" + std::to_string(i) + ".wav"));
    // Each removal makes a backup, and the clock stands still meanwhile, so copies with the same
    // time need different names or fewer than five would remain.
    ASSERT_FALSE(store->removeAll());
  }
  EXPECT_EQ(f.sessionBackups().size(), 5u);
  EXPECT_EQ(store->cleared().size(), 7u);

  // The clock went back an hour: the next copy's stamp sorts first, and it is still kept.
  f.now -= 3600;
  ASSERT_FALSE(store->set(pitch(1), "/r/late.wav"));
  ASSERT_FALSE(store->removeAll());
  auto copies = f.sessionBackups();
  std::sort(copies.begin(), copies.end());
  ASSERT_EQ(copies.size(), 5u);
  // Pruning by name alone would throw away this copy, since its earlier stamp sorts before the
  // four others.
  EXPECT_NE(FileIO::read(f.temp.file(copies[0]))->find("/r/late.wav"), std::string::npos) << copies[0];
}

TEST(CompositionStore, MovePathsCarriesEntriesAndStampsAndTombstonesTheOldPaths) {
  StoreFixture f;
  f.temp.write("compositions.json",
               R"({"/p/old/a.wav": {"pitchCents": 1, "savedAt": 10}, "/p/old/bad.wav": {"pitchCents": "x"},
                   "/p/other/c.wav": {"pitchCents": 3, "savedAt": 30}})");
  f.now = 500;
  auto store = f.open();
  auto moved = store->movePaths("/p/old", "/p/new");
  ASSERT_TRUE(moved);
  // The unreadable entry is moved and counted like the readable one; /p/other lies outside the
  // folder and stays.
  EXPECT_EQ(*moved, 2);
  EXPECT_EQ(store->composition("/p/new/a.wav")->pitchCents, 1);
  // The stamp moves along: still 10, not the 500 at which the move was made.
  EXPECT_EQ(store->savedAt("/p/new/a.wav"), 10);
  EXPECT_TRUE(store->cleared().contains("/p/old/a.wav"));
  json disk = f.onDisk(f.file());
  EXPECT_TRUE(disk.contains("/p/new/bad.wav"));
  EXPECT_FALSE(disk.contains("/p/old/bad.wav"));
  EXPECT_TRUE(disk.contains("/p/other/c.wav"));
}

TEST(CompositionStore, ReplaceMakesTheGivenTableTheWholeContent) {
  StoreFixture f;
  f.temp.write("compositions.json", kDamagedCompositions);
  auto store = f.open();
  f.now = 777;
  ASSERT_FALSE(store->replace({{"/d/only.wav", pitch(9)}}));
  json disk = f.onDisk(f.file());
  // Unlike set, replace drops the unreadable entries as well, so one entry is left of the four.
  EXPECT_EQ(disk.size(), 1u);
  EXPECT_EQ(disk["/d/only.wav"]["savedAt"], 777.0);
}

TEST(CompositionStore, NonFiniteNumbersAreNotWrittenAsNull) {
  StoreFixture f;
  auto store = f.open();
  ASSERT_FALSE(store->set(pitch(1), "/f/a.wav"));
  // JSON has no NaN and the library would write null for it, so the save fails and is told, and
  // the file keeps its earlier content.
  EXPECT_TRUE(store->set(pitch(std::numeric_limits<double>::quiet_NaN()), "/f/b.wav"));
  EXPECT_FALSE(f.onDisk(f.file()).contains("/f/b.wav"));
  EXPECT_EQ(f.notices.size(), 1u);
}

}  // namespace

TEST(CompositionStore, FileNestedTooDeepIsUnreadableNotACrash) {
  StoreFixture f;
  // The brackets are balanced, so depth alone makes the file unreadable. It is treated like other
  // wholly damaged files: an empty store and a full copy.
  const std::string deep = "{\"/d/a.wav\": " + std::string(150000, '[') + std::string(150000, ']') + "}";
  f.temp.write("compositions.json", deep);
  auto store = f.open();
  EXPECT_TRUE(store->compositions().empty());
  EXPECT_TRUE(store->fileWasUnreadable());
  EXPECT_EQ(FileIO::read(f.file() + ".bak-unreadable"), deep);
}
