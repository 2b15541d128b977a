/*
 * Exercises AppNotices from enqueue to the script that reaches the page, without waiting for real
 * time. The fixture supplies a clock value that tests move by hand and a scheduler that stores
 * each delay with its work, so planned times can be compared directly and the work run when a test
 * wants it. In the fixture tests a notice stays pending until attach and then pageLoaded have been
 * called, and only then gets a slot. Work that finds no window or no loaded page puts its text
 * back in the pending list, to be planned again later.
 */
#include "state/AppNotices.h"

#include "platform/queues/MainQueue.h"
#include "support/RecordingWebView.h"

#include <gtest/gtest.h>
#include <chrono>
#include <nlohmann/json.hpp>

using nlohmann::json;
using std::chrono::seconds;

namespace {

// The cast is explicit because chrono does not turn floating seconds into a whole-tick duration
// implicitly; any part smaller than a tick is cut off.
Clock::Date noticeDate(double s) {
  return Clock::Date{} + std::chrono::duration_cast<Clock::Date::duration>(std::chrono::duration<double>(s));
}

// A fake clock and a scheduler that only records; tests run the recorded work themselves.
struct NoticesFixture {
  Clock::Date now = noticeDate(1000000);
  struct Scheduled {
    double delay;
    MainQueue::Work work;
  };
  std::vector<Scheduled> scheduled;
  // Both callbacks capture this, so a fixture must stay where it was built and not be copied or
  // moved. The clock value and the list are declared before this member, so they exist before it
  // is constructed and are destroyed after it.
  AppNotices notices{[this] { return now; },
                     [this](double delay, MainQueue::Work work) {
                       scheduled.push_back({delay, std::move(work)});
                     }};
  std::shared_ptr<RecordingWebView> view = std::make_shared<RecordingWebView>();

  std::vector<double> delays() const {
    std::vector<double> out;
    for (const auto& s : scheduled) out.push_back(s.delay);
    return out;
  }
  // Runs every recorded block and returns the payloads that reached the page.
  std::vector<json> runAll() {
    // The recorded work is moved out first, so a block that schedules more work appends to the
    // empty member list and not to the one being looped over. Such new entries stay there for the
    // test to inspect.
    auto blocks = std::move(scheduled);
    scheduled.clear();
    for (auto& b : blocks) b.work();
    // The main queue is first in, first out: once this marker ran, every emit before it has too.
    bool drained = false;
    MainQueue::async([&] { drained = true; });
    EXPECT_TRUE(MainQueue::runUntil([&] { return drained; }, 10));
    std::vector<json> payloads;
    // A test may have dropped the view to stand for a closed window; the blocks have still run,
    // but there is no page to read from.
    if (!view) return payloads;
    // The view keeps its scripts, so a second call returns the payloads of earlier runs as well.
    for (const auto& s : view->scripts()) {
      // The 11 is the length of "JSON.parse(", so start lands on the opening quote of the string
      // literal.
      auto start = s.find("JSON.parse(") + 11;
      auto end = s.rfind(");\n  window");
      // Two parses are needed: the inner one undoes the string literal and yields the envelope's
      // text, the outer one turns that text into an object.
      json envelope = json::parse(json::parse(s.substr(start, end - start)).get<std::string>());
      EXPECT_EQ(envelope["name"], "appNotice");
      payloads.push_back(envelope["payload"]);
    }
    return payloads;
  }
};

}  // namespace

// A plan starts at the next free slot, but never less than one second from now, and each notice
// moves the slot on by 13 seconds. With the slot 5 ahead, three notices get 5, 18 and 31, and the
// next free slot is 44. With a slot 100 seconds past, the single notice gets 1 and the next slot
// is 14. An empty list leaves the slot where it was.
TEST(AppNotices, PlanSpacesNoticesThirteenSecondsApart) {
  const struct {
    const char* name;
    double nextSlot;  // relative to now
    size_t count;
    std::vector<double> delays;
    double newNextSlot;
  } cases[] = {
      {"first slot still ahead", 5, 3, {5, 18, 31}, 44},
      {"slot long past: one second", -100, 1, {1}, 14},
      {"slot exactly one second out", 1, 2, {1, 14}, 27},
      {"slot under one second out", 0.5, 1, {1}, 14},
      {"nothing to plan", 3, 0, {}, 3},
  };
  Clock::Date now = noticeDate(5000);
  for (const auto& c : cases) {
    std::vector<std::string> texts(c.count, "t");
    auto plan = AppNotices::plan(now, noticeDate(5000 + c.nextSlot), texts);
    std::vector<double> delays;
    for (const auto& slot : plan.slots) delays.push_back(slot.delaySeconds);
    // The sizes must agree before the loop below indexes both lists.
    ASSERT_EQ(delays.size(), c.delays.size()) << c.name;
    for (size_t i = 0; i < delays.size(); ++i) EXPECT_NEAR(delays[i], c.delays[i], 1e-6) << c.name;
    EXPECT_NEAR(std::chrono::duration<double>(plan.nextSlot - now).count(), c.newNextSlot, 1e-6) << c.name;
  }
}

