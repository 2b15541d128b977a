/*
 * Drives project renames through the page's own "renameProject" call and checks that stored paths
 * follow the folder. The fixture creates a project "Old" with one sound in it; storeEverywhere
 * puts that sound's path, or the folder's, into the stores, and expectEverywhereAt later looks for
 * the same entries under a given folder. Between the two, a test renames by message, or moves the
 * folder by hand and builds a new bridge to finish the journalled rename. Further tests cover
 * refusals, the file watcher and an open session whose file lies inside the project.
 */
#include "bridge/LibraryFixture.h"
#include "bridge/files/FileActionHandlers.h"
#include "bridge/library/LibraryUpkeep.h"
#include "bridge/mix/MixHandlers.h"
#include "bridge/session/BridgeSessionWorkspace.h"
#include "compose/SoundstackLibrary.h"
#include "library/FileSystemWatcher.h"
#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "projects/RenameJournal.h"
#include "sessions/SessionLifecycle.h"
#include "support/SessionCalls.h"

#include <sys/stat.h>

namespace {

using json = nlohmann::json;

class ProjectRenameMessages : public LibraryFixture {
 protected:
  // The journal and the ranking callback go into serviceSet before the base set-up, so that
  // whatever is built there from the set finds them. The project can be created only afterwards,
  // since call() needs the bridge.
  void SetUp() override {
    journal = std::make_unique<RenameJournal>(folder.file("project-renames.json"));
    serviceSet.use(*journal);
    serviceSet.calls.forgetSimilarRanking = [this] { ++rankingsForgotten; };
    LibraryFixture::SetUp();
    auto created = call("createProject", json::array({"Old"}));
    ASSERT_TRUE(created->result);
    oldPath = created->result->at("project").at("path").get<std::string>();
    // Swaps the last three characters, so ".../Old" becomes ".../New". This holds only while the
    // project is created under a three-letter name.
    newPath = oldPath.substr(0, oldPath.size() - 3) + "New";
    kick = oldPath + "/kick.wav";
    // The store and file calls here return an optional failure, so a false value means that the
    // write succeeded.
    ASSERT_FALSE(FileIO::writeAtomically(kick, "RIFF"));
  }

  // A stored path to the sound in every place that keeps one.
  void storeEverywhere() {
    TrackComposition composition;
    composition.gainDb = 3;
    ASSERT_FALSE(bridge->compositionStore().set(composition, kick));
    MixTrack clip;
    clip.id = "a";
    clip.path = kick;
    ASSERT_FALSE(MixHandlers::store(*bridge).replace({clip}));
    // Keeps the saved file's path, so that expectEverywhereAt can load the soundstack from disk
    // again and see whether the clip path inside it was rewritten.
    stack = *SoundstackLibrary::save({clip}, std::nullopt, "Beat");
    LibraryDatabase::Row r = row("kick.wav");
    r.path = kick;
    database->insert({r});
    auto s = settings->settings();
    // The first entry lies in the project and has to be rewritten; the second lies elsewhere and
    // has to stay as it is.
    s.recentSessionPaths = {oldPath + "/set.tambrelix", "/elsewhere/other.tambrelix"};
    ASSERT_FALSE(settings->update(s));
    FileActionHandlers::state(*bridge).ownCopyPaths = {kick};
    // The key is the place in the trash and the value the place the file came from. Only the value
    // lies in the project, so only the value is expected to change.
    FileActionHandlers::state(*bridge).recentlyTrashed = {{"/trash/hat.wav", oldPath + "/hat.wav"}};
    // The second path ends in "Older": it starts with the same characters but is another folder.
    // Replacing by bare prefix would wrongly turn it into "Newer".
    LibraryUpkeep::state(*bridge).offlineProjectPaths = {oldPath, oldPath + "er"};
  }

  // bridgeSets: the bridge's in-memory sets were filled before the rename.
  void expectEverywhereAt(const std::string& folderPath, bool bridgeSets = true) {
    std::string moved = folderPath + "/kick.wav";
    EXPECT_TRUE(FileIO::isDirectory(folderPath));
    EXPECT_TRUE(bridge->compositionStore().composition(moved));
    EXPECT_EQ(MixHandlers::store(*bridge).tracks().at(0).path, moved);
    EXPECT_EQ(SoundstackLibrary::load(stack)->at(0).path, moved);
    EXPECT_TRUE(database->row(moved));
    EXPECT_EQ(settings->settings().recentSessionPaths.at(0), folderPath + "/set.tambrelix");
    EXPECT_EQ(settings->settings().recentSessionPaths.at(1), "/elsewhere/other.tambrelix");
    // These sets live in the bridge's memory and go with it. A test that builds a new bridge
    // passes false, because the entries from storeEverywhere are no longer there to follow.
    if (bridgeSets) {
      EXPECT_EQ(FileActionHandlers::state(*bridge).ownCopyPaths, std::set<std::string>{moved});
      EXPECT_EQ(FileActionHandlers::state(*bridge).recentlyTrashed.at("/trash/hat.wav"), folderPath + "/hat.wav");
      EXPECT_EQ(LibraryUpkeep::state(*bridge).offlineProjectPaths, (std::set<std::string>{folderPath, oldPath + "er"}));
    }
    EXPECT_TRUE(roots.isAllowed(moved));
    EXPECT_EQ(bridge->projectStore().projects().at(0).path, folderPath);
  }

