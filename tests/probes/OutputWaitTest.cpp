#include "probes/support/OutputWait.h"

#include <gtest/gtest.h>

// A recording waits for its span on both clocks: a device that lags gets more host time, one that
// stalls is given up on at the bound.
TEST(OutputWait, WaitsForTheSpanOnBothClocksUpToTheBound) {
  const double bound = 1.0 * OutputWait::maxSlowdown + OutputWait::graceSeconds;
  struct Case {
    const char* name;
    double host, output;
    bool waiting;
  } cases[] = {
      {"neither clock has the span", 0.5, 0.5, true},
      {"device in step: done with the host clock", 1.0, 1.0, false},
      {"device lagging: the host clock alone is not enough", 2.0, 0.6, true},
      {"device ahead of the host clock (offline): the host span still counts", 0.5, 3.0, true},
      {"device lagging, caught up", 2.5, 1.0, false},
      {"device stalled, just before the bound", bound - 0.01, 0.1, true},
      {"device stalled, at the bound", bound, 0.1, false},
  };
  for (const auto& c : cases) EXPECT_EQ(OutputWait::keepWaiting(1.0, c.host, c.output), c.waiting) << c.name;
}
