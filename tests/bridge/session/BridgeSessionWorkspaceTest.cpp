/*
 * Opens, saves and clears sessions through a SessionLifecycle whose workspace is the live bridge,
 * and checks what reaches the library, projects, mix, compositions and allowed roots. Most tests
 * build a workspace on the bridge, prompts that record and a lifecycle with a recovery and a
 * template file, then load a file or apply a startup choice. The results are read from the stores,
 * the recorded prompts and the bridge's notices. Several tests damage or block a file first and
 * expect either nothing changed or a repaired copy. The last one prints timings and is skipped
 * unless asked for.
 */
#include "bridge/session/BridgeSessionWorkspace.h"

#include "bridge/BridgeFixture.h"
#include "bridge/LibraryFixture.h"
#include "bridge/library/LibraryUpkeep.h"
#include "bridge/mix/MixHandlers.h"
#include "bridge/online/OnlineSources.h"
#include "compose/TrackComposition.h"
#include "library/LibraryDatabase.h"
#include "platform/files/ExclusiveCopy.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/files/WriteFence.h"
#include "platform/formats/SqliteDb.h"
#include "projects/RenameJournal.h"
#include "sessions/SessionLifecycle.h"
#include "sessions/SessionStore.h"
#include "state/AppNotices.h"
#include "support/SessionCalls.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

// Lets a test run without a user: unsaved changes are dropped and no save location is offered.
// Load failures are recorded by path alone, without the reason, so tests can compare the list with
// the file they opened.
class QuietPrompts : public SessionPrompts {
 public:
  std::vector<std::string> loadFailures;
  std::vector<std::string> notices;
  Answer askToSaveChanges(const std::optional<std::string>&) override { return Answer::dontSave; }
  std::optional<std::string> chooseSaveLocation() override { return std::nullopt; }
  void reportSaveFailure(const std::string&, const std::string&) override {}
  void reportLoadFailure(const std::string& path, const std::string&) override { loadFailures.push_back(path); }
  void notice(const std::string& text) override { notices.push_back(text); }
};

// Returns bare names, not paths, in the order the folder lists them. A folder that cannot be
// listed gives an empty result, the same as one without copies.
std::vector<std::string> unreadableCopies(const std::string& folder) {
  std::vector<std::string> copies;
  for (const auto& name : FileIO::list(folder).value_or(std::vector<std::string>{}))
    if (name.find(".bak-unreadable-") != std::string::npos) copies.push_back(name);
  return copies;
}

}  // namespace

using BridgeSessionWorkspaceTest = BridgeFixture;

// Walks one session through its life: opened from a file, changed, saved, and replaced by a new
// one. The dirty state is checked after each step.
TEST_F(BridgeSessionWorkspaceTest, LoadSaveAndNewGoThroughTheLiveStores) {
  const std::string sounds = folder.file("Sounds");
  ASSERT_FALSE(FileIO::createDirectories(sounds));
  Session stored;
  // The online sources' download folders are never restored as library folders.
  const std::string originals = OnlineSources::originalsDirectory("commons");
  const std::string freesound = Folders::musicFolder() + "/TAMBRELIX/Freesound";
  ASSERT_FALSE(FileIO::createDirectories(freesound));
  // Of these four, two are expected to arrive: "Sounds", and "Gone", which was not created and so
  // counts as offline. The two download folders exist on disk, so being filtered out cannot be
  // explained by their being missing.
  stored.folders = {
      {"Sounds", sounds}, {"Gone", folder.file("Gone")}, {"Originals", originals}, {"Freesound", freesound}};
  // The field is optional: an empty list says that the session has a mix without clips, while no
  // value would say nothing about the mix.
  stored.mixTracks = std::vector<nlohmann::json>{};
  const std::string file = folder.write("Show.tambrelix", *stored.encoded());

  BridgeSessionWorkspace workspace(*bridge);
  QuietPrompts prompts;
  SessionLifecycle life(workspace, prompts, {folder.file("recovery.tambrelix"), folder.file("template.tambrelix")});
  ASSERT_TRUE(life.loadSession(file));
  EXPECT_EQ(bridge->library().folders().size(), 2u) << "the missing folder stays, offline";
  EXPECT_EQ(LibraryUpkeep::state(*bridge).offlineFolderPaths, std::set<std::string>{folder.file("Gone")});
  EXPECT_FALSE(life.isDirty());
  bool sawLoaded = false;
  // Searches the text of each event, so the check does not depend on where in the message the name
  // stands.
  for (const auto& event : events()) {
    if (event.dump().find("sessionLoaded") != std::string::npos) sawLoaded = true;
  }
  EXPECT_TRUE(sawLoaded);

  const std::string more = folder.file("More");
  ASSERT_FALSE(FileIO::createDirectories(more));
  bridge->library().addFolder("More", more);
  EXPECT_TRUE(life.isDirty());
  ASSERT_TRUE(saved(life));
  // The two folders that were restored plus "More". The offline folder is saved too, and the
  // download folders have not come back.
  EXPECT_EQ(Session::load(file)->folders.size(), 3u);
  EXPECT_FALSE(life.isDirty());

  ASSERT_TRUE(replaced(life));
  EXPECT_TRUE(bridge->library().folders().empty());
  EXPECT_FALSE(life.currentPath());
  EXPECT_FALSE(life.isDirty());
}

