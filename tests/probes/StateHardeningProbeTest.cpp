/*
 * Runs the whole state-hardening probe once, then tests pieces of it separately: finding the dated
 * copies of an unreadable file, stopping when the projects cannot be made, and the guard that
 * makes file permissions count even for root. The probe is judged by its exit status, its last
 * printed line and the absence of its folders in the temporary base.
 */
#include "probes/StateHardeningProbe.h"

#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "probes/StateHardeningSections.h"
#include "probes/support/EnforcedPermissions.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(StateHardeningProbe, PassesAndLeavesNoProbeFolder) {
  testing::internal::CaptureStdout();
  const int status = StateHardeningProbe::run();
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0) << output;
  EXPECT_TRUE(output.ends_with("\nstate-hardening-probe: PASS\n")) << output;
  auto base = Folders::temporaryBase();
  ASSERT_TRUE(base);
  for (const auto& name : FileIO::list(*base).value_or(std::vector<std::string>{}))
    EXPECT_FALSE(name.starts_with("tambrelix-state-hardening-")) << name;
}

TEST(StateHardeningProbe, CopiesAreTheFilesOwnDatedCopiesInNameOrder) {
  TempFolder folder;
  // Only the two dated copies of rot.json itself may be found. The others differ by a character
  // after or before the name, or lack the "unreadable" mark. The plain date sorts before the same
  // date with "-2", being its prefix.
  for (const char* name :
       {"rot.json", "rot.json.bak-unreadable-20261214-101010-2", "rot.json.bak-unreadable-20261214-101010",
        "rot.json2.bak-unreadable-20261214-101010", "xrot.json.bak-unreadable-1", "rot.json.bak"})
    folder.write(name, "x");
  EXPECT_EQ(StateHardeningSections::copies(folder.file("rot.json")),
            (std::vector<std::string>{"rot.json.bak-unreadable-20261214-101010",
                                      "rot.json.bak-unreadable-20261214-101010-2"}));
  EXPECT_TRUE(StateHardeningSections::copies(folder.file("missing/rot.json")).empty());
}

TEST(StateHardeningProbe, ProjectsThatCannotBeMadeStopTheRunAfterTheirFailedCheck) {
  TempFolder folder;
  // A plain file in the folder's place makes creation fail for root too, which a permission bit
  // would not.
  folder.write("Projects", "a file where the projects root should be");
  std::vector<std::pair<std::string, bool>> lines;
  testing::internal::CaptureStdout();
  const bool goOn = StateHardeningSections::missingProjectFolders(
      folder.path(), [&lines](const std::string& text, bool ok, const std::string&) { lines.emplace_back(text, ok); });
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(goOn);
  // A single line shows that no later check ran once the first had failed.
  EXPECT_EQ(lines, (std::vector<std::pair<std::string, bool>>{{"projektit luotu", false}}));
}

TEST(EnforcedPermissions, AReadOnlyFolderRefusesNewFilesOnlyWhileHeld) {
  TempFolder folder;
  const std::string locked = folder.file("locked");
  ASSERT_FALSE(FileIO::createDirectories(locked));
  ::chmod(locked.c_str(), 0555);
  {
    // Root normally ignores mode 0555; while this object lives, it is refused like any other user.
    // The inner block ends that before the second write. writeAtomically gives a true value on
    // failure, so EXPECT_TRUE here means refused.
    EnforcedPermissions asUser;
    EXPECT_TRUE(FileIO::writeAtomically(locked + "/a", "x"));
  }
  // Root gets its override back; anyone else was refused all along.
  EXPECT_EQ(!FileIO::writeAtomically(locked + "/b", "x"), ::geteuid() == 0);
  ::chmod(locked.c_str(), 0755);
}