  std::unique_ptr<RenameJournal> journal;
  // Counts the calls of forgetSimilarRanking: one is expected after a finished rename and none
  // after refusals.
  int rankingsForgotten = 0;
  std::string oldPath, newPath, kick, stack;
};

// The spaces around " New " are trimmed before the name is used and answered. The stores are
// checked straight after the answer with no further wait, so an answer sent before the library had
// moved its rows would fail at database->row.
TEST_F(ProjectRenameMessages, EveryStoredPathFollowsAndTheAnswerWaitsForTheLibrary) {
  storeEverywhere();
  auto answer = call("renameProject", json::array({oldPath, " New "}));
  ASSERT_EQ(answer->error, std::nullopt);
  ASSERT_TRUE(answer->result);
  EXPECT_EQ(answer->result->at("newPath"), newPath);
  EXPECT_EQ(answer->result->at("name"), "New");
  EXPECT_FALSE(answer->result->contains("warning"));
  EXPECT_EQ(answer->result->at("projects").at(0).at("path"), newPath);
  expectEverywhereAt(newPath);
  // Looks at the name itself without following links, so a link left behind under the old name
  // would fail here too.
  EXPECT_FALSE(FileIO::existsNoFollow(oldPath));
  EXPECT_EQ(rankingsForgotten, 1);
  EXPECT_TRUE(journal->unfinished().empty());
}

TEST_F(ProjectRenameMessages, RefusalsAnswerAtOnce) {
  ::mkdir((oldPath.substr(0, oldPath.size() - 3) + "Taken").c_str(), 0755);
  // Refusals carry a JSON null as their result beside the error. That is not the same as
  // std::nullopt, which would mean that no result was given at all.
  struct Case {
    json body;
    std::optional<json> result;
    std::optional<std::string> error;
  };
  // A missing name is answered like an unknown path, and the present name counts as a success
  // marked "unchanged". The strings with a NUL are built with an explicit length, because a plain
  // literal would end at the NUL: "a\0b" would arrive as "a" and test nothing.
  const std::vector<Case> cases = {
      {json::array({oldPath}), json(nullptr), "Unknown project"},
      {json::array({oldPath + "x", "New"}), json(nullptr), "Unknown project"},
      {json::array({oldPath, "Old"}), json{{"ok", true}, {"unchanged", true}}, std::nullopt},
      {json::array({oldPath, "a/b"}), json(nullptr), "Invalid name — no / or :, and it can't start with a dot"},
      {json::array({oldPath, "Taken"}), json(nullptr), "A folder with that name already exists"},
      {json::array({oldPath, std::string("a\0b", 3)}), json(nullptr), "The name can't be read"},
      {json::array({oldPath + std::string("\0\0", 2), "New"}), json(nullptr), "A path can't hold a NUL character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    auto answer = call("renameProject", c.body);
    // The call has to be answered exactly once; a refusal that went on into the rename could
    // answer a second time.
    EXPECT_EQ(answer->count, 1);
    EXPECT_EQ(answer->result, c.result);
    EXPECT_EQ(answer->error, c.error);
  }
  EXPECT_TRUE(FileIO::isDirectory(oldPath));
  // Asks for all entries and not just the unfinished ones: a refused or unchanged rename must not
  // reach the journal at all.
  EXPECT_TRUE(journal->entries().empty());
  EXPECT_EQ(rankingsForgotten, 0);
}

// A rename cut short after the folder moved is finished when the next bridge is built.
TEST_F(ProjectRenameMessages, TheNextBridgeFinishesAnInterruptedRename) {
  storeEverywhere();
  // The identity is taken while the folder still has its old name; after the move there is nothing
  // at oldPath to take it from.
  ASSERT_FALSE(journal->begin(oldPath, newPath, "New", ::ProjectRename::identity(oldPath)));
  ASSERT_EQ(::rename(oldPath.c_str(), newPath.c_str()), 0);
  // The old bridge is gone before the new one is made, as at a real restart, so two bridges do not
  // work on the same stores.
  bridge.reset();
  makeBridge();
  // The rename is finished through the main queue, so the queue has to run here. If the wait runs
  // out, the checks below report which store was left behind.
  MainQueue::runUntil([&] { return journal->unfinished().empty(); }, 5);
  expectEverywhereAt(newPath, false);
}

// The watch on the old folder name would see nothing of the project any more.
TEST_F(ProjectRenameMessages, TheFileWatcherFollowsTheRenamedFolder) {
  LibraryUpkeep::refreshFileWatcher(*bridge);
  ASSERT_EQ(bridge->fileSystemWatcher().watchedProjectRoots(), std::vector<std::string>{oldPath});
  ASSERT_EQ(call("renameProject", json::array({oldPath, "Watched"}))->error, std::nullopt);
  // Compares the whole list, so a watch left on the old folder beside the new one fails as well.
  // The expected path keeps everything before the last slash: ".../Old" gives ".../Watched".
  EXPECT_EQ(bridge->fileSystemWatcher().watchedProjectRoots(),
            std::vector<std::string>{oldPath.substr(0, oldPath.rfind('/')) + "/Watched"});
}

// Answers without a user: cancel, and no place to save. A save therefore has to manage with the
// path the session already has, and a failed one leaves its path in saveFailures for the test to
// see.
class NoQuestions : public SessionPrompts {
 public:
  Answer askToSaveChanges(const std::optional<std::string>&) override { return Answer::cancel; }
  std::optional<std::string> chooseSaveLocation() override { return std::nullopt; }
  void reportSaveFailure(const std::string& path, const std::string&) override { saveFailures.push_back(path); }
  void reportLoadFailure(const std::string&, const std::string&) override {}
  void notice(const std::string&) override {}
  std::vector<std::string> saveFailures;
};

// Create a project, save a session into it, rename the project, edit, save: the save lands in
// the renamed folder. A session outside the folder stays where it is.
TEST_F(ProjectRenameMessages, TheOpenSessionFileFollowsItsProjectFolder) {
  const std::string sibling = oldPath + "er";
  ASSERT_FALSE(FileIO::createDirectories(sibling));
  // A name no other test of the shared projects folder leaves behind.
  const std::string renamed = Paths::join(Paths::parent(oldPath), "Session Home");
  // In the second case "file" and "after" are equal, which is how the loop below knows that no
  // title refresh is due.
  const struct {
    const char* name;
    std::string file;
    std::string after;
  } cases[] = {
      {"inside the project", oldPath + "/Set.tambrelix", renamed + "/Set.tambrelix"},
      {"in a folder that only starts alike", sibling + "/Set.tambrelix", sibling + "/Set.tambrelix"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeSessionWorkspace workspace(*bridge);
    int titleRefreshes = 0;
    workspace.onSessionContextChanged = [&] { ++titleRefreshes; };
    NoQuestions prompts;
    SessionLifecycle life(workspace, prompts, {folder.file("recovery.tambrelix"), folder.file("template.tambrelix")});
    // The callback holds a reference to this round's lifecycle, so it has to be removed from the
    // bridge before the round ends.
    bridge->setOnProjectFolderRenamed([&life](const std::string& from, const std::string& to) {
      BridgeSessionWorkspace::followRename(life, from, to);
    });
    ASSERT_TRUE(saved(life, c.file));
    // Saving under a new path may refresh the title as well; from here on only the rename counts.
    titleRefreshes = 0;

    auto answer = call("renameProject", json::array({oldPath, "Session Home"}));
    ASSERT_EQ(answer->error, std::nullopt);
    EXPECT_EQ(life.currentPath(), c.after);
    EXPECT_EQ(titleRefreshes, c.after != c.file ? 1 : 0);
    EXPECT_EQ(settings->settings().recentSessionPaths.at(0), c.after);

    // The edit makes the session dirty, so the following save really writes. Saved without a path,
    // it goes wherever the lifecycle now believes its file to be.
    MixTrack clip;
    clip.id = "edit";
    clip.path = renamed + "/kick.wav";
    ASSERT_FALSE(MixHandlers::store(*bridge).replace({clip}));
    ASSERT_TRUE(life.isDirty());
    ASSERT_TRUE(saved(life));
    EXPECT_TRUE(prompts.saveFailures.empty());
    ASSERT_TRUE(Session::load(c.after));
    EXPECT_EQ(Session::load(c.after)->mixTracks->size(), 1u);

    // Back to the old name for the next case.
    ASSERT_EQ(call("renameProject", json::array({renamed, Paths::lastComponent(oldPath)}))->error, std::nullopt);
    bridge->setOnProjectFolderRenamed(nullptr);
    // Empties the mix again. Otherwise the next round would put in the very clip that is already
    // there, and that would be no edit.
    ASSERT_FALSE(MixHandlers::store(*bridge).replace(std::vector<MixTrack>{}));
  }
}

}  // namespace
