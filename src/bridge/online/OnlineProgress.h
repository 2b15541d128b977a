#pragma once
// Download progress of the online sources, reported at most every 0.1 s per transfer (the first
// and the final report always go) to one hook that the bridge installs, on the main queue.
#include <cstdint>
#include <functional>
#include <string>

namespace OnlineProgress {

// (path, phase, fraction 0...1, bytes received, bytes expected or -1/0 when unknown).
using Hook = std::function<void(const std::string& path, const std::string& phase, double fraction, int64_t received,
                                int64_t expected)>;

// Replaces the hook (none: reports are dropped). Main thread.
void setHook(Hook hook);

// One transfer's reports. Changes arrive on the transfer's thread; reports reach the hook on the
// main queue in order.
class Observation {
 public:
  using Now = std::function<double()>;  // seconds, monotonic
  Observation(std::string path, std::string phase, Now now = {});
  // Whether this change is reported (and if so, it is handed on).
  bool change(int64_t received, int64_t expected);

  // The rate rule alone: a change within 0.1 s of the last report is dropped unless complete.
  static bool due(double sinceLastReport, double fraction);
  static double fractionOf(int64_t received, int64_t expected);

 private:
  std::string path_;
  std::string phase_;
  Now now_;
  double lastReport_ = -1e300;
};

}  // namespace OnlineProgress
