#include "sessions/DefaultAutosaveGate.h"

#include "platform/queues/Clock.h"

#include <algorithm>

DefaultAutosaveGate::DefaultAutosaveGate(std::function<double()> clockFunction)
    : clock(clockFunction ? std::move(clockFunction) : std::function<double()>(Clock::monotonicSeconds)) {}

bool DefaultAutosaveGate::tick(const std::function<std::optional<Bytes>()>& current,
                               const std::function<std::optional<Bytes>()>& lastSaved,
                               const std::function<bool()>& write) {
  ++checks;
  const double t0 = clock();
  if (t0 < notBefore) {
    ++skipped;
    return false;
  }
  std::optional<Bytes> snapshot = current();
  const double cost = snapshotCostFactor * (clock() - t0);
  notBefore = cost >= 0 ? t0 + std::min(cost, longestSnapshotWait) : t0;
  if (!snapshot) return false;
  if (auto saved = lastSaved(); saved && *saved == *snapshot) return false;
  if (write()) {
    ++writes;
    return true;
  }
  ++failedWrites;
  notBefore = std::max(notBefore, clock() + failedWriteWait);
  return false;
}
