/*
 * Thins out a transfer's progress and delivers it to one process-wide hook. change decides on the
 * calling thread, then queues the numbers for the main queue, where the hook is looked up only on
 * delivery, so a replaced hook gets no report delivered later.
 */
#include "bridge/online/OnlineProgress.h"

#include "platform/queues/MainQueue.h"

#include <chrono>
#include <memory>
#include <mutex>

namespace OnlineProgress {

namespace {

std::mutex& hookLock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<Hook>& currentHook() {
  static std::shared_ptr<Hook> hook;
  return hook;
}

double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void setHook(Hook hook) {
  std::lock_guard<std::mutex> hold(hookLock());
  currentHook() = hook ? std::make_shared<Hook>(std::move(hook)) : nullptr;
}

Observation::Observation(std::string path, std::string phase, Now now)
    : path_(std::move(path)), phase_(std::move(phase)), now_(now ? std::move(now) : Now(monotonicSeconds)) {}

// After a report at 5.00 s, a change at 5.06 is dropped and one at 5.12 goes; a complete one goes
// at any time.
bool Observation::due(double sinceLastReport, double fraction) { return sinceLastReport > 0.1 || fraction >= 1; }

double Observation::fractionOf(int64_t received, int64_t expected) {
  // An unknown size counts as 0, which also avoids dividing by zero.
  if (expected < 1) return 0;
  double f = double(received) / double(expected);
  return f < 0 ? 0 : (f > 1 ? 1 : f);
}

bool Observation::change(int64_t received, int64_t expected) {
  const double fraction = fractionOf(received, expected);
  const double now = now_();
  if (!due(now - lastReport_, fraction)) return false;
  lastReport_ = now;
  MainQueue::async([path = path_, phase = phase_, fraction, received, expected] {
    std::shared_ptr<Hook> hook;
    {
      // The lock covers only the copy: the hook may itself call setHook without a deadlock, and
      // the copy keeps it alive during the call.
      std::lock_guard<std::mutex> hold(hookLock());
      hook = currentHook();
    }
    if (hook) (*hook)(path, phase, fraction, received, expected);
  });
  return true;
}

}  // namespace OnlineProgress
