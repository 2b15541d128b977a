/*
 * Drives the bridge from the service side, where folder changes and effect chain changes come in,
 * and checks what it passes on to services, stores and the page. Each fixture replaces some
 * recorded service calls and then builds the bridge again over them. Rescans run off the main
 * thread, so those tests wait on the main queue for a visible result before they compare.
 */
#include "BridgeFixture.h"

#include "bridge/library/LibraryUpkeep.h"
#include "platform/files/FileIO.h"

#include <atomic>
#include <mutex>

namespace {

using json = nlohmann::json;

class LibraryRootsHook : public BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    drums = folder.file("Drums");
    // The call returns an error value, so false means the folder was made. "Gone" below is never
    // created and stands for a folder that has vanished.
    ASSERT_FALSE(FileIO::createDirectories(drums));
    serviceSet.calls.libraryFolders = [this] {
      return std::vector<std::pair<std::string, std::string>>{{"Drums", drums}, {"Gone", folder.file("Gone")}};
    };
    // Holds the worker until the test lets go, so changes can arrive while a rescan is certainly
    // unfinished. Leaving holdRescans true at the end of a test would keep that worker spinning.
    serviceSet.calls.rescanFolder = [this](const std::string& path, const std::string&) {
      while (holdRescans.load()) std::this_thread::yield();
      // The worker appends while the test thread reads through rescans(), so both take the lock.
      std::lock_guard lock(mutex);
      rescanned.push_back(path);
    };
    serviceSet.calls.recheckOfflineEntries = [this] { ++rechecks; };
    serviceSet.calls.startMetadataSweep = [this] { ++sweeps; };
    makeBridge();
  }
  std::vector<std::string> rescans() {
    std::lock_guard lock(mutex);
    return rescanned;
  }

  std::string drums;
  std::atomic<bool> holdRescans{false};
  std::mutex mutex;
  std::vector<std::string> rescanned;
  int rechecks = 0, sweeps = 0;
};

// Three paths take three routes: the missing library folder is rechecked, the existing one is
// rescanned and announced, and the path that is no library folder leads to nothing.
TEST_F(LibraryRootsHook, AVanishedRootIsRecheckedAndTheOthersRescannedAndAnnounced) {
  LibraryUpkeep::libraryRootsChanged(*bridge, {folder.file("Gone"), drums, "/not/a/library/folder"});
  EXPECT_EQ(rechecks, 1);
  ASSERT_TRUE(MainQueue::runUntil([&] { return sweeps == 1; }, 5));
  EXPECT_EQ(rescans(), std::vector<std::string>{drums});
  std::vector<json> expected = {{{"name", "libraryChanged"}, {"payload", {{"name", "Drums"}, {"path", drums}}}}};
  EXPECT_EQ(events(), expected);
}

// The first change starts a rescan, and the second and third merge into one repeat: three calls
// give two rescans and two sweeps.
TEST_F(LibraryRootsHook, ChangesDuringARescanRunItOnceMoreAfterwardsNotAlongside) {
  holdRescans = true;
  LibraryUpkeep::libraryRootsChanged(*bridge, {drums});
  LibraryUpkeep::libraryRootsChanged(*bridge, {drums});
  LibraryUpkeep::libraryRootsChanged(*bridge, {drums});
  MainQueue::runFor(0.05);
  EXPECT_TRUE(rescans().empty());
  holdRescans = false;
  ASSERT_TRUE(MainQueue::runUntil([&] { return sweeps == 2; }, 5));
  // Gives a surplus third rescan time to show.
  MainQueue::runFor(0.1);
  EXPECT_EQ(rescans(), (std::vector<std::string>{drums, drums}));
  EXPECT_EQ(sweeps, 2);
}

TEST_F(LibraryRootsHook, WithoutAWebViewNothingIsAnnounced) {
  bridge->setWebView(nullptr);
  LibraryUpkeep::libraryRootsChanged(*bridge, {drums});
  MainQueue::runUntil([&] { return !rescans().empty(); }, 5);
  MainQueue::runFor(0.05);
  // The fixture's own view still exists, so its script log can be read after the bridge has let go
  // of it.
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(sweeps, 0);
}

TEST_F(LibraryRootsHook, ProjectChangesAreAnnounced) {
  LibraryUpkeep::projectsChanged(*bridge);
  std::vector<json> expected = {{{"name", "projectsChanged"}, {"payload", json::object()}}};
  EXPECT_EQ(events(), expected);
}

class TrackChainHook : public BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    serviceSet.calls.loadedSoundPath = [this] { return loaded; };
    // The bridge hands over its hook while it is being built, so this must be set before
    // makeBridge().
    serviceSet.calls.installTrackChainHook = [this](auto hook) { trackHook = std::move(hook); };
    makeBridge();
  }
  std::optional<std::string> loaded;
  std::function<void(const std::vector<FXSlotSetting>&)> trackHook;
};

TEST_F(TrackChainHook, OnlyALoadedSoundWithAStoredCompositionKeepsTheNewChain) {
  ASSERT_TRUE(trackHook);
  TrackComposition stored;
  stored.loopOn = true;
  ASSERT_FALSE(bridge->compositionStore().set(stored, "/music/a.wav"));
  ASSERT_TRUE(bridge->compositionStore().composition("/music/a.wav"));
  std::vector<FXSlotSetting> slots(1);
  slots[0].identifier = "61756678.64656c79.6170706c";

  trackHook(slots);  // nothing loaded
  EXPECT_FALSE(bridge->compositionStore().composition("/music/a.wav")->fxChain);
  loaded = "/music/b.wav";  // loaded, but without a composition
  trackHook(slots);
  EXPECT_FALSE(bridge->compositionStore().composition("/music/b.wav"));
  loaded = "/music/a.wav";
  trackHook(slots);
  auto chain = bridge->compositionStore().composition("/music/a.wav")->fxChain;
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->at(0).identifier, slots[0].identifier);
  bridge.reset();
  trackHook(slots);  // a hook that outlives the bridge does nothing
}

TEST_F(TrackChainHook, ACompositionsFileThatCannotBeReadLeavesAStartupNotice) {
  EXPECT_EQ(call("takeStartupNotices")->result, json::array());
  // The store reads its file when the bridge is made, so the broken text must be there first.
  folder.write("compositions.json", "{ not json");
  makeBridge();
  auto notices = call("takeStartupNotices")->result.value();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], *bridge->compositionStore().loadNotice());
  // Taking the notices empties the list.
  EXPECT_EQ(call("takeStartupNotices")->result, json::array());
}

}  // namespace
