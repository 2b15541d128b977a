/*
 * Pins down how a render reports progress and notices a cancel through a context that `run` puts
 * on the calling thread while its callable runs. Inside it, `at` offers an absolute value, `span`
 * offers its lower end and sets the range into which `sub` maps a fraction, and `checkCancelled`
 * throws once the run's flag is set. Runs nest, and without one these calls have no effect.
 */
#include "state/ExportProgress.h"

#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace ExportProgress;

namespace {

// Collects what the callback receives, in order, so a swallowed report shows up as a missing
// element.
std::vector<double> reportsOf(const std::function<void()>& calls) {
  std::vector<double> reports;
  run([&](double v) { reports.push_back(v); }, nullptr, calls);
  return reports;
}

}  // namespace

TEST(ExportProgress, ReportingRule) {
  const struct {
    const char* name;
    std::function<void()> calls;
    std::vector<double> expected;
  } cases[] = {
      {"first at(0) reports, a second does not",
       [] {
         at(0);
         at(0);
       },
       {0}},
      {"never decreases",
       [] {
         at(0.5);
         at(0.3);
       },
       {0.5}},
      {"sub inside a span, small steps swallowed",
       [] {
         span(0, 0.5);
         sub(0.5);
         // 0.504 of the span 0 to 0.5 is 0.252, too close to the 0.25 just reported; 0.54 gives
         // 0.27 and passes.
         sub(0.504);
         sub(0.54);
       },
       {0, 0.25, 0.27}},
      {"sub below 0 offers lo, above 1 offers hi",
       [] {
         span(0.2, 0.4);
         sub(-1);
         sub(7);
       },
       {0.2, 0.4}},
      {"NaN sub offers lo",
       [] {
         span(0.3, 0.6);
         sub(NAN);
         at(NAN);
       },
       {0.3}},
      {"values above 1 report 1, every time",
       [] {
         at(1.7);
         at(1);
       },
       {1, 1}},
      {"at collapses the span",
       [] {
         span(0, 1);
         // The range shrinks to 0.4 itself, so the sub(1) that follows offers 0.4 again and adds
         // no report.
         at(0.4);
         sub(1);
       },
       {0, 0.4}},
      {"first report from -0.99 up", [] { at(-0.99); }, {-0.99}},
      {"below -0.99 nothing", [] { at(-0.995); }, {}},
  };
  for (const auto& c : cases) {
    auto got = reportsOf(c.calls);
    // The sizes have to match before the loop indexes the expected values.
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-12) << c.name;
  }
}

TEST(ExportProgress, OutsideARunNothingHappens) {
  at(0.5);
  span(0, 1);
  sub(0.5);
  EXPECT_NO_THROW(checkCancelled());
  EXPECT_EQ(run(nullptr, nullptr, [] { return 42; }), 42);
}

TEST(ExportProgress, NestedRunsStackAndRestoreEvenWhenThrowing) {
  std::vector<double> outer;
  std::vector<double> inner;
  auto flag = std::make_shared<CancelFlag>();
  flag->cancel();
  run([&](double v) { outer.push_back(v); }, flag,
      [&] {
        span(0.5, 1);
        EXPECT_THROW(run([&](double v) { inner.push_back(v); }, nullptr,
                         [&] {
                           at(0);
                           checkCancelled();  // the inner run has no flag of its own
                           at(0.3);
                           throw std::runtime_error("x");
                         }),
                     std::runtime_error);
        // The outer span is back although the inner run threw: half of 0.5 to 1 is 0.75.
        sub(0.5);
        // A run without a callback keeps the outer context in force.
        run(nullptr, nullptr, [] { sub(1); });
        EXPECT_THROW(checkCancelled(), Cancelled);
      });
  EXPECT_EQ(inner, (std::vector<double>{0, 0.3}));
  EXPECT_EQ(outer, (std::vector<double>{0.5, 0.75, 1}));
}

TEST(ExportProgress, CancelFromAnotherThreadStopsTheRender) {
  auto flag = std::make_shared<CancelFlag>();
  int buffers = 0;
  auto render = [&] {
    for (;; ++buffers) {
      if (buffers == 10) {
        std::thread canceller([flag] { flag->cancel(); });
        // Joining before the check makes the stop exact: the throw leaves the loop before the
        // counter goes past 10.
        canceller.join();
      }
      checkCancelled();
    }
  };
  EXPECT_THROW(run([](double) {}, flag, render), Cancelled);
  EXPECT_EQ(buffers, 10);
  EXPECT_NO_THROW(checkCancelled());  // the context is gone with the run
}

TEST(ExportProgress, ContextsArePerThread) {
  std::vector<double> reports;
  run([&](double v) { reports.push_back(v); }, nullptr,
      [] {
        std::thread other([] { at(0.9); });
        other.join();
      });
  EXPECT_TRUE(reports.empty());
}
