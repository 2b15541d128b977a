#include "app/StateTemporaries.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "sessions/SessionStore.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

void plant(const std::string& path) {
  ASSERT_FALSE(FileIO::createDirectories(Paths::parent(path)));
  std::ofstream(path) << "half";
}

// What writes killed mid-way left in each folder the application writes its own files into goes
// at the next start; finished files, other hidden names and other folders stay.
TEST(StateTemporaries, EveryOwnFolderLosesWhatKilledWritesLeft) {
  TempFolder elsewhere;
  const std::string pageLog = elsewhere.file("logs/js-errors.log");
  const std::string suffix = ".tmp-0123456789abcdef";
  const std::string support = Folders::supportFolder();
  const std::vector<std::string> stale = {
      Paths::join(support, ".settings.json" + suffix),
      Paths::join(support, ".compositions.json.bak-session-20260101" + suffix),
      Paths::join(SessionStore::sessionBackupDirectory(), ".0a1b2c3d-work.tambrelix.readable-2026" + suffix),
      Paths::join(Paths::parent(Folders::defaultsFile()), ".defaults.json" + suffix),
      elsewhere.file("logs/.js-errors.log" + suffix),
  };
  const std::vector<std::string> kept = {
      Paths::join(support, "settings.json"),
      Paths::join(support, ".notes.tmp-0123"),
      Paths::join(support, ".notes.tmp-0123456789abcdeg"),
      Paths::join(support, "js-errors.log" + suffix),
      elsewhere.file("logs/js-errors.log"),
      elsewhere.file(".js-errors.log" + suffix),  // a folder the application does not write into
  };
  for (const auto& path : stale) plant(path);
  for (const auto& path : kept) plant(path);

  EXPECT_EQ(StateTemporaries::sweep(StateTemporaries::folders(pageLog)), int(stale.size()));
  for (const auto& path : stale) EXPECT_FALSE(FileIO::existsNoFollow(path)) << path;
  for (const auto& path : kept) EXPECT_TRUE(FileIO::existsNoFollow(path)) << path;
  // Folders that are not there are passed over.
  EXPECT_EQ(StateTemporaries::sweep({elsewhere.file("missing")}), 0);
}

}  // namespace
