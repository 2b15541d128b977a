#pragma once
// Decides, once per timer tick, whether the Default Session is written: only when the state's
// snapshot differs from the last saved one, building snapshots no more than about a twentieth of
// the time (the next one waits 19 times as long as this one took, at most 5 s), and waiting 5 s
// after a failed write. The caller builds the snapshot, knows the last saved bytes and writes.
// One thread; no lock.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class DefaultAutosaveGate {
 public:
  using Bytes = std::string;

  // Monotonic seconds by default.
  explicit DefaultAutosaveGate(std::function<double()> clock = {});

  // True exactly when write was called and succeeded.
  bool tick(const std::function<std::optional<Bytes>()>& current,
            const std::function<std::optional<Bytes>()>& lastSaved, const std::function<bool()>& write);

  int64_t checks = 0;
  int64_t writes = 0;
  int64_t failedWrites = 0;
  int64_t skipped = 0;
  double notBefore = 0;
  std::function<double()> clock;

  static constexpr double snapshotCostFactor = 19;
  static constexpr double longestSnapshotWait = 5;
  static constexpr double failedWriteWait = 5;
};