// Leaves a workspace with one present and one missing path in both lists, then applies a startup
// choice whose file does not exist. No session replaces the workspace, so its own lists are the
// ones checked against the disk.
TEST_F(BridgeSessionWorkspaceTest, StartupChoiceFindsTheOfflineFoldersAndProjectsOfTheWorkspaceLeft) {
  const std::string sounds = folder.file("Sounds");
  ASSERT_FALSE(FileIO::createDirectories(sounds));
  const std::string gone = folder.file("Unplugged/Sounds");
  auto database = LibraryDatabase::atFile(folder.file("library.sqlite"));
  serviceSet.use(*database);
  // A new bridge is needed for the database just put into serviceSet to take effect.
  makeBridge();
  bridge->library().addFolder("Sounds", sounds);
  bridge->library().addFolder("Gone", gone);
  // The project "Here" borrows the existing sounds folder, so exactly one project is missing from
  // the disk.
  bridge->projectStore().replace(
      {{"Here", sounds, std::nullopt}, {"Away", folder.file("Unplugged/Show"), std::nullopt}});
  // A path that is in neither list. It has to disappear, which shows that the set is computed anew
  // and not merely added to.
  LibraryUpkeep::state(*bridge).offlineFolderPaths = {"/media/stale/Folder"};

  BridgeSessionWorkspace workspace(*bridge);
  QuietPrompts prompts;
  SessionLifecycle life(workspace, prompts, {folder.file("recovery.tambrelix"), folder.file("template.tambrelix")});
  auto& upkeep = LibraryUpkeep::state(*bridge);
  life.applyStartupChoice(StartupChoice::recent(folder.file("missing.tambrelix")));
  // The disk is asked in the background and the answer comes in on the main queue, so the set
  // changes only while that queue runs.
  EXPECT_TRUE(MainQueue::runUntil([&] { return upkeep.offlineFolderPaths == std::set<std::string>{gone}; }, 30));
  EXPECT_EQ(upkeep.offlineProjectPaths, std::set<std::string>{folder.file("Unplugged/Show")});

  // Lists that changed while the disk was asked (a session opened at once) keep the sets they came with.
  life.applyStartupChoice(StartupChoice::recent(folder.file("missing.tambrelix")));
  // Changes the folder list before the main queue has run again, so the pending answer belongs to
  // a list that no longer holds.
  bridge->library().addFolder("Later", folder.file("Unplugged/Later"));
  // A value no check of these folders could produce: if it is still there at the end, the late
  // answer was dropped.
  upkeep.offlineFolderPaths = {"/as/the/session/said"};
  // Two steps: first the background work has to end, then the main queue gets time to deliver what
  // that work posted last. Checking after the first step alone could pass merely because the
  // answer had not arrived yet.
  MainQueue::runUntil([] { return GlobalQueue::waitUntilIdle(0.01); }, 30);
  MainQueue::runFor(0.05);
  EXPECT_EQ(upkeep.offlineFolderPaths, std::set<std::string>{"/as/the/session/said"});
}

// A library that cannot be opened keeps no session from opening: the other stores take it, the
// user is told, and saving the session keeps its library folders.
TEST_F(BridgeSessionWorkspaceTest, ASessionOpensWithoutALibraryThatCannotBeOpened) {
  // A plain file stands where a folder is needed, so the database below it can be neither found
  // nor created.
  folder.write("blocked", "a file where the library's folder belongs");
  auto database = LibraryDatabase::atFile(folder.file("blocked/library.sqlite"));
  ASSERT_FALSE(database->isOpen());
  serviceSet.use(*database);
  makeBridge();
  const std::string sounds = folder.file("Sounds");
  ASSERT_FALSE(FileIO::createDirectories(sounds));
  Session stored;
  // The session holds one thing that needs the library, a folder, and one that does not, a
  // project. The second shows that opening goes on past the closed library.
  stored.folders = {{"Sounds", sounds}};
  stored.projects = {{"Show", folder.file("Show"), std::nullopt}};
  const std::string file = folder.write("Show.tambrelix", *stored.encoded());

  BridgeSessionWorkspace workspace(*bridge);
  QuietPrompts prompts;
  SessionLifecycle life(workspace, prompts, {folder.file("recovery.tambrelix"), folder.file("template.tambrelix")});
  ASSERT_TRUE(life.loadSession(file));
  EXPECT_TRUE(prompts.loadFailures.empty());
  ASSERT_EQ(bridge->projectStore().projects().size(), 1u);
  EXPECT_EQ(bridge->projectStore().projects()[0].path, folder.file("Show"));
  EXPECT_EQ(bridge->appNotices().pendingTexts(), std::vector<std::string>{BridgeSessionWorkspace::libraryClosedNotice});
  EXPECT_FALSE(life.isDirty());
  ASSERT_TRUE(saved(life));
  // The closed library cannot hold the folder, so finding it in the file shows that the workspace
  // carried it from opening to saving. From here on this variable hides the helper of the same
  // name.
  auto saved = Session::load(file);
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->folders.size(), 1u);
  EXPECT_EQ(saved->folders[0].path, sounds);

  ASSERT_TRUE(replaced(life));
  // The folders carried for the closed library belong to the session that was left. If they
  // stayed, the next save would write them into a session they are not part of.
  EXPECT_TRUE(workspace.snapshot().folders.empty());
  // The bridge goes before the local database it was built on.
  bridge.reset();
}