TEST(AppNotices, HeldUntilAttachThenDeliveredInOrder) {
  NoticesFixture f;
  f.notices.enqueue("one");
  f.notices.enqueue("two");
  f.notices.enqueue("three");
  EXPECT_EQ(f.notices.pendingTexts(), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_TRUE(f.scheduled.empty());
  f.notices.attach(f.view);
  f.notices.pageLoaded();
  // Scheduling alone empties the pending list, although nothing has been shown yet.
  EXPECT_TRUE(f.notices.pendingTexts().empty());
  // The first slot lies 5 seconds after attach. Each notice asks for 12 seconds on the page, one
  // less than the spacing, so neighbours do not overlap.
  EXPECT_EQ(f.delays(), (std::vector<double>{5, 18, 31}));
  auto payloads = f.runAll();
  EXPECT_EQ(payloads, (std::vector<json>{{{"text", "one"}, {"seconds", 12}},
                                         {{"text", "two"}, {"seconds", 12}},
                                         {{"text", "three"}, {"seconds", 12}}}));
}

TEST(AppNotices, LaterNoticesFollowTheLastSlot) {
  NoticesFixture f;
  f.notices.attach(f.view);
  f.notices.pageLoaded();
  // After an hour the slot from attach is long past, so "a" gets the one-second minimum and the
  // next slot falls 14 seconds after this moment. Two seconds later 12 of those remain for "b".
  f.now += seconds(3600);
  f.notices.enqueue("a");
  f.now += seconds(2);
  f.notices.enqueue("b");
  EXPECT_EQ(f.delays(), (std::vector<double>{1, 12}));  // b appears 13 s after a
}

TEST(AppNotices, ResetMakesTheNextAttachAFirstOne) {
  NoticesFixture f;
  f.notices.attach(f.view);
  f.notices.pageLoaded();
  f.notices.enqueue("a");
  f.notices.resetForProbe();
  EXPECT_TRUE(f.notices.deliveredTexts().empty());
  // The block recorded for "a" is still in the fixture's list; dropping it makes the next check
  // speak for "b" alone.
  f.scheduled.clear();
  f.notices.enqueue("b");
  EXPECT_TRUE(f.scheduled.empty());
  f.notices.attach(f.view);
  f.notices.pageLoaded();
  // The 5 shows a fresh start: continuing after the slot given to "a" would have produced 18.
  EXPECT_EQ(f.delays(), (std::vector<double>{5}));
}

TEST(AppNotices, ANoticeThatCouldNotBeShownStaysQueued) {
  NoticesFixture f;
  f.notices.attach(f.view);
  f.notices.pageLoaded();
  f.notices.enqueue("first");
  f.notices.enqueue("second");
  f.view.reset();  // the window went away before the notices were due
  f.notices.enqueue("third");
  // The blocks run without a view, and each text must return to the pending list in its original
  // order.
  f.runAll();
  EXPECT_EQ(f.notices.pendingTexts(), (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_TRUE(f.notices.deliveredTexts().empty());

  f.view = std::make_shared<RecordingWebView>();
  f.notices.attach(f.view);
  f.notices.pageLoaded();
  // The clock has not moved, yet the delays start at 5 again, so a new attach does not continue
  // from the slots already handed out.
  EXPECT_EQ(f.delays(), (std::vector<double>{5, 18, 31}));
  auto payloads = f.runAll();
  ASSERT_EQ(payloads.size(), 3u);
  EXPECT_EQ(payloads[0]["text"], "first");
  EXPECT_EQ(payloads[2]["text"], "third");
}

// A page that takes longer than the first slot to load gets its notices once it has loaded, and one
// that loads again when a notice is due gets that notice after loading.
TEST(AppNotices, NoticesWaitForThePageToLoad) {
  // The first slot is fixed at attach, not at loading. Loaded after 2 seconds, 3 of the 5 remain;
  // loaded after 12, the slot has passed and the one-second minimum applies. The second notice
  // follows 13 seconds later in both cases.
  const struct {
    const char* name;
    double loadedAfter;  // seconds after attach
    std::vector<double> delays;
  } cases[] = {
      {"loaded before the first slot", 2, {3, 16}},
      {"loaded at twelve seconds", 12, {1, 14}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NoticesFixture f;
    f.notices.enqueue("settings");
    f.notices.attach(f.view);
    f.notices.enqueue("projects");
    EXPECT_TRUE(f.scheduled.empty());
    EXPECT_EQ(f.notices.pendingTexts(), (std::vector<std::string>{"settings", "projects"}));
    f.now += std::chrono::duration_cast<Clock::Date::duration>(std::chrono::duration<double>(c.loadedAfter));
    f.notices.pageLoaded();
    EXPECT_EQ(f.delays(), c.delays);
    EXPECT_EQ(f.runAll().size(), 2u);
  }

  NoticesFixture f;
  f.notices.attach(f.view);
  f.notices.pageLoaded();
  f.notices.enqueue("first");
  f.view->pageLoaded = false;  // reloading when the notice is due
  EXPECT_TRUE(f.runAll().empty());
  EXPECT_EQ(f.notices.pendingTexts(), std::vector<std::string>{"first"});
  f.notices.enqueue("second");
  // After the failed delivery new notices are held as well, so "second" cannot overtake "first".
  EXPECT_TRUE(f.scheduled.empty());
  f.view->pageLoaded = true;
  // The flag only changes what the view reports; this call is what makes the held notices get
  // slots again.
  f.notices.pageLoaded();
  auto payloads = f.runAll();
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0]["text"], "first");
  EXPECT_EQ(payloads[1]["text"], "second");
}

// A default-constructed queue is never attached here, so its own scheduler has nothing to do. The
// reset must also discard texts that are still pending.
TEST(AppNotices, TheApplicationsQueueHoldsNoticesUntilAttached) {
  AppNotices notices;
  notices.enqueue("hello");
  EXPECT_EQ(notices.pendingTexts(), std::vector<std::string>{"hello"});
  notices.resetForProbe();
  EXPECT_TRUE(notices.pendingTexts().empty());
}
