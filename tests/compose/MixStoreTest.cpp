/*
 * Checks that MixStore keeps a mix's clips in a JSON file without losing any the user has, even
 * when the file is damaged or cannot be written. MixStoreFixture gives each test its own folder,
 * collects the notices the store sends and finds the copies kept of unreadable files. Most tests
 * put a file in place, open a store on it, change the list, and then read the disk again. The
 * store's changes give back a failure or nothing, so ASSERT_FALSE means that a change was saved.
 */
#include "compose/MixStore.h"

#include "platform/files/FileIO.h"
#include "platform/queues/TimeStamp.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

using nlohmann::json;

namespace {

MixTrack storedClip(const std::string& id, const std::string& path) {
  MixTrack t;
  t.id = id;
  t.path = path;
  t.displayName = id;
  return t;
}

struct MixStoreFixture {
  TempFolder temp;
  std::vector<std::string> notices;

  std::string file() const { return temp.file("mixtracks.json"); }
  // The notice callback refers to the fixture, so the store must not outlive it.
  std::unique_ptr<MixStore> open() {
    return std::make_unique<MixStore>(file(), [this](const std::string& text) { notices.push_back(text); });
  }
  std::vector<std::string> copies() const {
    std::vector<std::string> names;
    for (const auto& name : FileIO::list(temp.path()).value_or(std::vector<std::string>{}))
      if (name.rfind("mixtracks.json.bak-unreadable-", 0) == 0) names.push_back(name);
    return names;
  }
  // Marks the file as written by someone else, so a later write shows.
  void stamp() const { ASSERT_FALSE(FileIO::setModificationTime(file(), 1000)); }
  bool rewritten() const { return FileIO::modificationTime(file()) != 1000.0; }
};

}  // namespace

TEST(MixStore, DamageTable) {
  // Well-formed JSON, but 150001 arrays deep; it has to be handled as damage and not bring the
  // load down. The string must outlive the cases, which hold only a pointer to its characters.
  const std::string deep = "[" + std::string(150000, '[') + std::string(150000, ']') + "]";
  struct Case {
    const char* name;
    const char* content;
    size_t tracksKept;
    bool copyKept;
    bool noticed;
  };
  // An empty file is an empty mix and not damage. A track without a path or with text as its gain
  // is dropped alone, so two of the four remain, while a top level that is not a list loses
  // everything.
  const Case cases[] = {
      {"no damage", R"([{"path": "/a"}, {"path": "/b"}])", 2, false, false},
      {"empty file", "", 0, false, false},
      {"one bad track", R"([{"path": "/a"}, {}, {"path": "/b", "gain": "x"}, {"path": "/c"}])", 2, true, true},
      {"whole damage", R"({"path": "/a"})", 0, true, true},
      {"not json", "[{\"path\": ", 0, true, true},
      {"nested too deep", deep.c_str(), 0, true, true},
  };
  for (const auto& c : cases) {
    MixStoreFixture f;
    f.temp.write("mixtracks.json", c.content);
    auto store = f.open();
    EXPECT_EQ(store->tracks().size(), c.tracksKept) << c.name;
    EXPECT_EQ(f.copies().size(), c.copyKept ? 1u : 0u) << c.name;
    EXPECT_EQ(!f.notices.empty(), c.noticed) << c.name;
    EXPECT_FALSE(store->writesBlocked()) << c.name;
    if (c.copyKept) {
      // The copy has to hold the damaged text unchanged, and the notice has to name it so that the
      // user can find it.
      EXPECT_EQ(FileIO::read(f.temp.file(f.copies()[0])), std::string(c.content)) << c.name;
      EXPECT_NE(f.notices[0].find(f.copies()[0]), std::string::npos) << f.notices[0];
    }
  }
}

TEST(MixStore, OneBadTrackKeepsTheOthersInOrderAndTheNextWriteDropsIt) {
  MixStoreFixture f;
  f.temp.write("mixtracks.json", R"([{"path": "/a", "id": "A"}, {"id": "B"}, {"path": "/c", "id": "C"}])");
  auto store = f.open();
  ASSERT_EQ(store->tracks().size(), 2u);
  EXPECT_EQ(store->tracks()[1].id, "C");
  EXPECT_EQ(f.notices,
            std::vector<std::string>{"1 clip of your mix could not be read; a copy was kept (" + f.copies()[0] + ")."});
  // Of three entries, B was unreadable and A is removed now, so the write leaves only C.
  ASSERT_FALSE(store->remove("A"));
  EXPECT_EQ(json::parse(*FileIO::read(f.file())).size(), 1u);
}

