// Every store writes through the shared store writer: the main thread that changes a store never
// encodes, writes or syncs its file, the newest change is what lands, and a failed write is told.
#include "compose/CompositionStore.h"
#include "compose/MixStore.h"
#include "platform/files/FileIO.h"
#include "state/SettingsStore.h"
#include "support/BackgroundStoreWrites.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

// One store behind the same three moves: change it to hold n, read n back from its file, and
// open the store again (what a restart does).
struct StoreCase {
  const char* name;
  std::string file;
  std::function<void(int n)> change;
  std::function<int()> onDisk;
  std::function<void()> reopen;
};

struct StoreWritesFixture : ::testing::Test {
  TempFolder folder;
  std::vector<std::string> told;  // failures, as their stores told them

  std::vector<StoreCase> cases() {
    auto mixFile = folder.file("mixtracks.json");
    auto mix = std::make_shared<std::unique_ptr<MixStore>>();
    auto mixNotice = [this](const std::string& text) { told.push_back("mix: " + text); };
    auto compositionsFile = folder.file("compositions.json");
    auto compositions = std::make_shared<std::unique_ptr<CompositionStore>>();
    auto compositionNotice = [this](const std::string& text) { told.push_back("compositions: " + text); };
    auto settingsFile = folder.file("settings.json");
    auto settings = std::make_shared<std::unique_ptr<SettingsStore>>();
    return {
        {"mix", mixFile,
         [mix](int n) {
           MixTrack clip;
           clip.id = std::to_string(n);
           clip.path = "/sounds/a.wav";
           (*mix)->replace({clip}).ignore("told through the notices");
         },
         [mixFile] {
           auto tracks = MixStore(mixFile).tracks();
           return tracks.empty() ? -1 : std::stoi(tracks[0].id);
         },
         [mix, mixFile, mixNotice] { *mix = std::make_unique<MixStore>(mixFile, mixNotice); }},
        {"compositions", compositionsFile,
         [compositions](int n) {
           TrackComposition composition;
           composition.trimStart = n;
           (*compositions)->set(composition, "/sounds/a.wav").ignore("told through the notices");
         },
         [compositionsFile] {
           auto composition = CompositionStore(compositionsFile).composition("/sounds/a.wav");
           return composition && composition->trimStart ? int(*composition->trimStart) : -1;
         },
         [compositions, compositionsFile, compositionNotice] {
           *compositions = std::make_unique<CompositionStore>(compositionsFile, compositionNotice);
         }},
        {"settings", settingsFile,
         [this, settings](int n) {
           AppSettings changed = (*settings)->settings();
           changed.sidebarWidth = n;
           (*settings)
               ->update(changed,
                        [this](const Failure& failure) {
                          if (failure) told.push_back("settings: " + *failure);
                        })
               .ignore("told through saved");
         },
         [settingsFile] { return int(SettingsStore(settingsFile).settings().sidebarWidth); },
         [settings, settingsFile] { *settings = std::make_unique<SettingsStore>(settingsFile); }},
    };
  }
};

}  // namespace

TEST_F(StoreWritesFixture, ChangesAreWrittenOffTheMainThreadNewestLastAndFailuresAreTold) {
  for (const auto& store : cases()) {
    SCOPED_TRACE(store.name);
    told.clear();
    store.reopen();
    {
      BackgroundStoreWrites background;
      for (int n = 1; n <= 3; ++n) store.change(n);
      ASSERT_TRUE(BackgroundStoreWrites::settle());
      EXPECT_EQ(MainThreadGuard::violationCount(), 0);
      for (const auto& violation : MainThreadGuard::violations()) ADD_FAILURE() << violation.place;
    }
    EXPECT_EQ(store.onDisk(), 3);
    EXPECT_TRUE(told.empty());

    // A folder where the file was: the write fails, and the store says so.
    const auto& file = store.file;
    ASSERT_FALSE(FileIO::removeFile(file));
    ASSERT_FALSE(FileIO::createDirectories(file + "/in-the-way"));
    {
      BackgroundStoreWrites background;
      store.change(4);
      ASSERT_TRUE(BackgroundStoreWrites::settle());
      EXPECT_EQ(MainThreadGuard::violationCount(), 0);
    }
    EXPECT_EQ(told.size(), 1u);
    ASSERT_FALSE(FileIO::removeTree(file));
  }
}
