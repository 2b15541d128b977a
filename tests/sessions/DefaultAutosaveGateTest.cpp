#include "sessions/DefaultAutosaveGate.h"

#include <gtest/gtest.h>

namespace {

// A gate on a clock the test moves; the snapshot may take time on that clock.
struct Rig {
  double now = 100;
  double snapshotCost = 0;
  std::optional<std::string> current = "A";
  std::optional<std::string> lastSaved = "B";
  bool diskOK = true;
  int writeCalls = 0;
  int lastSavedCalls = 0;
  double failAt = -1;  // the clock after a failed write, when set
  DefaultAutosaveGate gate{[this] { return now; }};

  bool tick() {
    return gate.tick(
        [this] {
          now += snapshotCost;
          return current;
        },
        [this] {
          ++lastSavedCalls;
          return lastSaved;
        },
        [this] {
          ++writeCalls;
          if (failAt >= 0) now = failAt;
          if (diskOK) lastSaved = current;
          return diskOK;
        });
  }
};

TEST(DefaultAutosaveGate, WaitsNineteenTimesTheSnapshotCostAtMostFiveSeconds) {
  struct Case {
    const char* name;
    double cost;
    double expectedNotBefore;
  };
  const std::vector<Case> cases = {
      {"quick snapshot", 0.01, 100.19},
      {"slow snapshot", 1.0, 105},
      {"clock going back", -0.5, 100},
  };
  for (const auto& item : cases) {
    Rig rig;
    rig.snapshotCost = item.cost;
    rig.tick();
    EXPECT_NEAR(rig.gate.notBefore, item.expectedNotBefore, 1e-9) << item.name;
  }
}

TEST(DefaultAutosaveGate, TicksBeforeTheWaitEndsBuildNothing) {
  Rig rig;
  rig.snapshotCost = 0.01;
  rig.tick();
  rig.now = 100.1;
  rig.current = "C";
  EXPECT_FALSE(rig.tick());
  EXPECT_EQ(rig.gate.skipped, 1);
  EXPECT_EQ(rig.writeCalls, 1);
  rig.now = 100.2;
  EXPECT_TRUE(rig.tick());
  EXPECT_EQ(rig.gate.checks, 3);
  EXPECT_EQ(rig.gate.checks, rig.gate.skipped + 2);
}

TEST(DefaultAutosaveGate, WritesOnlyWhatDiffersFromTheLastSave) {
  struct Case {
    const char* name;
    std::optional<std::string> current;
    std::optional<std::string> lastSaved;
    bool writes;
    bool asksLastSaved;
  };
  const std::vector<Case> cases = {
      {"same bytes", "A", "A", false, true},
      {"different bytes", "A", "B", true, true},
      {"never saved, empty snapshot", "", std::nullopt, true, true},
      {"no snapshot", std::nullopt, "A", false, false},
  };
  for (const auto& item : cases) {
    Rig rig;
    rig.current = item.current;
    rig.lastSaved = item.lastSaved;
    EXPECT_EQ(rig.tick(), item.writes) << item.name;
    EXPECT_EQ(rig.writeCalls, item.writes ? 1 : 0) << item.name;
    EXPECT_EQ(rig.lastSavedCalls, item.asksLastSaved ? 1 : 0) << item.name;
    EXPECT_EQ(rig.gate.writes, item.writes ? 1 : 0) << item.name;
  }
}

TEST(DefaultAutosaveGate, FailedWriteBacksOffFiveSeconds) {
  Rig rig;
  rig.now = 200;
  rig.snapshotCost = 0.5 / 19;  // the snapshot's own wait ends at 200.5
  rig.diskOK = false;
  rig.failAt = 201;
  EXPECT_FALSE(rig.tick());
  EXPECT_NEAR(rig.gate.notBefore, 206, 1e-9);
  EXPECT_EQ(rig.gate.failedWrites, 1);
  rig.failAt = -1;
  rig.snapshotCost = 0;
  rig.now = 205.9;
  rig.tick();
  EXPECT_EQ(rig.gate.skipped, 1);
  rig.diskOK = true;
  rig.now = 206;
  EXPECT_TRUE(rig.tick());
}

TEST(DefaultAutosaveGate, FailingDiskIsTriedEveryFiveSecondsOfOneSecondTicks) {
  Rig rig;
  rig.diskOK = false;
  for (int round = 0; round < 12; ++round) {
    rig.tick();
    rig.now += 1;
  }
  EXPECT_EQ(rig.writeCalls, 3);
  EXPECT_EQ(rig.gate.failedWrites, 3);
  EXPECT_EQ(rig.gate.checks, 12);
}

}  // namespace