TEST(MixStore, StaleTemporariesOfItsFileAreRemovedAtLoad) {
  MixStoreFixture f;
  f.temp.write(".mixtracks.json.tmp-00000000deadbeef", "{");
  f.temp.write(".compositions.json.tmp-00000000deadbeef", "{");
  auto store = f.open();
  // Only leftovers named after the store's own file are removed; one that belongs to another file
  // in the same folder stays.
  EXPECT_FALSE(FileIO::exists(f.temp.file(".mixtracks.json.tmp-00000000deadbeef")));
  EXPECT_TRUE(FileIO::exists(f.temp.file(".compositions.json.tmp-00000000deadbeef")));
}

TEST(MixStore, NoCopyMeansNoWrite) {
  MixStoreFixture f;
  const std::string damaged = R"([{"path": "/a"}, {}])";
  f.temp.write("mixtracks.json", damaged);
  // The last argument makes the copy of a damaged file, and here it reports that none could be
  // made. Writing would then destroy the only text there is, so the store has to refuse.
  auto store = std::make_unique<MixStore>(
      f.file(), [&](const std::string& text) { f.notices.push_back(text); }, Clock::system(),
      [](const std::string&, Clock::Date) { return std::optional<std::string>(); });
  EXPECT_TRUE(store->writesBlocked());
  ASSERT_EQ(f.notices.size(), 1u);
  EXPECT_NE(f.notices[0].find("will not be saved"), std::string::npos);
  EXPECT_TRUE(store->replace({storedClip("N", "/n")}));
  EXPECT_EQ(FileIO::read(f.file()), damaged);
  ASSERT_EQ(f.notices.size(), 2u) << "the change that was not saved is told";
  EXPECT_NE(f.notices[1].find("could not be saved"), std::string::npos);
}

// Whether saving starts failing after the load or the writes were blocked from it, each change
// that is not saved is told at once and then at most once a minute while it lasts; the changes
// stay, and a save that succeeds ends the streak, so the next failure is told at once.
TEST(MixStore, ChangesThatAreNotSavedAreToldAgainWhileItLasts) {
  for (bool blockedAtLoad : {false, true}) {
    SCOPED_TRACE(blockedAtLoad ? "a folder in the file's place at load" : "a folder in the file's place later");
    MixStoreFixture f;
    double now = 1.7e9;
    // A folder where the file should be makes reading and writing fail without depending on
    // permissions.
    if (blockedAtLoad) {
      ASSERT_FALSE(FileIO::createDirectories(f.file()));
    }
    MixStore store(
        f.file(), [&](const std::string& text) { f.notices.push_back(text); },
        [&] { return TimeStamp::fromSecondsSince1970(now); });
    if (!blockedAtLoad) {
      ASSERT_FALSE(FileIO::createDirectories(f.file()));
    }
    EXPECT_EQ(store.writesBlocked(), blockedAtLoad);
    const size_t atLoad = f.notices.size();
    // The minute runs from the last notice told, not from the last failure: told at 0, silent at
    // 30 and 59, told at 61, silent at 62, and told at 125, which is 64 s after 61.
    const struct {
      double at;
      size_t told;
    } steps[] = {{0, 1}, {30, 1}, {59, 1}, {61, 2}, {62, 2}, {125, 3}};
    for (const auto& step : steps) {
      now = 1.7e9 + step.at;
      auto failure = store.append(storedClip("T" + std::to_string(int(step.at)), "/t"));
      ASSERT_TRUE(failure);
      EXPECT_EQ(f.notices.size() - atLoad, step.told) << step.at;
      EXPECT_EQ(f.notices.back(), *failure);
    }
    // All six appends failed to save, yet their clips are still in the list in memory.
    EXPECT_EQ(store.tracks().size(), 6u);
    // Recovery is tried only with the store whose writes were not blocked at load.
    if (blockedAtLoad) continue;
    ASSERT_FALSE(FileIO::removeTree(f.file()));
    // With the folder gone, persist writes the whole list, including the clips whose own saves
    // failed, and this success ends the streak.
    EXPECT_FALSE(store.persist());
    EXPECT_EQ(MixStore(f.file(), nullptr).tracks().size(), 6u);
    ASSERT_FALSE(FileIO::removeFile(f.file()));
    ASSERT_FALSE(FileIO::createDirectories(f.file() + "/again"));
    // Only 1 s after the notice at 125, so a streak still running would keep silent; the fourth
    // notice shows that a new one began.
    now += 1;
    EXPECT_TRUE(store.remove("T0"));
    EXPECT_EQ(f.notices.size(), 4u) << "a new streak is told at once";
  }
}

