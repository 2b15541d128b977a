#include "platform/web/WebViewDuties.h"

#include <gtest/gtest.h>

// Three crashes in a minute each load the page again; the fourth leaves it dead; after a quiet
// minute a crash loads it again.
TEST(WebViewDuties, ACrashingPageIsReloadedThreeTimesAMinute) {
  struct Case {
    double at;
    bool reload;
    size_t remembered;
  } cases[] = {
      {0, true, 1}, {10, true, 2}, {20, true, 3}, {30, false, 4}, {59.5, false, 5}, {90, true, 2}, {200, true, 1},
  };
  std::vector<double> recent;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    EXPECT_EQ(WebViewDuties::reloadAfterCrash(recent, c.at), c.reload);
    EXPECT_EQ(recent.size(), c.remembered);
  }
}

TEST(WebViewDuties, TheHintIsControlAlone) {
  using namespace WebViewDuties;
  struct Case {
    uint32_t before;
    uint32_t key;
    bool pressed;
    bool hint;
  } cases[] = {
      {0, control, true, true},         {control, shift, true, false}, {control | shift, shift, false, true},
      {control, control, false, false}, {shift, control, true, false}, {capsLock, control, true, false},
      {control, capsLock, true, true},  {alt, control, true, false},   {other, control, true, false},
      {super, control, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << " " << c.key << " " << c.pressed);
    EXPECT_EQ(commandAlone(modifiersAfter(c.before, c.key, c.pressed)), c.hint);
  }
}