namespace {

// A workspace with a library folder, a project and a mix clip, to see that nothing of it changes.
class KeptWorkspace : public BridgeSessionWorkspaceTest {
 protected:
  // The base set-up has already made a bridge, so a second one is made once the database is in
  // serviceSet. The stores are filled after that, on the bridge the tests use.
  void SetUp() override {
    BridgeSessionWorkspaceTest::SetUp();
    database = LibraryDatabase::atFile(folder.file("library.sqlite"));
    serviceSet.use(*database);
    makeBridge();
    sounds = folder.file("Sounds");
    ASSERT_FALSE(FileIO::createDirectories(sounds));
    ASSERT_FALSE(FileIO::createDirectories(folder.file("mix")));
    // The mix file gets a folder of its own, so a test can put something else in its place without
    // touching the other state files.
    MixHandlers::state(*bridge).store = std::make_unique<MixStore>(folder.file("mix/mixtracks.json"));
    bridge->library().addFolder("Sounds", sounds);
    bridge->projectStore().replace({{"Show", folder.file("Show"), std::nullopt}});
    MixTrack clip;
    clip.id = "kept";
    clip.path = sounds + "/kick.wav";
    ASSERT_FALSE(MixHandlers::store(*bridge).replace({clip}));
    // Read last, after the project was stored, so that expectUnchanged can compare the file byte
    // for byte.
    projectsOnDisk = *FileIO::read(folder.file("projects.json"));
  }

  // A session that would replace all of it.
  Session replacing() const {
    // Differs from the workspace in each part: another folder, no projects, and a mix that is
    // present but empty. Even a partly applied session would therefore remove or add something
    // expectUnchanged looks at.
    Session session;
    session.folders = {{"Other", folder.file("Other")}};
    session.mixTracks = std::vector<nlohmann::json>{};
    return session;
  }

  // Checks the stores in memory, the project file on disk and the allowed roots: a session that
  // failed to open must not leave its folder readable. An ASSERT that fails here returns from this
  // helper only, and the calling test goes on.
  void expectUnchanged() {
    ASSERT_EQ(bridge->library().folders().size(), 1u);
    EXPECT_EQ(bridge->library().folders()[0].path, sounds);
    ASSERT_EQ(bridge->projectStore().projects().size(), 1u);
    EXPECT_EQ(bridge->projectStore().projects()[0].path, folder.file("Show"));
    EXPECT_EQ(FileIO::read(folder.file("projects.json")), projectsOnDisk);
    ASSERT_EQ(MixHandlers::store(*bridge).tracks().size(), 1u);
    EXPECT_EQ(MixHandlers::store(*bridge).tracks()[0].id, "kept");
    EXPECT_FALSE(roots.isAllowed(folder.file("Other")));
  }

  std::unique_ptr<LibraryDatabase> database;
  std::string sounds;
  std::string projectsOnDisk;
};

}  // namespace

