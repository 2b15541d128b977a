/*
 * Runs DefaultSessionRepair::inspect on template files written into a temporary folder, with a
 * fixed date passed in. The kind of outcome, the name of the kept copy and the bytes on disk are
 * then checked. What was in the template must still be there afterwards.
 */
#include "sessions/DefaultSessionRepair.h"

#include "platform/files/FileIO.h"
#include "platform/queues/TimeStamp.h"
#include "support/TempFolder.h"
#include "support/TimeZone.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>

namespace {

Clock::Date at(double s) { return TimeStamp::fromSecondsSince1970(s); }

const double noon = 1700000000;  // 2023-11-14 22:13:20 UTC

}  // namespace

TEST(DefaultSessionRepair, Outcomes) {
  using Outcome = DefaultSessionRepair::Outcome;
  // Pins the zone, so that 1700000000 gives 20231114-221320 in the copy's name on every machine.
  Zone zone("UTC0");
  const struct {
    const char* name;
    std::optional<std::string> bytes;  // none: no template file
    Outcome::Kind kind;
  } cases[] = {
      {"missing template", std::nullopt, Outcome::Kind::notNeeded},
      {"empty template", "", Outcome::Kind::emptyFile},
      {"valid template", R"({"folders": [{"name": "A", "path": "/a"}], "transportHidden": ["x"]})",
       Outcome::Kind::notNeeded},
      {"random bytes", "\x89PNG\r\n\x1a\n garbage", Outcome::Kind::keptCopy},
      {"wrong shape", R"({"folders": "x"})", Outcome::Kind::keptCopy},
  };
  for (const auto& c : cases) {
    TempFolder temp;
    std::string path = temp.file("template.tambrelix");
    if (c.bytes) temp.write("template.tambrelix", *c.bytes);
    auto outcome = DefaultSessionRepair::inspect(path, at(noon));
    EXPECT_EQ(outcome.kind, c.kind) << c.name;
    if (c.kind == Outcome::Kind::keptCopy) {
      EXPECT_EQ(outcome, Outcome::keptCopy(path + ".bak-unreadable-20231114-221320")) << c.name;
      EXPECT_EQ(*FileIO::read(outcome.copyPath), *c.bytes) << c.name;
    }
    // Holds for each kind of outcome: unreadable bytes are copied, not moved, so the template
    // itself is unchanged.
    if (c.bytes) {
      EXPECT_EQ(*FileIO::read(path), *c.bytes) << c.name;
    }
  }
}

TEST(DefaultSessionRepair, CopyFailedInAReadOnlyFolder) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TempFolder temp;
  std::string path = temp.write("template.tambrelix", "not json");
  // Read and enter only: the template can still be read, but no copy can be created beside it.
  chmod(temp.path().c_str(), 0500);
  auto outcome = DefaultSessionRepair::inspect(path, at(noon));
  chmod(temp.path().c_str(), 0700);
  EXPECT_EQ(outcome, DefaultSessionRepair::Outcome::copyFailed());
  EXPECT_EQ(*FileIO::read(path), "not json");
}

TEST(DefaultSessionRepair, TheLoaderDecides) {
  TempFolder temp;
  std::string path = temp.write("template.tambrelix", "{}");
  // Even "{}" counts as unreadable when the loader passed in returns no session, so inspect relies
  // on its answer.
  auto refuse = [](const std::string&) { return std::optional<Session>(); };
  EXPECT_EQ(DefaultSessionRepair::inspect(path, at(noon), refuse).kind, DefaultSessionRepair::Outcome::Kind::keptCopy);
}
