#pragma once
// Tells the page, through "copyActivity" events, which file a copy job is copying and how far it
// has come, without flooding it: progress goes out at most every 0.25 s and only for changes of at
// least 0.01 (an unknown size, -1, passes on time alone). Shared by the copy thread and the main
// thread.
#include "platform/desktop/WebView.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CopyActivity {
 public:
  // Monotonic seconds (replaceable for tests).
  using Clock = std::function<double()>;

  CopyActivity(std::shared_ptr<WebView> webView, std::string name, int64_t total, Clock clock = {});

  int64_t id() const { return id_; }
  int64_t total() const { return total_; }

  void start();                                           // "start", fraction -1
  void nextFile(int64_t index, const std::string& name);  // "progress", fraction 0
  void progress(double fraction);                         // throttled "progress"
  // "end", fraction 1, then `then` on the main queue.
  void end(std::function<void()> then = {});

 private:
  void send(const std::string& state, double fraction);

  const int64_t id_;
  std::weak_ptr<WebView> webView_;
  const int64_t total_;
  Clock clock_;
  std::mutex mutex_;
  double lastSent_ = 0;
  double lastFraction_ = -2;
  int64_t index_ = 1;
  std::string name_;
};
