#include "library/FileSystemWatcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/files/FileIO.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/MainThreadGuard.h"
#include "support/TempFolder.h"

namespace {

struct Recorder {
  std::vector<std::vector<std::string>> libraries;
  std::vector<std::string> order;
  void attach(FileSystemWatcher& watcher) {
    watcher.onLibraryRootsChanged = [this](const std::vector<std::string>& roots) {
      auto sorted = roots;
      std::sort(sorted.begin(), sorted.end());
      libraries.push_back(sorted);
      order.push_back("library");
    };
    watcher.onProjectsChanged = [this] { order.push_back("projects"); };
  }
};

}  // namespace

TEST(FileSystemWatcher, MatchesEventsToGivenRoots) {
  TempFolder folder;
  ASSERT_FALSE(FileIO::createDirectories(folder.file("a/b")));
  ASSERT_FALSE(FileIO::createDirectories(folder.file("lib")));
  ASSERT_FALSE(FileIO::createDirectories(folder.file("library")));
  ASSERT_FALSE(FileIO::createDirectories(folder.file("proj")));
  ASSERT_EQ(::symlink(folder.file("lib").c_str(), folder.file("link").c_str()), 0);
  FileSystemWatcher watcher;
  watcher.debounceSeconds = 0.05;
  Recorder recorder;
  recorder.attach(watcher);
  std::string a = folder.file("a"), ab = folder.file("a/b");
  watcher.update({a, ab, folder.file("link/")}, {folder.file("proj")});
  struct Case {
    const char* name;
    std::string eventPath;
    std::vector<std::string> roots;
    bool projects;
  } cases[] = {
      {"nested roots both touched", ab + "/x.wav", {a, ab}, false},
      {"outer root only", a + "/c/x.wav", {a}, false},
      {"root through a link with a trailing slash", folder.file("lib/x.wav"), {folder.file("link/")}, false},
      {"a longer name is not inside", folder.file("library/x.wav"), {}, false},
      {"project folder", folder.file("proj/p/x.wav"), {}, true},
  };
  for (const auto& c : cases) {
    recorder = Recorder{};
    recorder.attach(watcher);
    watcher.handle({c.eventPath});
    MainQueue::runFor(0.2);
    if (c.roots.empty()) {
      EXPECT_TRUE(recorder.libraries.empty()) << c.name;
    } else {
      ASSERT_EQ(recorder.libraries.size(), 1u) << c.name;
      EXPECT_EQ(recorder.libraries[0], c.roots) << c.name;
    }
    EXPECT_EQ(recorder.order.size() == 1 && recorder.order[0] == "projects", c.projects) << c.name;
  }
  // Both kinds in one burst: the library callback comes first.
  recorder = Recorder{};
  recorder.attach(watcher);
  watcher.handle({folder.file("proj/y"), a + "/y"});
  MainQueue::runFor(0.2);
  EXPECT_EQ(recorder.order, (std::vector<std::string>{"library", "projects"}));
}

TEST(FileSystemWatcher, RealChangesArriveAsOneDeliveryPerBurst) {
  TempFolder folder;
  ASSERT_FALSE(FileIO::createDirectories(folder.file("root")));
  FileSystemWatcher watcher;
  watcher.debounceSeconds = 0.3;
  Recorder recorder;
  recorder.attach(watcher);
  watcher.update({folder.file("root")}, {});
  ASSERT_TRUE(watcher.isWatching());
  watcher.update({folder.file("root")}, {});  // same roots: nothing restarts
  ASSERT_FALSE(FileIO::createDirectories(folder.file("root/new")));
  MainQueue::runFor(0.1);
  for (int i = 0; i < 5; ++i) folder.write("root/new/f" + std::to_string(i) + ".wav", "x");
  ASSERT_TRUE(MainQueue::runUntil([&] { return !recorder.libraries.empty(); }, 5));
  MainQueue::runFor(1.5);
  EXPECT_LE(recorder.libraries.size(), 2u);
  EXPECT_EQ(recorder.libraries[0], (std::vector<std::string>{folder.file("root")}));
  watcher.update({}, {});
  EXPECT_FALSE(watcher.isWatching());
}

TEST(FileSystemWatcher, RootsThatAppearLaterAreWatched) {
  struct Case {
    const char* name;
    bool existsAtStart;
    std::string missingSteps;  // folders below the temporary folder made before the root
  } cases[] = {
      {"root missing at update", false, ""},
      {"root and two parents missing at update", false, "p/q"},
      {"root deleted and made again", true, ""},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    std::string base = c.missingSteps.empty() ? folder.path() : folder.file(c.missingSteps);
    std::string root = base + "/root";
    if (c.existsAtStart) {
      ASSERT_FALSE(FileIO::createDirectories(root));
    }
    FileSystemWatcher watcher;
    watcher.debounceSeconds = 0.05;
    Recorder recorder;
    recorder.attach(watcher);
    watcher.update({root}, {});
    MainQueue::runFor(0.1);
    if (c.existsAtStart) {
      ASSERT_EQ(::rmdir(root.c_str()), 0) << c.name;
      MainQueue::runFor(0.3);
      recorder = Recorder{};
      recorder.attach(watcher);
    }
    ASSERT_FALSE(FileIO::createDirectories(root));
    ASSERT_TRUE(MainQueue::runUntil([&] { return !recorder.libraries.empty(); }, 20)) << c.name;
    MainQueue::runFor(0.3);
    // Changes inside the new folder now arrive too.
    recorder = Recorder{};
    recorder.attach(watcher);
    folder.write((c.missingSteps.empty() ? "" : c.missingSteps + "/") + "root/x.wav", "x");
    ASSERT_TRUE(MainQueue::runUntil([&] { return !recorder.libraries.empty(); }, 20)) << c.name;
    EXPECT_EQ(recorder.libraries[0], std::vector<std::string>{root}) << c.name;
  }
}

