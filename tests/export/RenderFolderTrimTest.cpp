/*
 * Checks what trimming the render folders deletes, at two levels. The first test feeds hand-made
 * entries, a clock value and limits to the planning step and compares the names it dooms, with no
 * disk involved. The other two put real files into folders under the temporary base, age them by
 * setting modification times instead of waiting, run the trim and look at which files are left.
 */
#include "export/RenderFolderTrim.h"

#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"

#include <gtest/gtest.h>

#include <chrono>

using RenderFolderTrim::Entry;

TEST(RenderFolderTrim, AgeAndSizeCapsSpareYoungAndHandedOutEntries) {
  const double now = 1'000'000;
  RenderFolderTrim::Limits limits;
  limits.maxAgeSeconds = 1000;
  limits.minAgeSeconds = 100;
  limits.maxBytes = 300;
  // In "over size" the three entries total 450 against a cap of 300; dropping "a" leaves exactly
  // 300, which is no longer over, so "b" stays. In the young case "a" goes although the remaining
  // 1000 bytes are still too many.
  const struct {
    const char* name;
    std::vector<Entry> entries;
    std::vector<std::string> doomed;
  } cases[] = {
      {"within both caps", {{"a", now - 500, 100}, {"b", now - 200, 100}}, {}},
      {"too old", {{"old", now - 2000, 1}, {"new", now - 500, 1}}, {"old"}},
      {"over size: oldest first until under",
       {{"c", now - 300, 150}, {"a", now - 900, 150}, {"b", now - 600, 150}},
       {"a"}},
      {"young entries stay even over size", {{"young", now - 10, 1000}, {"a", now - 500, 10}}, {"a"}},
      {"handed out stays even when old", {{"kept", now - 5000, 10, true}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RenderFolderTrim::plan(c.entries, now, limits), c.doomed);
  }
}

TEST(RenderFolderTrim, TrimsTheRenderFoldersOfTheTemporaryBase) {
  auto exports = Folders::temporaryFolder("TAMBRELIX-Exports");
  ASSERT_TRUE(exports);
  double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::string old = Paths::join(*exports, "old.wav"), fresh = Paths::join(*exports, "fresh.wav");
  std::string handed = Paths::join(*exports, "x-00000000/Pad.wav");
  ASSERT_FALSE(FileIO::createDirectories(Paths::parent(handed)));
  for (const auto& file : {old, fresh, handed}) ASSERT_FALSE(FileIO::writeAtomically(file, "data"));
  ASSERT_FALSE(FileIO::setModificationTime(old, now - 3 * 24 * 3600));
  ASSERT_FALSE(FileIO::setModificationTime(handed, now - 3 * 24 * 3600));
  // Set after the file inside was written, since creating a file renews its folder's time. With
  // both aged, a recent folder cannot be what spares the handed-out render.
  ASSERT_FALSE(FileIO::setModificationTime(Paths::parent(handed), now - 3 * 24 * 3600));
  RenderFolderTrim::trim([&](const std::string& file) { return file == handed; });
  EXPECT_FALSE(FileIO::exists(old));
  EXPECT_TRUE(FileIO::exists(fresh));
  EXPECT_TRUE(FileIO::exists(handed));
}

TEST(RenderFolderTrim, AtLaunchCutOffAndAgedRendersGo) {
  auto reverse = Folders::temporaryFolder("TAMBRELIX-Reverse");
  ASSERT_TRUE(reverse);
  double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A WAV header declaring more than the file holds: a render cut off by a kill.
  std::string cut = Paths::join(*reverse, "cut.wav"), aged = Paths::join(*reverse, "aged.txt");
  std::string fresh = Paths::join(*reverse, "fresh.txt");
  // The explicit length of 16 keeps the two zero bytes, at which a plain C string would end.
  ASSERT_FALSE(FileIO::writeAtomically(cut, std::string("RIFF\xff\xff\0\0WAVEfmt ", 16)));
  ASSERT_FALSE(FileIO::writeAtomically(aged, "finished long ago"));
  ASSERT_FALSE(FileIO::writeAtomically(fresh, "finished just now"));
  ASSERT_FALSE(FileIO::setModificationTime(cut, now - 600));
  ASSERT_FALSE(FileIO::setModificationTime(aged, now - 3 * 24 * 3600));
  RenderFolderTrim::atLaunch();
  EXPECT_FALSE(FileIO::exists(cut));
  EXPECT_FALSE(FileIO::exists(aged));
  EXPECT_TRUE(FileIO::exists(fresh));
}
