/*
 * Runs two sections of the state-hardening probe as they are, each in its own temporary folder,
 * and expects every check in them to pass. A section reports through a callback, which collects
 * the failures so that a broken run lists them all at once.
 */
#include "probes/StateHardeningLibrarySections.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/files/FileIO.h"
#include "support/TempFolder.h"

namespace {

struct SectionRun {
  int checks = 0;
  std::vector<std::string> failures;
  std::string output;
};

// Runs one section in a fresh folder, recording every failing check with its detail.
SectionRun runSection(void (*section)(const std::string&, const StateCheck&, std::string&)) {
  TempFolder folder;
  SectionRun run;
  std::string databaseFile;
  testing::internal::CaptureStdout();
  section(
      folder.path(),
      [&](const std::string& text, bool ok, const std::string& detail) {
        ++run.checks;
        if (!ok) run.failures.push_back(text + "  [" + detail + "]");
      },
      databaseFile);
  run.output = testing::internal::GetCapturedStdout();
  // The section hands back the path of the database it made, and that file is removed here. This
  // is EXPECT and not ASSERT because an ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(FileIO::exists(databaseFile)) << databaseFile;
  FileIO::removeFile(databaseFile).ignore("clean-up of the database the run made; nothing reads it after");
  return run;
}

}  // namespace

TEST(StateHardeningLibrarySections, EverySectionCheckPassesOnTheRealComponents) {
  struct Case {
    const char* header;
    void (*section)(const std::string&, const StateCheck&, std::string&);
    int checks;
  } cases[] = {
      {"state-hardening: (5) levy irti kesken ajon\n", StateHardeningLibrarySections::diskUnplugged, 12},
      {"state-hardening: (6) taustataydennys ja levyn irrotus\n", StateHardeningLibrarySections::backgroundFill, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    const SectionRun run = runSection(c.section);
    EXPECT_EQ(run.output, c.header);
    // The exact count catches a section that stops early: it would have no failures, only fewer
    // checks.
    EXPECT_EQ(run.checks, c.checks);
    EXPECT_EQ(run.failures, std::vector<std::string>{});
  }
}
