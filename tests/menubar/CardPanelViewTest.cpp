// The card panel's rows, clicks, drags, scrolling and inline editor against the controller, and
// what its drawing puts where.
#include "FakeCard.h"
#include "menubar/CardPanelView.h"
#include "platform/draw/Canvas.h"

#include <gtest/gtest.h>

namespace {

class CardPanel : public testing::Test {
 protected:
  void SetUp() override {
    host = std::make_shared<FakeHost>();
    controller = StatusItemController::create(world.services(), host);
    view = std::make_unique<CardPanelView>(controller);
    view->openEditor = [this](const CardPanelView::Rect&, const std::string& text) { editorText = text; };
    view->closeEditor = [this] { editorText.reset(); };
  }
  // A click in a row: x from the row's left edge.
  void click(int row, double dx, bool option = false) {
    auto r = view->row(row);
    view->mouseDown(r.x + dx, r.y + 5, 100, 1);
    view->mouseUp(r.x + dx, r.y + 5, option);
  }
  double fadeIn() const { return world.settings.compositionFadeInSeconds; }

  FakeWorld world;
  std::shared_ptr<FakeHost> host;
  std::shared_ptr<StatusItemController> controller;
  std::unique_ptr<CardPanelView> view;
  std::optional<std::string> editorText;
};

TEST_F(CardPanel, RowsStartLowerWhenHangingFromTheChip) {
  for (int i = 0; i < 4; ++i) EXPECT_EQ(view->row(i).y, 10 + 22 * i);
  view->attachedTop = false;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(view->row(i).y, 4 + 22 * i);
  EXPECT_EQ(CardPanelView::toolTip(4), "Copy clip to clipboard");
  EXPECT_EQ(CardPanelView::toolTip(5), "");
}

TEST_F(CardPanel, ClicksToggleOrStepTheFade) {
  world.settings.compositionFadeInSeconds = 2.5;
  click(0, 5);  // the switch
  EXPECT_EQ(fadeIn(), 0);
  click(0, 40);
  EXPECT_NEAR(fadeIn(), 0.1, 1e-9);
  click(0, 40, true);  // Option steps down, never to 0
  EXPECT_NEAR(fadeIn(), 0.1, 1e-9);
  click(2, 40);
  EXPECT_FALSE(controller->fxTailOn());
  click(3, 40);  // nothing to copy without a plan
  EXPECT_EQ(controller->copiedAt(), std::nullopt);
}

TEST_F(CardPanel, VerticalDragsStepOncePerFourPoints) {
  world.settings.compositionFadeInSeconds = 1.0;
  auto r = view->row(0);
  view->mouseDown(r.x + 40, r.y + 5, 100, 1);
  for (int y = 101; y <= 109; ++y) view->mouseDragged(y, 1);
  EXPECT_NEAR(fadeIn(), 1.2, 1e-9);
  EXPECT_EQ(view->dragAccum(), 1);
  view->mouseUp(r.x + 40, r.y + 5, false);  // no click step after a drag
  EXPECT_NEAR(fadeIn(), 1.2, 1e-9);
}

TEST_F(CardPanel, ScrollingStepsByAThirdOfTheDelta) {
  auto r = view->row(1);
  const std::pair<double, double> cases[] = {{7.5, 0.2}, {0.4, 0.2}, {2, 0.3}, {-6, 0.1}};
  for (auto [delta, after] : cases) {
    view->scrollWheel(r.x + 40, r.y + 5, delta);
    EXPECT_NEAR(world.settings.compositionFadeOutSeconds, after, 1e-9) << delta;
  }
}

TEST_F(CardPanel, ADoubleClickRestoresThenEdits) {
  world.settings.compositionFadeInSeconds = 2.0;
  auto r = view->row(0);
  view->mouseDown(r.x + 40, r.y + 5, 100, 1);
  view->mouseUp(r.x + 40, r.y + 5, false);
  EXPECT_NEAR(fadeIn(), 2.1, 1e-9);
  view->mouseDown(r.x + 40, r.y + 5, 100, 2);
  EXPECT_NEAR(fadeIn(), 2.0, 1e-9);
  EXPECT_EQ(editorText, "2.0");
  view->mouseUp(r.x + 40, r.y + 5, false);  // belongs to the double-click
  EXPECT_NEAR(fadeIn(), 2.0, 1e-9);

  view->setEditText("2,5 sec");
  view->endEdit(true);
  EXPECT_NEAR(fadeIn(), 2.5, 1e-9);
  EXPECT_FALSE(editorText);
  view->beginEdit("in");
  view->setEditText("1.25");
  view->endEdit(false);  // Escape
  EXPECT_NEAR(fadeIn(), 2.5, 1e-9);
  view->beginEdit("in");
  view->setEditText("abc");
  view->endEdit(true);
  EXPECT_NEAR(fadeIn(), 2.5, 1e-9);
}

TEST_F(CardPanel, DrawsTheCardWithItsValues) {
  view->attachedTop = false;
  world.settings.compositionFadeInSeconds = 2.5;
  Canvas canvas(96, 102);
  view->draw(canvas);
  auto fill = canvas.pixel(48, 100 - 1);  // between the last row and the bottom edge
  ASSERT_TRUE(fill);
  EXPECT_NEAR(fill->red, 28.0 / 255, 0.01);
  // The fade-in's value is drawn in the value colour (white on a free panel), the fade-out's
  // "Off" dimmed.
  auto countBright = [&](int row) {
    auto r = view->row(row);
    int n = 0;
    for (int y = int(r.y); y < int(r.y + r.height); ++y)
      for (int x = int(r.x + 30); x < int(r.x + r.width); ++x)
        if (auto c = canvas.pixel(x, y); c && c->red > 0.75) ++n;
    return n;
  };
  EXPECT_GT(countBright(0), 10);
  EXPECT_EQ(countBright(1), 0);
}

}  // namespace