TEST(MixStore, WhichOperationsWrite) {
  struct Case {
    const char* name;
    std::function<void(MixStore&)> operation;
    bool writes;
    std::vector<std::string> idsAfter;
  };
  // An update writes whenever the id is found, even if the clip is left as it was, while an
  // unknown id writes nothing. Removing an id held twice takes only the first. Paths move by whole
  // folder names, so "/q2/b" does not lie under "/q".
  const Case cases[] = {
      {"remove twice-held id", [](MixStore& s) { EXPECT_FALSE(s.remove("A")); }, true, {"B", "A"}},
      {"remove unknown id", [](MixStore& s) { EXPECT_FALSE(s.remove("Z")); }, false, {"A", "B", "A"}},
      {"update without change",
       [](MixStore& s) {
         bool found = false;
         EXPECT_FALSE(s.update("B", [&](MixTrack&) { found = true; }));
         EXPECT_TRUE(found);
       },
       true,
       {"A", "B", "A"}},
      {"update unknown",
       [](MixStore& s) {
         bool found = false;
         EXPECT_FALSE(s.update("Z", [&](MixTrack&) { found = true; }));
         EXPECT_FALSE(found);
       },
       false,
       {"A", "B", "A"}},
      {"replace with same list", [](MixStore& s) { EXPECT_FALSE(s.replace(s.tracks())); }, true, {"A", "B", "A"}},
      {"move paths nothing under",
       [](MixStore& s) {
         auto moved = s.movePaths("/q", "/r");
         ASSERT_TRUE(moved);
         EXPECT_EQ(*moved, 0);
       },
       false,
       {"A", "B", "A"}},
      {"move paths",
       [](MixStore& s) {
         auto moved = s.movePaths("/p", "/r");
         ASSERT_TRUE(moved);
         EXPECT_EQ(*moved, 2);
       },
       true,
       {"A", "B", "A"}},
      {"remove all", [](MixStore& s) { EXPECT_FALSE(s.removeAll()); }, true, {}},
  };
  for (const auto& c : cases) {
    MixStoreFixture f;
    ASSERT_FALSE(MixStore(f.file(), nullptr)
                     .replace({storedClip("A", "/p/a"), storedClip("B", "/q2/b"), storedClip("A", "/p/c")}));
    // Stamped after the first store has written and before the second opens, so a load that
    // rewrote the file would show as well.
    f.stamp();
    auto store = f.open();
    c.operation(*store);
    EXPECT_EQ(f.rewritten(), c.writes) << c.name;
    std::vector<std::string> ids;
    // Read by a fresh store, so the ids compared are those on disk and not those in memory.
    const MixStore reread(f.file(), nullptr);
    for (const auto& t : reread.tracks()) ids.push_back(t.id);
    EXPECT_EQ(ids, c.idsAfter) << c.name;
  }
}

TEST(MixStore, UpdateChangesOnlyTheFirstMatchAndMovePathsRebases) {
  MixStoreFixture f;
  auto store = f.open();
  ASSERT_FALSE(store->replace({storedClip("A", "/p/a"), storedClip("A", "/p/b")}));
  ASSERT_FALSE(store->update("A", [](MixTrack& t) { t.gain = 0.25; }));
  EXPECT_EQ(store->tracks()[0].gain, 0.25);
  EXPECT_EQ(store->tracks()[1].gain, 1.0);
  ASSERT_TRUE(store->movePaths("/p", "/r"));
  EXPECT_EQ(MixStore(f.file(), nullptr).tracks()[1].path, "/r/b");
  ASSERT_FALSE(store->removeAll());
  // An emptied mix is written as an empty list; the file is not deleted.
  EXPECT_EQ(FileIO::read(f.file()), "[]\n");
}
