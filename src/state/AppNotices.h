#pragma once
// Short notices for the user, collected from any thread, held until the web view is attached and
// its page has loaded, then shown one at a time as "appNotice" events, at least 13 seconds apart.
// Delivery runs on the main queue.
#include "platform/desktop/WebView.h"
#include "platform/queues/Clock.h"
#include "platform/queues/MainQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AppNotices {
 public:
  // Runs work after a delay in seconds (the main queue's asyncAfter in the application).
  using Scheduler = std::function<void(double, MainQueue::Work)>;

  struct Slot {
    std::string text;
    double delaySeconds = 0;
  };
  struct Plan {
    std::vector<Slot> slots;
    Clock::Date nextSlot;
  };
  // The flush schedule: each text at the later of now + 1 s and the next free slot, the slot then
  // moving 13 s on.
  static Plan plan(Clock::Date now, Clock::Date nextSlot, const std::vector<std::string>& texts);

  // Scheduled work refers to the instance: it must outlive it (the application's lives for the process).
  explicit AppNotices(Clock::WallClock now = Clock::system(), Scheduler schedule = defaultScheduler());
  AppNotices(const AppNotices&) = delete;
  AppNotices& operator=(const AppNotices&) = delete;

  // Main thread. Opens delivery once the page has loaded; the first notice appears 5 s after
  // attach, or 1 s after the page loaded when that is later.
  void attach(const std::shared_ptr<WebView>& webView);
  // Main thread: the attached view's page has (re)loaded, so its event hook exists. A page that
  // loads slowly would otherwise drop the notices sent before it was there.
  void pageLoaded();
  // Any thread.
  void enqueue(const std::string& text);
  std::vector<std::string> pendingTexts() const;
  std::vector<std::string> deliveredTexts() const;
  void resetForProbe();

 private:
  struct Notice {
    uint64_t order;
    std::string text;
  };
  static Scheduler defaultScheduler();
  void flush();
  void deliver(const std::weak_ptr<WebView>& webView, const Notice& notice);

  Clock::WallClock now_;
  Scheduler schedule_;
  mutable std::mutex mutex_;
  std::vector<Notice> pending_;
  std::vector<Notice> delivered_;
  std::weak_ptr<WebView> webView_;
  bool pageLoaded_ = false;
  Clock::Date nextSlot_ = Clock::distantPast();
  uint64_t nextOrder_ = 0;
};
