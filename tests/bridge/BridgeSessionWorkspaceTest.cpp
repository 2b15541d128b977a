/*
 * Runs session loading, saving, clearing and the startup choice against a real bridge and its
 * stores, with files in a temporary folder. SessionLifecycle decides what happens and acts through
 * the BridgeSessionWorkspace, which reads and writes the bridge's library, projects and upkeep
 * state. The tests then look at those stores, the saved file or the page's events. The last test
 * goes below the lifecycle and clears a real library database while a second connection blocks it.
 */
#include "bridge/BridgeSessionWorkspace.h"

#include "BridgeFixture.h"
#include "LibraryFixture.h"
#include "library/LibraryDatabase.h"
#include "platform/formats/SqliteDb.h"
#include "sessions/SessionLifecycle.h"

namespace {

// Answers each question without a user: unsaved changes are dropped and no save location is given,
// so a save can succeed only where the session already has a path.
class QuietPrompts : public SessionPrompts {
 public:
  std::vector<std::string> loadFailures;
  Answer askToSaveChanges(const std::optional<std::string>&) override { return Answer::dontSave; }
  std::optional<std::string> chooseSaveLocation() override { return std::nullopt; }
  void reportSaveFailure(const std::string&, const std::string&) override {}
  void reportLoadFailure(const std::string& path, const std::string&) override { loadFailures.push_back(path); }
  void notice(const std::string&) override {}
};

}  // namespace

using BridgeSessionWorkspaceTest = BridgeFixture;

TEST_F(BridgeSessionWorkspaceTest, LoadSaveAndNewGoThroughTheLiveStores) {
  const std::string sounds = folder.file("Sounds");
  FileIO::createDirectories(sounds);
  Session stored;
  stored.folders = {{"Sounds", sounds}, {"Gone", folder.file("Gone")}};
  // An empty list is set on purpose, which is not the same as leaving the optional without a
  // value.
  stored.mixTracks = std::vector<nlohmann::json>{};
  const std::string file = folder.write("Show.tambrelix", *stored.encoded());

  BridgeSessionWorkspace workspace(*bridge);
  QuietPrompts prompts;
  SessionLifecycle life(workspace, prompts, {folder.file("recovery.tambrelix"), folder.file("template.tambrelix")});
  // Loading also makes the file the current path, which is where saveSession() below writes
  // without asking.
  ASSERT_TRUE(life.loadSession(file));
  EXPECT_EQ(bridge->library().folders().size(), 2u) << "the missing folder stays, offline";
  EXPECT_EQ(bridge->libraryUpkeep().offlineFolderPaths, std::set<std::string>{folder.file("Gone")});
  EXPECT_FALSE(life.isDirty());
  bool sawLoaded = false;
  for (const auto& event : events()) {
    if (event.dump().find("sessionLoaded") != std::string::npos) sawLoaded = true;
  }
  EXPECT_TRUE(sawLoaded);

  const std::string more = folder.file("More");
  FileIO::createDirectories(more);
  // The change goes straight into the store, not through the lifecycle, which must still notice it
  // as unsaved.
  bridge->library().addFolder("More", more);
  EXPECT_TRUE(life.isDirty());
  ASSERT_TRUE(life.saveSession());
  // Read back from disk: the two folders loaded plus the one added.
  EXPECT_EQ(Session::load(file)->folders.size(), 3u);
  EXPECT_FALSE(life.isDirty());

  ASSERT_TRUE(life.newSession());
  EXPECT_TRUE(bridge->library().folders().empty());
  EXPECT_FALSE(life.currentPath());
  EXPECT_FALSE(life.isDirty());
}

