#include "shell/AppActivation.h"

#include <gtest/gtest.h>

namespace {

struct FakeWindow {
  std::vector<std::string> presented;
  std::vector<bool> urgency;
  bool active = false;

  std::shared_ptr<AppActivation::Window> window() {
    auto w = std::make_shared<AppActivation::Window>();
    w->present = [this](const std::string& token) { presented.push_back(token); };
    w->isActive = [this] { return active; };
    w->setUrgent = [this](bool urgent) { urgency.push_back(urgent); };
    return w;
  }
};

// A window that stays in the background is raised again and asks for attention until the
// question is answered; one that became active is left alone.
TEST(AppActivation, EscalatesOnlyWhileTheWindowStaysInactive) {
  struct Case {
    bool activeAfterPresent;
    std::vector<std::string> presented;
    std::vector<bool> urgency;  // after finish()
  };
  const Case cases[] = {
      {false, {"token", ""}, {true, false}},
      {true, {"token"}, {}},
  };
  for (const auto& c : cases) {
    FakeWindow fake;
    auto window = fake.window();
    auto guard = AppActivation::bringToFront(window, 0.02, "token");
    fake.active = c.activeAfterPresent;
    MainQueue::runFor(0.15);
    EXPECT_EQ(guard->bounced(), !c.activeAfterPresent);
    guard->finish();
    guard->finish();
    EXPECT_EQ(fake.presented, c.presented);
    EXPECT_EQ(fake.urgency, c.urgency);
  }
}

TEST(AppActivation, AGoneWindowIsNotRaisedButTheGuardStillRecords) {
  FakeWindow fake;
  auto window = fake.window();
  auto guard = AppActivation::bringToFront(window, 0.02);
  window.reset();
  MainQueue::runFor(0.15);
  EXPECT_TRUE(guard->bounced());
  EXPECT_EQ(fake.presented.size(), 1u);
  EXPECT_TRUE(fake.urgency.empty());
}

// A question answered at once never asks for attention; one that waits in the background does
// until it is answered, and nothing fires after the answer.
TEST(AppActivation, AModalQuestionInFrontAsksForAttentionOnlyUntilAnswered) {
  struct Case {
    double waitBeforeAnswer;
    std::vector<bool> urgencyWhileWaiting;
    std::vector<bool> urgencyAfter;
  };
  const Case cases[] = {
      {0.0, {}, {}},
      {0.15, {true}, {true, false}},
  };
  for (const auto& c : cases) {
    FakeWindow fake;
    auto window = fake.window();
    std::vector<bool> whileWaiting;
    int answer = AppActivation::runModalInFront(
        window,
        [&] {
          if (c.waitBeforeAnswer > 0) MainQueue::runFor(c.waitBeforeAnswer);
          whileWaiting = fake.urgency;
          return 2;
        },
        0.02);
    MainQueue::runFor(0.1);
    EXPECT_EQ(answer, 2);
    EXPECT_EQ(whileWaiting, c.urgencyWhileWaiting);
    EXPECT_EQ(fake.urgency, c.urgencyAfter);
    EXPECT_EQ(fake.presented.front(), "");
  }
}

}  // namespace