// The damaged record comes along with valid folders, so the test fails if these are applied before
// the whole session has been decoded.
TEST_F(KeptWorkspace, ASessionWithARecordThatDoesNotDecodeChangesNothing) {
  const struct {
    const char* name;
    const char* key;
    const char* value;
  } cases[] = {
      {"an empty mix clip", "mixTracks", R"([{}])"},
      {"a clip whose path is a number", "mixTracks", R"([{"path": 5}])"},
      {"a clip whose gain is text", "mixTracks", R"([{"path": "/s/a.wav", "gain": "x"}])"},
      {"a composition whose pitch is text", "compositions", R"({"/s/a.wav": {"pitchCents": "x"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = nlohmann::json::parse(*replacing().encoded());
    // Replaces a single key in an otherwise valid session, so the refusal can be put down to that
    // one record.
    text[c.key] = nlohmann::json::parse(c.value);
    const std::string file = folder.write("Damaged.tambrelix", text.dump());
    BridgeSessionWorkspace workspace(*bridge);
    QuietPrompts prompts;
    SessionLifecycle life(workspace, prompts, {folder.file("recovery.tambrelix"), folder.file("template.tambrelix")});
    EXPECT_FALSE(life.loadSession(file));
    EXPECT_EQ(prompts.loadFailures, std::vector<std::string>{file});
    EXPECT_FALSE(life.currentPath());
    expectUnchanged();
    // The last case damages the composition of this very path; none of it may have been stored.
    EXPECT_FALSE(bridge->compositionStore().composition("/s/a.wav"));
  }
}

// Every reader agrees with opening: the damaged Default Session is kept aside and rewritten from
// the workspace, and the next launch opens it.
TEST_F(KeptWorkspace, ADefaultSessionWithARecordThatDoesNotDecodeIsKeptAsACopyAndRepairedAtLaunch) {
  // Unlike a session picked by the user, a damaged Default Session is not reported as a load
  // failure. It is copied aside, and a notice tells the user.
  const struct {
    const char* name;
    const char* key;
    const char* value;
  } cases[] = {
      {"an empty mix clip", "mixTracks", R"([{}])"},
      {"a composition whose pitch is text", "compositions", R"({"/s/a.wav": {"pitchCents": "x"}})"},
  };
  const std::string templateFile = folder.file("template.tambrelix");
  auto chosen = settings->settings();
  chosen.templateSessionPath = templateFile;
  ASSERT_FALSE(settings->update(chosen));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = nlohmann::json::parse(*replacing().encoded());
    text[c.key] = nlohmann::json::parse(c.value);
    const std::string damaged = text.dump();
    folder.write("template.tambrelix", damaged);
    // Both cases use the same folder and the first one's copy stays there, so the count is
    // compared with the one before: 0 to 1, then 1 to 2.
    const auto copiesBefore = unreadableCopies(folder.path()).size();
    BridgeSessionWorkspace workspace(*bridge);
    QuietPrompts prompts;
    SessionLifecycle life(workspace, prompts, {folder.file("recovery.tambrelix"), templateFile});
    life.applyStartupChoice(StartupChoice::defaultSession());
    EXPECT_TRUE(prompts.loadFailures.empty());
    ASSERT_EQ(prompts.notices.size(), 1u);
    const auto copies = unreadableCopies(folder.path());
    ASSERT_EQ(copies.size(), copiesBefore + 1);
    // Finds the copy the notice names. From the second case on there is more than one, and the
    // notice has to name the one just made.
    const auto named = std::find_if(copies.begin(), copies.end(), [&](const std::string& name) {
      return prompts.notices[0].find(" as " + name + ". ") != std::string::npos;
    });
    ASSERT_NE(named, copies.end()) << prompts.notices[0];
    // The copy has to hold the damaged text unchanged, since the template itself is about to be
    // overwritten.
    EXPECT_EQ(FileIO::read(folder.file(*named)), damaged);
    EXPECT_TRUE(life.isDefaultSessionMode());
    expectUnchanged();
    const auto repaired = Session::load(templateFile);
    ASSERT_TRUE(repaired);
    // The repaired file lists the workspace's folder and not "Other" from the damaged session.
    ASSERT_EQ(repaired->folders.size(), 1u);
    EXPECT_EQ(repaired->folders[0].path, sounds);

    // A second lifecycle on the same files stands for the next launch. The prompts are shared, so
    // a count still at one means that nothing new was reported.
    SessionLifecycle next(workspace, prompts, {folder.file("recovery.tambrelix"), templateFile});
    next.applyStartupChoice(StartupChoice::defaultSession());
    EXPECT_EQ(prompts.notices.size(), 1u);
    EXPECT_EQ(next.currentPath(), templateFile);
    EXPECT_TRUE(next.isDefaultSessionMode());
  }
}

