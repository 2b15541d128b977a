/*
 * Checks the gain that brings a render's peak to -1 dBFS, and the placing of a finished render at
 * a chosen path. The placing cases share one folder and one rendered file, so they all copy; the
 * move, which uses the file up, has to come after them.
 */
#include "probes/NormalizeProbe.h"
#include "probes/support/ProbeSupport.h"

#include "platform/files/FileIO.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

TEST(NormalizeProbe, GainTowardMinusOneDbfsWithBoundedBoost) {
  struct Case {
    float peak;
    // The gain is -1 minus the peak in dBFS, capped at 24: 0.5 is -6.0206 dBFS and gets 5.0206,
    // while 0.001 would need 59 and gets 24. Peaks of 0.00001 and 0 count as silence and get no
    // gain.
    double gainDb;
  } cases[] = {{0.001f, 24.0},  {0.8912509f, 0.0}, {1.0f, -1.0},   {0.5f, 5.0206},
               {0.00001f, 0.0}, {0.0f, 0.0},       {2.0f, -7.0206}};
  for (const auto& c : cases) EXPECT_NEAR(NormalizeProbe::gainDb(c.peak), c.gainDb, 1e-3) << c.peak;
}

TEST(ProbeSupport, KeepFilePlacesTheRenderOrSaysWhyNot) {
  TempFolder folder;
  const std::string rendered = folder.write("render.wav", "audio");
  ASSERT_FALSE(FileIO::createDirectories(folder.file("taken")));
  folder.write("old.wav", "old");
  struct Case {
    const char* name;
    std::string destination;
    bool move, kept;
  } cases[] = {
      {"relative path", "kept.wav", false, false},
      {"folder-like path", folder.file("dir/"), false, false},
      {"an existing folder is never replaced", folder.file("taken"), false, false},
      {"copy to a new name", folder.file("copy.wav"), false, true},
      {"an existing file is replaced", folder.file("old.wav"), false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProbeSupport::devKeepFile(c.destination, rendered, c.move), c.kept) << c.name;
    if (c.kept) {
      EXPECT_EQ(FileIO::read(c.destination).value_or(""), "audio") << c.name;
    }
  }
  EXPECT_TRUE(FileIO::isDirectory(folder.file("taken")));
  EXPECT_TRUE(ProbeSupport::devKeepFile(folder.file("moved.wav"), rendered, true));
  EXPECT_FALSE(FileIO::exists(rendered));
  EXPECT_EQ(FileIO::read(folder.file("moved.wav")).value_or(""), "audio");
}
