#include "BridgeFixture.h"

#include "platform/os/FileIO.h"

#include <atomic>
#include <mutex>

namespace {

using json = nlohmann::json;

class LibraryRootsHook : public BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    drums = folder.file("Drums");
    ASSERT_FALSE(FileIO::createDirectories(drums));
    services.libraryFolders = [this] {
      return std::vector<std::pair<std::string, std::string>>{{"Drums", drums}, {"Gone", folder.file("Gone")}};
    };
    services.rescanFolder = [this](const std::string& path, const std::string&) {
      while (holdRescans.load()) std::this_thread::yield();
      std::lock_guard lock(mutex);
      rescanned.push_back(path);
    };
    services.recheckOfflineEntries = [this] { ++rechecks; };
    services.startMetadataSweep = [this] { ++sweeps; };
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

TEST_F(LibraryRootsHook, AVanishedRootIsRecheckedAndTheOthersRescannedAndAnnounced) {
  bridge->libraryRootsChanged({folder.file("Gone"), drums, "/not/a/library/folder"});
  EXPECT_EQ(rechecks, 1);
  ASSERT_TRUE(MainQueue::runUntil([&] { return sweeps == 1; }, 5));
  EXPECT_EQ(rescans(), std::vector<std::string>{drums});
  std::vector<json> expected = {{{"name", "libraryChanged"}, {"payload", {{"name", "Drums"}, {"path", drums}}}}};
  EXPECT_EQ(events(), expected);
}

TEST_F(LibraryRootsHook, ChangesDuringARescanRunItOnceMoreAfterwardsNotAlongside) {
  holdRescans = true;
  bridge->libraryRootsChanged({drums});
  bridge->libraryRootsChanged({drums});
  bridge->libraryRootsChanged({drums});
  MainQueue::runFor(0.05);
  EXPECT_TRUE(rescans().empty());
  holdRescans = false;
  ASSERT_TRUE(MainQueue::runUntil([&] { return sweeps == 2; }, 5));
  MainQueue::runFor(0.1);
  EXPECT_EQ(rescans(), (std::vector<std::string>{drums, drums}));
  EXPECT_EQ(sweeps, 2);
}

TEST_F(LibraryRootsHook, WithoutAWebViewNothingIsAnnounced) {
  bridge->setWebView(nullptr);
  bridge->libraryRootsChanged({drums});
  MainQueue::runUntil([&] { return !rescans().empty(); }, 5);
  MainQueue::runFor(0.05);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(sweeps, 0);
}

TEST_F(LibraryRootsHook, ProjectChangesAreAnnounced) {
  bridge->projectsChanged();
  std::vector<json> expected = {{{"name", "projectsChanged"}, {"payload", json::object()}}};
  EXPECT_EQ(events(), expected);
}

}  // namespace