// The Default Session opens though a store cannot save it: the mix file a folder or immutable, or
// the state folder behind the write fence of a second instance. Each store holds the session
// while the app runs and the user is told what was not saved.
TEST_F(KeptWorkspace, TheDefaultSessionOpensWhenItsStoresCannotSaveIt) {
  enum class Unsaveable { mixFolder, mixImmutable, fenced };
  // The fence covers the whole state folder, so projects and mix both fail and two notices are
  // expected, in this order. The other two cases block the mix file alone and expect one.
  const struct {
    Unsaveable kind;
    const char* name;
    std::vector<std::string> told;  // the starts of the notices
  } cases[] = {
      {Unsaveable::mixFolder, "a folder in place of the mix file", {"Your mix could not be saved"}},
      {Unsaveable::fenced,
       "behind the write fence",
       {BridgeSessionWorkspace::projectsUnsavedNotice, "Your mix could not be saved"}},
      // Last: it is skipped where the flag cannot be set.
      {Unsaveable::mixImmutable, "an immutable mix file", {"Your mix could not be saved"}},
  };
  const std::string other = folder.file("Other");
  ASSERT_FALSE(FileIO::createDirectories(other));
  Session session = replacing();
  session.projects = {{"Next", folder.file("Next"), std::nullopt}};
  MixTrack clip;
  clip.id = "opened";
  clip.path = other + "/snare.wav";
  session.mixTracks = std::vector<nlohmann::json>{clip.toStoredJson()};
  const std::string templateFile = folder.write("template.tambrelix", *session.encoded());
  auto chosen = settings->settings();
  chosen.templateSessionPath = templateFile;
  ASSERT_FALSE(settings->update(chosen));
  const std::string mixFile = folder.file("mix/mixtracks.json");
  // Replaces the fixture's store with one that has the bridge's notice sink, so that failed saves
  // of the mix show up among the notices checked below.
  MixHandlers::state(*bridge).store = std::make_unique<MixStore>(mixFile, bridge->noticeSink());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Notices left by the case before would otherwise be counted in this one.
    bridge->appNotices().resetForProbe();
    // Undoes the blocking when the round is left early, by a failed ASSERT or by the skip. Without
    // it a closed fence or an immutable file would stay behind for later tests and for removing
    // the folder.
    struct Unfence {
      std::string mix;
      ~Unfence() {
        WriteFence::openAllForTest();
        ExclusiveCopy::dropBlockingFlags(mix);
      }
    } unfence{mixFile};
    switch (c.kind) {
      case Unsaveable::mixFolder:
        ASSERT_FALSE(FileIO::removeTree(mixFile));
        // The folder is given something inside, so it cannot be cleared away as an empty folder to
        // make room for the file.
        ASSERT_FALSE(FileIO::createDirectories(mixFile + "/occupied"));
        break;
      case Unsaveable::mixImmutable:
        // A non-zero value is the system's error number. The skip returns from the whole test
        // body, not just from this case.
        if (int error = ExclusiveCopy::setFlags(mixFile, ExclusiveCopy::immutableFlag))
          GTEST_SKIP() << "the immutable flag cannot be set here: " << std::strerror(error);
        break;
      case Unsaveable::fenced:
        // Closes the folder that holds both the project file and the mix file.
        WriteFence::close(folder.path());
        break;
    }
    BridgeSessionWorkspace workspace(*bridge);
    QuietPrompts prompts;
    SessionLifecycle life(workspace, prompts, {folder.file("recovery.tambrelix"), templateFile});
    life.applyStartupChoice(StartupChoice::defaultSession());
    EXPECT_TRUE(prompts.loadFailures.empty());
    EXPECT_EQ(life.currentPath(), templateFile);
    EXPECT_TRUE(life.isDefaultSessionMode());
    // What could not be saved is still expected in memory: the opened session's project and clip,
    // not those the fixture made.
    ASSERT_EQ(bridge->projectStore().projects().size(), 1u);
    EXPECT_EQ(bridge->projectStore().projects()[0].path, folder.file("Next"));
    ASSERT_EQ(MixHandlers::store(*bridge).tracks().size(), 1u);
    EXPECT_EQ(MixHandlers::store(*bridge).tracks()[0].id, "opened");
    EXPECT_TRUE(roots.isAllowed(other));
    const auto told = bridge->appNotices().pendingTexts();
    ASSERT_EQ(told.size(), c.told.size()) << ::testing::PrintToString(told);
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the notice begins with the expected text.
    for (size_t i = 0; i < told.size(); ++i) EXPECT_EQ(told[i].rfind(c.told[i], 0), 0u) << told[i];
    EXPECT_FALSE(life.isDirty());

    // Writable again for the next case: the mix file back, the workspace as the fixture made it.
    WriteFence::openAllForTest();
    // The order matters: an immutable file cannot be removed, so the flag goes first. The empty
    // mix then written makes the file anew, which the immutable case needs, as a flag can be set
    // only on a file that exists.
    ExclusiveCopy::dropBlockingFlags(mixFile);
    ASSERT_FALSE(FileIO::removeTree(mixFile));
    ASSERT_FALSE(MixHandlers::store(*bridge).replace(std::vector<MixTrack>{}));
  }
}