// A burst of a big scan is handled a piece at a time: other main-queue work runs between the
// pieces, and the burst still reports its root once.
TEST(FileSystemWatcher, ABurstIsHandledInPiecesWithOtherWorkBetween) {
  TempFolder folder;
  ASSERT_FALSE(FileIO::createDirectories(folder.file("lib")));
  FileSystemWatcher watcher;
  watcher.debounceSeconds = 0.05;
  Recorder recorder;
  recorder.attach(watcher);
  watcher.update({folder.file("lib")}, {});
  std::vector<std::string> burst;
  for (size_t i = 0; i < 20 * FileSystemWatcher::pieceSize; ++i)
    burst.push_back(folder.file(i + 1 == 20 * FileSystemWatcher::pieceSize ? "lib/x.wav" : "elsewhere/x.wav"));
  watcher.receive(burst);
  size_t waitingSeenBetween = 0;
  bool ran = false;
  MainQueue::async([&] {
    waitingSeenBetween = watcher.pathsWaiting();
    ran = true;
  });
  ASSERT_TRUE(MainQueue::runUntil([&] { return !recorder.libraries.empty(); }, 5));
  EXPECT_TRUE(ran);
  EXPECT_GT(waitingSeenBetween, 0u);
  EXPECT_LE(burst.size() - waitingSeenBetween, FileSystemWatcher::pieceSize);
  EXPECT_EQ(recorder.libraries, (std::vector<std::vector<std::string>>{{folder.file("lib")}}));
  EXPECT_EQ(watcher.pathsWaiting(), 0u);
}

// The folders' real paths are read from the disk off the main thread; of two updates whose
// readings end in the other order, the newer one is watched.
TEST(FileSystemWatcher, WithRunnersTheNewestUpdateIsWatchedWhateverOrderItsPathsCome) {
  TempFolder folder;
  ASSERT_FALSE(FileIO::createDirectories(folder.file("one")));
  ASSERT_FALSE(FileIO::createDirectories(folder.file("two")));
  ASSERT_EQ(::symlink(folder.file("two").c_str(), folder.file("link").c_str()), 0);
  std::vector<std::function<void()>> background, main;
  FileSystemWatcher watcher;
  watcher.setRunners([&](std::function<void()> work) { background.push_back(std::move(work)); },
                     [&](std::function<void()> work) { main.push_back(std::move(work)); });
  watcher.debounceSeconds = 0.05;
  Recorder recorder;
  recorder.attach(watcher);
  watcher.update({folder.file("one")}, {});
  watcher.update({folder.file("link")}, {});
  EXPECT_FALSE(watcher.isWatching());
  ASSERT_EQ(background.size(), 2u);
  background[1]();
  background[0]();
  ASSERT_EQ(main.size(), 2u);
  for (auto& work : main) work();
  EXPECT_TRUE(watcher.isWatching());
  watcher.handle({folder.file("one/x.wav"), folder.file("two/x.wav")});
  ASSERT_TRUE(MainQueue::runUntil([&] { return !recorder.libraries.empty(); }, 5));
  EXPECT_EQ(recorder.libraries[0], std::vector<std::string>{folder.file("link")});
}

// Stopping a watch joins its thread, which a big tree keeps busy adding watches: a restart and
// the watcher's end leave that to the background, never holding the main thread.
TEST(FileSystemWatcher, ARestartOrAnEndNeverStopsTheOldWatchOnTheMainThread) {
  TempFolder folder;
  ASSERT_FALSE(FileIO::createDirectories(folder.file("one")));
  ASSERT_FALSE(FileIO::createDirectories(folder.file("two")));
  MainQueue::adoptCurrentThread();
  MainThreadGuard::reset();
  MainThreadGuard::enable(true);
  {
    FileSystemWatcher watcher;
    // As the application runs it: the folders' real paths are found on the pool.
    watcher.setRunners(
        [](std::function<void()> work) { GlobalQueue::async(GlobalQueue::Priority::utility, std::move(work)); },
        [](std::function<void()> work) { MainQueue::async(std::move(work)); });
    watcher.debounceSeconds = 0.05;
    Recorder recorder;
    recorder.attach(watcher);
    watcher.update({folder.file("one")}, {});
    watcher.update({folder.file("two")}, {});
    ASSERT_TRUE(MainQueue::runUntil([&] { return watcher.isWatching(); }, 10));
    MainQueue::runFor(0.1);
    folder.write("two/x.wav", "x");
    ASSERT_TRUE(MainQueue::runUntil([&] { return !recorder.libraries.empty(); }, 20));
    EXPECT_EQ(recorder.libraries[0], std::vector<std::string>{folder.file("two")});
  }
  MainThreadGuard::enable(false);
  for (const auto& violation : MainThreadGuard::violations()) ADD_FAILURE() << violation.place;
  MainThreadGuard::reset();
  // The old watches end before their folders go.
  EXPECT_TRUE(MainQueue::runUntil([] { return GlobalQueue::waitUntilIdle(0.01); }, 30));
}