TEST_F(BridgeSessionWorkspaceTest, StartupChoiceFindsTheOfflineFoldersAndProjectsOfTheWorkspaceLeft) {
  const std::string sounds = folder.file("Sounds");
  FileIO::createDirectories(sounds);
  const std::string gone = folder.file("Unplugged/Sounds");
  auto database = LibraryDatabase::atFile(folder.file("library.sqlite"));
  services.library = database.get();
  makeBridge();
  bridge->library().addFolder("Sounds", sounds);
  bridge->library().addFolder("Gone", gone);
  bridge->projectStore().replace(
      {{"Here", sounds, std::nullopt}, {"Away", folder.file("Unplugged/Show"), std::nullopt}});
  // A leftover entry that belongs to no folder. It must be gone afterwards, which shows that the
  // set is worked out anew and not added to.
  bridge->libraryUpkeep().offlineFolderPaths = {"/media/stale/Folder"};

  BridgeSessionWorkspace workspace(*bridge);
  QuietPrompts prompts;
  SessionLifecycle life(workspace, prompts, {folder.file("recovery.tambrelix"), folder.file("template.tambrelix")});
  // The recent session does not exist, so the folders and projects already in the stores stay, and
  // those whose paths are missing must be found offline.
  life.applyStartupChoice(StartupChoice::recent(folder.file("missing.tambrelix")));
  EXPECT_EQ(bridge->libraryUpkeep().offlineFolderPaths, std::set<std::string>{gone});
  EXPECT_EQ(bridge->libraryUpkeep().offlineProjectPaths, std::set<std::string>{folder.file("Unplugged/Show")});
}

using ClearingTheWorkspace = LibraryFixture;

// A new session empties the library on the library's queue, in bulk: the main thread goes on
// while the library is held, and afterwards nothing of the old rows answers a search.
TEST_F(ClearingTheWorkspace, TheLibraryIsEmptiedOffTheMainThread) {
  ASSERT_TRUE(database->addFolder("lib", libraryFolder));
  auto described = row("alpha bell.wav");
  // The word is in the description alone, so the search for "tower" shows whether that text was
  // cleared along with the names.
  described.description = "church tower";
  ASSERT_TRUE(database->insert({described, row("alphabet.wav"), row("beta.wav")}));
  auto blocker = SqliteDb::open(folder.file("library.sqlite"));
  // BEGIN IMMEDIATE takes SQLite's write lock on a second connection, so the library cannot write
  // until the rollback. If clear() waited for its writes on this thread, the rollback after it
  // could not run in time.
  ASSERT_TRUE(blocker && blocker->exec("BEGIN IMMEDIATE;"));
  // The workspace is a temporary that ends with this statement, before the lock is released, so
  // the clearing must not depend on it.
  BridgeSessionWorkspace(*bridge).clear();
  ASSERT_TRUE(blocker->exec("ROLLBACK;"));

  // There is no wait before this read: it must already see the emptied library.
  EXPECT_TRUE(database->folders().empty());
  auto count = [&](const std::string& search) {
    LibraryDatabase::Query query;
    query.search = search;
    return database->count(query, 100).value;
  };
  for (const char* search : {"", "alpha", "tower", "bet"}) EXPECT_EQ(count(search), 0) << search;
  auto index = SqliteDb::open(folder.file("library.sqlite"));
  ASSERT_TRUE(index);
  // A command to the full-text index and not a new row: SQLite checks the index and fails the
  // statement if it finds it damaged.
  EXPECT_TRUE(index->exec("INSERT INTO files_fts(files_fts) VALUES('integrity-check');"));
  {
    // Asks the index directly, since a search that joins the file rows could hide entries left
    // behind. The block ends the statement before the inserts below.
    auto indexed = index->prepare("SELECT count(*) FROM files_fts WHERE files_fts MATCH 'alpha';");
    ASSERT_TRUE(indexed && indexed->step() == SqliteStatement::Step::row);
    EXPECT_EQ(indexed->int64(0), 0);
  }

  // Later rows are found, and a deleted one leaves the index again.
  ASSERT_TRUE(database->addFolder("lib", libraryFolder));
  ASSERT_TRUE(database->insert({row("alpha two.wav"), row("alpha three.wav")}));
  EXPECT_EQ(count("alpha"), 2);
  ASSERT_TRUE(database->deletePaths({libraryFolder + "/alpha two.wav"}));
  EXPECT_EQ(count("alpha"), 1);
  EXPECT_TRUE(index->exec("INSERT INTO files_fts(files_fts) VALUES('integrity-check');"));
}