// A library file that is no database (random bytes, or a device in its place) is kept aside as a
// dated copy and made again: the Default Session opens with its folders in the new library, the
// user is told once, and the next start opens the new library as it is.
TEST_F(BridgeSessionWorkspaceTest, ADamagedLibraryIsKeptAsideAndBuiltAgainFromTheSession) {
  // The device case covers a path whose contents never end, where reading or copying the data
  // would not finish.
  const struct {
    const char* name;
    bool device;
  } cases[] = {{"random bytes", false}, {"a device in its place", true}};
  const std::string sounds = folder.file("Sounds");
  ASSERT_FALSE(FileIO::createDirectories(sounds));
  Session session;
  session.folders = {{"Sounds", sounds}};
  const std::string templateFile = folder.write("template.tambrelix", *session.encoded());
  auto chosen = settings->settings();
  chosen.templateSessionPath = templateFile;
  ASSERT_FALSE(settings->update(chosen));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a library folder of its own, so the copies made in one are not counted in the
    // other.
    const std::string libraryFolder = folder.file(std::string("library-") + (c.device ? "device" : "bytes"));
    ASSERT_FALSE(FileIO::createDirectories(libraryFolder));
    const std::string file = libraryFolder + "/library.sqlite";
    std::string bytes;
    // Bytes that look random but are the same in each run: the product wraps at 32 bits and the
    // cast keeps the low eight bits after the shift. Index 0 gives 0 and index 1 gives 187, so the
    // file does not begin with the header text of an SQLite database.
    for (int i = 0; i < 8192; ++i) bytes += static_cast<char>((static_cast<unsigned>(i) * 2654435761u) >> 13);
    if (c.device) {
      ASSERT_EQ(::symlink("/dev/zero", file.c_str()), 0);
    } else {
      folder.write(Paths::lastComponent(libraryFolder) + "/library.sqlite", bytes);
      // SQLite keeps its write-ahead log under this name beside the database. The log belongs to
      // the damaged file, so it has to be set aside with it and not be left next to the new one.
      folder.write(Paths::lastComponent(libraryFolder) + "/library.sqlite-wal", "a log of the damaged file");
    }
    auto database = LibraryDatabase::atFile(file);
    // The library is open already at this point: the damaged file has been set aside and a new one
    // made while opening.
    ASSERT_TRUE(database->isOpen());
    serviceSet.use(*database);
    makeBridge();
    bridge->appNotices().resetForProbe();
    BridgeSessionWorkspace workspace(*bridge);
    QuietPrompts prompts;
    SessionLifecycle life(workspace, prompts, {folder.file("recovery.tambrelix"), templateFile});
    life.applyStartupChoice(StartupChoice::defaultSession());
    EXPECT_TRUE(prompts.loadFailures.empty());
    EXPECT_EQ(life.currentPath(), templateFile);
    ASSERT_EQ(bridge->library().folders().size(), 1u);
    EXPECT_EQ(bridge->library().folders()[0].path, sounds);

    auto copies = unreadableCopies(libraryFolder);
    // Random bytes leave two copies, the database and its log; the device has no log and leaves
    // one.
    ASSERT_EQ(copies.size(), c.device ? 1u : 2u) << ::testing::PrintToString(copies);
    // Puts the copy of the log after the copy of the database, since the order of a folder listing
    // is not fixed and the checks below go by index.
    std::sort(copies.begin(), copies.end(), [](const std::string& a, const std::string& b) {
      return a.find("-wal") == std::string::npos && b.find("-wal") != std::string::npos;
    });
    EXPECT_EQ(copies[0].rfind("library.sqlite.bak-unreadable-", 0), 0u) << copies[0];
    if (c.device) {
      // The link itself was moved aside, not the data behind it.
      EXPECT_TRUE(FileIO::isSymlink(Paths::join(libraryFolder, copies[0])));
    } else {
      // Compared inside EXPECT_TRUE, so that a failure prints the message and not thousands of raw
      // bytes.
      EXPECT_TRUE(FileIO::read(Paths::join(libraryFolder, copies[0])) == bytes) << "the copy holds the file's bytes";
      EXPECT_EQ(copies[1].rfind("library.sqlite-wal.bak-unreadable-", 0), 0u) << copies[1];
      EXPECT_EQ(FileIO::read(Paths::join(libraryFolder, copies[1])), "a log of the damaged file");
    }
    EXPECT_EQ(bridge->appNotices().pendingTexts(),
              std::vector<std::string>{BridgeSessionWorkspace::librarySetAsideNotice(copies[0])});
    EXPECT_TRUE(replaced(life));
    EXPECT_EQ(bridge->appNotices().pendingTexts().size(), 1u) << "told once";

    // The session's folders are scanned in the background: the scans end before their library goes.
    EXPECT_TRUE(MainQueue::runUntil([] { return GlobalQueue::waitUntilIdle(0.01); }, 60));
    // The bridge goes before its database, and the database is closed before the same file is
    // opened again as the next start would do.
    bridge.reset();
    database.reset();
    auto next = LibraryDatabase::atFile(file);
    ASSERT_TRUE(next->isOpen());
    // Nothing was set aside this time, and the number of copies stays the same: the new library is
    // accepted as it is.
    EXPECT_FALSE(next->takeSetAsideCopy());
    EXPECT_EQ(unreadableCopies(libraryFolder).size(), copies.size());
    next.reset();
  }
}

