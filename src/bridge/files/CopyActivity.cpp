/*
 * Turns the calls of a copy job into page events built from one mutex-guarded set of fields. A job
 * calls start, then nextFile and progress for its files, then end; if the web view is gone, the
 * events are dropped.
 */
#include "bridge/files/CopyActivity.h"

#include "platform/queues/Clock.h"
#include "platform/queues/MainQueue.h"
#include "state/BridgeEvents.h"

#include <algorithm>
#include <cmath>

namespace {
int64_t nextActivityId() {
  static std::mutex mutex;
  static int64_t counter = 1;
  std::lock_guard lock(mutex);
  return counter++;
}
}  // namespace

// A total below 1 is raised to 1, and an empty clock is replaced by the monotonic one.
CopyActivity::CopyActivity(std::shared_ptr<WebView> webView, std::string name, int64_t total, Clock clock)
    : id_(nextActivityId()),
      webView_(webView),
      total_(std::max<int64_t>(total, 1)),
      clock_(clock ? std::move(clock) : Clock(::Clock::monotonicSeconds)),
      name_(std::move(name)) {}

void CopyActivity::send(const std::string& state, double fraction) {
  auto webView = webView_.lock();
  if (!webView) return;
  nlohmann::json payload;
  {
    // Held only while the fields are read; the event goes out after the unlock.
    std::lock_guard lock(mutex_);
    payload = {{"id", id_},       {"state", state},  {"name", name_},
               {"index", index_}, {"total", total_}, {"fraction", fraction}};
  }
  BridgeEvents::emit(webView, "copyActivity", payload);
}

void CopyActivity::start() { send("start", -1); }

void CopyActivity::nextFile(int64_t index, const std::string& name) {
  {
    std::lock_guard lock(mutex_);
    index_ = index;
    name_ = name;
    // At least 2 away from any real fraction, so the new file's first progress passes the change
    // test.
    lastFraction_ = -2;
  }
  send("progress", 0);
}

void CopyActivity::progress(double fraction) {
  {
    std::lock_guard lock(mutex_);
    double now = clock_();
    if (now - lastSent_ < 0.25) return;
    // After 0.500, a report of 0.505 is dropped.
    if (fraction >= 0 && std::fabs(fraction - lastFraction_) < 0.01) return;
    lastSent_ = now;
    lastFraction_ = fraction;
  }
  send("progress", fraction);
}

void CopyActivity::end(std::function<void()> then) {
  send("end", 1);
  if (then) MainQueue::async(std::move(then));
}
