/*
 * Moves each notice from pending_ through a timed slot to the page. enqueue adds it, and flush,
 * once a view is attached and its page loaded, plans the slots, moves the notices to delivered_
 * and hands them to the scheduler. When its time comes, deliver either emits the event or puts the
 * notice back into pending_ for a later flush. The mutex guards the lists, the view and the slot
 * time, and is released before flush, the scheduler or the page is called.
 */
#include "state/AppNotices.h"

#include "state/BridgeEvents.h"

#include <algorithm>
#include <chrono>

namespace {

Clock::Date plusSeconds(Clock::Date date, double seconds) {
  return date + std::chrono::duration_cast<Clock::Date::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

// With now at 100 s and nextSlot at 105 s, three texts get the delays 5, 18 and 31 s, and the
// returned nextSlot is 144 s. A nextSlot in the past gives the first text a delay of 1 s.
AppNotices::Plan AppNotices::plan(Clock::Date now, Clock::Date nextSlot, const std::vector<std::string>& texts) {
  Plan result;
  for (const auto& text : texts) {
    Clock::Date when = std::max(plusSeconds(now, 1.0), nextSlot);
    result.slots.push_back({text, std::chrono::duration<double>(when - now).count()});
    nextSlot = plusSeconds(when, 13.0);
  }
  result.nextSlot = nextSlot;
  return result;
}

AppNotices::Scheduler AppNotices::defaultScheduler() {
  return [](double seconds, MainQueue::Work work) { MainQueue::asyncAfter(seconds, std::move(work)); };
}

AppNotices::AppNotices(Clock::WallClock now, Scheduler schedule)
    : now_(std::move(now)), schedule_(std::move(schedule)) {}

void AppNotices::attach(const std::shared_ptr<WebView>& webView) {
  {
    std::lock_guard lock(mutex_);
    webView_ = webView;
    pageLoaded_ = false;
    nextSlot_ = plusSeconds(now_(), 5.0);
  }
  flush();
}

void AppNotices::pageLoaded() {
  {
    std::lock_guard lock(mutex_);
    pageLoaded_ = true;
  }
  flush();
}

void AppNotices::enqueue(const std::string& text) {
  bool attached;
  {
    std::lock_guard lock(mutex_);
    pending_.push_back({nextOrder_++, text});
    attached = !webView_.expired();
  }
  if (attached) flush();
}

std::vector<std::string> AppNotices::pendingTexts() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> texts;
  for (const auto& notice : pending_) texts.push_back(notice.text);
  return texts;
}

std::vector<std::string> AppNotices::deliveredTexts() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> texts;
  for (const auto& notice : delivered_) texts.push_back(notice.text);
  return texts;
}

// nextOrder_ keeps counting, so work scheduled before the reset cannot mistake a newer notice for
// its own in deliver.
void AppNotices::resetForProbe() {
  std::lock_guard lock(mutex_);
  pending_.clear();
  delivered_.clear();
  webView_.reset();
  pageLoaded_ = false;
  nextSlot_ = Clock::distantPast();
}

void AppNotices::flush() {
  std::vector<Notice> notices;
  std::vector<Slot> slots;
  std::weak_ptr<WebView> webView;
  {
    std::lock_guard lock(mutex_);
    // With the web view gone, or its page not loaded yet, the notices stay pending instead of
    // being lost.
    if (webView_.expired() || !pageLoaded_ || pending_.empty()) return;
    // Emptying pending_ under the lock keeps a second flush from scheduling the same notices
    // again.
    notices.swap(pending_);
    std::vector<std::string> texts;
    for (const auto& notice : notices) texts.push_back(notice.text);
    Plan planned = plan(now_(), nextSlot_, texts);
    // Kept for the next flush, so notices enqueued later line up behind those already scheduled.
    nextSlot_ = planned.nextSlot;
    slots = std::move(planned.slots);
    // A notice counts as delivered from the moment it is scheduled; deliver takes it out again if
    // it could not be shown.
    delivered_.insert(delivered_.end(), notices.begin(), notices.end());
    webView = webView_;
  }
  // Runs without the lock because deliver takes the same non-recursive mutex, and a scheduler may
  // run its work at once.
  for (size_t i = 0; i < notices.size(); ++i) {
    schedule_(slots[i].delaySeconds, [this, webView, notice = notices[i]] { deliver(webView, notice); });
  }
}

void AppNotices::deliver(const std::weak_ptr<WebView>& webView, const Notice& notice) {
  auto view = webView.lock();
  if (view && view->isPageLoaded()) {
    BridgeEvents::emit(view, "appNotice", {{"text", notice.text}, {"seconds", 12}});
    return;
  }
  // The view went away, or its page is loading again, before the notice could be shown: it goes
  // back into the queue, in its original place among the pending ones.
  bool reattached;
  {
    std::lock_guard lock(mutex_);
    // Makes the flush below wait for the next pageLoaded. A view that has since been replaced must
    // not close delivery for its successor.
    if (view && view == webView_.lock()) pageLoaded_ = false;
    auto sent =
        std::find_if(delivered_.begin(), delivered_.end(), [&](const Notice& n) { return n.order == notice.order; });
    if (sent == delivered_.end()) return;  // reset since it was scheduled
    delivered_.erase(sent);
    // pending_ is sorted by order: with 3 and 7 waiting, a returning 5 goes in before the 7.
    auto place =
        std::find_if(pending_.begin(), pending_.end(), [&](const Notice& n) { return n.order > notice.order; });
    pending_.insert(place, notice);
    reattached = !webView_.expired();
  }
  if (reattached) flush();
}
