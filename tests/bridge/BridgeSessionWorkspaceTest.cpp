#include "bridge/BridgeSessionWorkspace.h"

#include "BridgeFixture.h"
#include "bridge/OnlineSources.h"
#include "library/LibraryDatabase.h"
#include "platform/os/Folders.h"
#include "sessions/SessionLifecycle.h"

namespace {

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
  // The online sources' download folders are never restored as library folders.
  const std::string originals = OnlineSources::originalsDirectory("commons");
  const std::string freesound = Folders::musicFolder() + "/TAMBRELIX/Freesound";
  ASSERT_FALSE(FileIO::createDirectories(freesound));
  stored.folders = {
      {"Sounds", sounds}, {"Gone", folder.file("Gone")}, {"Originals", originals}, {"Freesound", freesound}};
  stored.mixTracks = std::vector<nlohmann::json>{};
  const std::string file = folder.write("Show.tambrelix", *stored.encoded());

  BridgeSessionWorkspace workspace(*bridge);
  QuietPrompts prompts;
  SessionLifecycle life(workspace, prompts, {folder.file("recovery.tambrelix"), folder.file("template.tambrelix")});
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
  bridge->library().addFolder("More", more);
  EXPECT_TRUE(life.isDirty());
  ASSERT_TRUE(life.saveSession());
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
  bridge->libraryUpkeep().offlineFolderPaths = {"/media/stale/Folder"};

  BridgeSessionWorkspace workspace(*bridge);
  QuietPrompts prompts;
  SessionLifecycle life(workspace, prompts, {folder.file("recovery.tambrelix"), folder.file("template.tambrelix")});
  life.applyStartupChoice(StartupChoice::recent(folder.file("missing.tambrelix")));
  EXPECT_EQ(bridge->libraryUpkeep().offlineFolderPaths, std::set<std::string>{gone});
  EXPECT_EQ(bridge->libraryUpkeep().offlineProjectPaths, std::set<std::string>{folder.file("Unplugged/Show")});
}