// Whether an old path is rewritten depends on when the session was saved compared with the rename,
// so that a later session which uses the old name again on purpose keeps it.
TEST_F(BridgeSessionWorkspaceTest, RenamesAreReplayedFromTheTimeTheSessionWasSaved) {
  // The journal gets a fixed clock, so the rename below is dated 2000 and the cases can lie
  // clearly before or after it.
  RenameJournal journal(folder.file("project-renames.json"), [] { return 2000.0; });
  const std::string oldPath = folder.file("P/Old");
  const std::string newPath = folder.file("P/New");
  ASSERT_FALSE(journal.begin(oldPath, newPath, "New"));
  ASSERT_FALSE(journal.setPhase(RenameJournal::Phase::done, oldPath, newPath));
  serviceSet.use(journal);
  makeBridge();
  // The session's own stamp decides over the file's time. Saved at 1000 it is rewritten though the
  // file was touched at 3000; saved at 3000 it is left alone though the file says 1000. Without a
  // stamp the file's 1000 counts, which is before 2000, so the path is rewritten.
  const struct {
    const char* name;
    std::optional<double> savedAt;
    double modified;
    bool renamed;
  } cases[] = {
      {"saved before, touched after the rename", 1000, 3000, true},
      {"saved after the rename", 3000, 1000, false},
      {"no stamp: the modification time", std::nullopt, 1000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session stored;
    stored.projects = {{"Old", oldPath, std::nullopt}};
    stored.savedAt = c.savedAt;
    const std::string file = folder.write("Set.tambrelix", *stored.encoded());
    // Has to come after the write, which would set the time to now.
    ASSERT_EQ(FileIO::setModificationTime(file, c.modified), std::nullopt);
    BridgeSessionWorkspace workspace(*bridge);
    QuietPrompts prompts;
    SessionLifecycle life(workspace, prompts, {folder.file("recovery.tambrelix"), folder.file("template.tambrelix")});
    ASSERT_TRUE(life.loadSession(file));
    ASSERT_EQ(bridge->projectStore().projects().size(), 1u);
    EXPECT_EQ(bridge->projectStore().projects()[0].path, c.renamed ? newPath : oldPath);
  }
}

using ClearingTheWorkspace = LibraryFixture;

// A new session empties the library on the library's queue, in bulk: the main thread goes on
// while the library is held, and afterwards nothing of the old rows answers a search.
TEST_F(ClearingTheWorkspace, TheLibraryIsEmptiedOffTheMainThread) {
  ASSERT_TRUE(database->addFolder("lib", libraryFolder));
  auto described = row("alpha bell.wav");
  // A word that is not in the file name, so the search for "tower" can find this row only through
  // its description.
  described.description = "church tower";
  ASSERT_TRUE(database->insert({described, row("alphabet.wav"), row("beta.wav")}));
  auto blocker = SqliteDb::open(folder.file("library.sqlite"));
  // Takes SQLite's write lock on a second connection, so the library cannot write until the
  // rollback. If clear() did the work on this thread, it would be stuck here, as the rollback
  // comes after it on the same thread.
  ASSERT_TRUE(blocker && blocker->exec("BEGIN IMMEDIATE;"));
  BridgeSessionWorkspace(*bridge).clear();
  ASSERT_TRUE(blocker->exec("ROLLBACK;"));

  EXPECT_TRUE(database->folders().empty());
  auto count = [&](const std::string& search) {
    LibraryDatabase::Query query;
    query.search = search;
    return database->count(query, 100).value;
  };
  // The empty search covers all rows, "alpha" and "bet" go by the names, and "tower" by the
  // description.
  for (const char* search : {"", "alpha", "tower", "bet"}) EXPECT_EQ(count(search), 0) << search;
  // A connection past the library's own code, to look at the search index itself and not just at
  // the answers built on it.
  auto index = SqliteDb::open(folder.file("library.sqlite"));
  ASSERT_TRUE(index);
  // Written as an insert but adds no row: SQLite's full-text search takes it as a command to check
  // the index, and it fails if the index is damaged.
  EXPECT_TRUE(index->exec("INSERT INTO files_fts(files_fts) VALUES('integrity-check');"));
  {
    // The block ends the statement before the library writes again; one left standing on a row
    // would keep its read open.
    auto indexed = index->prepare("SELECT count(*) FROM files_fts WHERE files_fts MATCH 'alpha';");
    ASSERT_TRUE(indexed && indexed->step() == SqliteStatement::Step::row);
    EXPECT_EQ(indexed->int64(0), 0);
  }

  // Later rows are found, and a deleted one leaves the index again.
  ASSERT_TRUE(database->addFolder("lib", libraryFolder));
  // Refilling shows that the bulk clearing left the index usable: two rows are found, then one
  // after the deletion, and the index is checked once more.
  ASSERT_TRUE(database->insert({row("alpha two.wav"), row("alpha three.wav")}));
  EXPECT_EQ(count("alpha"), 2);
  ASSERT_TRUE(database->deletePaths({libraryFolder + "/alpha two.wav"}));
  EXPECT_EQ(count("alpha"), 1);
  EXPECT_TRUE(index->exec("INSERT INTO files_fts(files_fts) VALUES('integrity-check');"));
}

// A Default Session of 340 compositions with a large effect state each (about 34 MB) opens at the
// next launch as the application wrote it.
TEST_F(BridgeSessionWorkspaceTest, ALargeDefaultSessionTheApplicationWroteOpensAtTheNextLaunch) {
  CompositionStore::Table compositions;
  // 340 states of 100,000 characters come to 34,000,000 characters before anything else is
  // written, which is the size the file has to exceed below.
  for (int i = 0; i < 340; ++i) {
    TrackComposition composition;
    FXSlotSetting slot;
    slot.identifier = "lv2:http://example.org/reverb";
    // The letters run from A to Z and start again at index 26, so neighbouring states differ while
    // staying within the Base64 alphabet.
    slot.stateBase64 = std::string(100000, static_cast<char>('A' + i % 26));
    composition.fxChain = std::vector<FXSlotSetting>{slot};
    compositions[folder.file("Sounds/take " + std::to_string(i) + ".wav")] = composition;
  }
  ASSERT_FALSE(bridge->compositionStore().replace(compositions));
  const std::string templateFile = folder.file("template.tambrelix");
  BridgeSessionWorkspace workspace(*bridge);
  QuietPrompts prompts;
  {
    // The first launch finds no template file and writes it from the workspace, so the file opened
    // later is the application's own work. The block ends this lifecycle before the next one
    // starts.
    SessionLifecycle first(workspace, prompts, {folder.file("recovery.tambrelix"), templateFile});
    first.applyStartupChoice(StartupChoice::defaultSession());
    ASSERT_TRUE(first.isDefaultSessionMode());
  }
  // A missing file counts as size 0 and fails here, before the second launch could quietly write a
  // new one.
  ASSERT_GT(FileIO::size(templateFile).value_or(0), int64_t(34000000));

  SessionLifecycle next(workspace, prompts, {folder.file("recovery.tambrelix"), templateFile});
  next.applyStartupChoice(StartupChoice::defaultSession());
  // The prompts are shared by both launches, so a notice or a load failure from either of them
  // fails here.
  EXPECT_TRUE(prompts.notices.empty());
  EXPECT_TRUE(prompts.loadFailures.empty());
  EXPECT_TRUE(unreadableCopies(folder.path()).empty());
  EXPECT_EQ(next.currentPath(), templateFile);
  EXPECT_TRUE(next.isDefaultSessionMode());
  EXPECT_EQ(bridge->compositionStore().compositions().size(), 340u);
}

namespace {

// Counts the processor time of the calling thread alone, so waiting and work on other threads do
// not show. The nanoseconds become a fraction: 2 s and 500,000,000 ns give 2.5.
double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

}  // namespace

// Main-thread CPU of the 3 s dirty check and of a save with a large session: as the main thread
// did it when it encoded the whole session itself, and as it does now, handing that to the writer.
// Prints figures and is no gate: TAMBRELIX_SESSION_BENCHMARK=<compositions> runs it.
TEST_F(KeptWorkspace, BenchmarkOfALargeSession) {
  const char* size = std::getenv("TAMBRELIX_SESSION_BENCHMARK");
  if (!size) GTEST_SKIP() << "a benchmark: TAMBRELIX_SESSION_BENCHMARK=<compositions> runs it";
  // Text that is not a number gives 0, and the benchmark then runs on an empty table.
  const int count = std::atoi(size);
  // About the size each composition takes in the sessions the application writes.
  CompositionStore::Table table;
  for (int i = 0; i < count; ++i) {
    TrackComposition composition;
    composition.pitchCents = i;
    composition.selectionStart = 0.5;
    composition.selectionEnd = 2.5;
    composition.fadeCurve = std::vector<double>(60, 0.123456789);
    composition.fxCurve = std::vector<double>(60, 0.987654321);
    table[folder.file("Sounds/take " + std::to_string(i) + ".wav")] = composition;
  }
  ASSERT_TRUE(bridge->compositionStore().adopt(table, {}, 1e9));
  BridgeSessionWorkspace workspace(*bridge);
  QuietPrompts prompts;
  SessionLifecycle life(workspace, prompts, {folder.file("recovery.tambrelix"), folder.file("template.tambrelix")});
  // The first runner sends work to the background, the second brings results back to the main
  // queue. Those results arrive only when that queue is run, which idle() does.
  life.setRunners(
      [](std::function<void()> work) { GlobalQueue::async(GlobalQueue::Priority::userInitiated, std::move(work)); },
      [](std::function<void()> work) { MainQueue::async(std::move(work)); });
  // Waits for the background work and then lets the main queue deliver the results. Called between
  // measurements, so that leftover work of one step is not charged to the next.
  auto idle = [] {
    MainQueue::runUntil([] { return GlobalQueue::waitUntilIdle(0.01); }, 600);
    MainQueue::runFor(0.05);
  };
  const std::string file = folder.file("Big.tambrelix");
  // The counter lives in the lambda, so the pitch goes -1, -2 and so on. The table holds values
  // from 0 up, so a call does change the composition.
  auto edit = [&, n = 0]() mutable {
    TrackComposition changed;
    changed.pitchCents = -1 - n++;
    ASSERT_FALSE(bridge->compositionStore().set(changed, folder.file("Sounds/take 0.wav")));
  };

  // First the whole work on this thread: one snapshot and encoding for the check, then a save and
  // a second encoding, as a new state to compare with.
  double t0 = threadCpuSeconds();
  const auto encoded = workspace.snapshot().comparisonEncoding();
  const double wholeCheck = threadCpuSeconds() - t0;
  t0 = threadCpuSeconds();
  ASSERT_FALSE(SessionStore::save(workspace.snapshot(), file, true));
  workspace.snapshot().comparisonEncoding();
  const double wholeSave = threadCpuSeconds() - t0;

  // Makes the filled workspace the clean state. The wait lets this finish before the edit, so that
  // the edit is seen as a change against it.
  life.adoptWorkspace();
  idle();
  edit();
  t0 = threadCpuSeconds();
  EXPECT_TRUE(life.isDirty());
  const double firstCheck = threadCpuSeconds() - t0;
  // Nothing is edited between the two checks, so the second shows what a repeated check costs once
  // the background work has ended.
  idle();
  t0 = threadCpuSeconds();
  EXPECT_TRUE(life.isDirty());
  const double laterCheck = threadCpuSeconds() - t0;
  bool written = false;
  t0 = threadCpuSeconds();
  // The callback comes in during idle(), so the time taken right after this call covers just what
  // the main thread does to hand the save over.
  life.writeSession(file, true, [&](const FileIO::Failure& failure) { written = !failure; });
  const double handOver = threadCpuSeconds() - t0;
  idle();
  EXPECT_TRUE(written);
  EXPECT_FALSE(life.isDirty());
  std::printf(
      "[session] %d compositions, %.1f MB (load %s)\n"
      "  whole session on the main thread: dirty check %.0f ms, save %.0f ms\n"
      "  now: dirty check after a change %.1f ms, again %.3f ms; save handed to the writer %.1f ms\n",
      count, double(encoded.size()) / 1e6,
      [] {
        // The first word is the load average over one minute, printed because a busy machine
        // distorts the figures. Without the file the text stays empty. The string is a temporary,
        // but it lives until printf has returned.
        std::ifstream in("/proc/loadavg");
        std::string one;
        in >> one;
        return one;
      }()
          .c_str(),
      wholeCheck * 1e3, wholeSave * 1e3, firstCheck * 1e3, laterCheck * 1e3, handOver * 1e3);
}
