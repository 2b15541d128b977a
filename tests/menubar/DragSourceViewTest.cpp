// Presses and drags on the card: the movement threshold, control-clicks, the lead-in order, the
// handed-out files and the page's drop hook.
#include "FakeCard.h"
#include "menubar/DragSourceView.h"
#include "platform/draw/Canvas.h"

#include <gtest/gtest.h>

namespace {

class CardDrag : public testing::Test {
 protected:
  void SetUp() override {
    host = std::make_shared<FakeHost>();
    controller = StatusItemController::create(world.services(), host);
    controller->cardStateChanged({{"hasPlan", true}, {"bars", {0.5}}});
    // A plain pointer obtained from the controller, so it is used only while the fixture holds the
    // controller.
    view = controller->dragView();
    ASSERT_NE(view, nullptr);
  }
  // Presses the card and lets the press's render finish.
  void pressWithFile(const char* plan = R"({"name":"take"})") {
    view->mouseDown(10, 10, false);
    // The order matters: the source is asked for only once the plan is answered, and back() on an
    // empty list is undefined. The render then runs on its own queue, and its result reaches the
    // controller through the main queue.
    world.planReplies.back()(std::string(plan));
    world.sourceReplies.back()(std::string("/music/a.wav"));
    world.runRenders();
    world.runMain();
  }

  FakeWorld world;
  std::shared_ptr<FakeHost> host;
  std::shared_ptr<StatusItemController> controller;
  DragSourceView* view = nullptr;
};

// The limit is strict and taken per axis, not along the diagonal. From (10, 10) to (14, 14) is
// about 5.7 points, yet neither axis exceeds 4; 4.5 points on one axis are enough.
TEST_F(CardDrag, MovesOfMoreThanFourPointsOnOneAxisDrag) {
  pressWithFile();
  EXPECT_EQ(host->alphas.back(), StatusItemController::pressedAlpha);
  view->mouseDragged(14, 14);  // exactly 4 on both axes
  EXPECT_TRUE(host->drags.empty());
  view->mouseDragged(10, 14.5);
  ASSERT_EQ(host->drags.size(), 1u);
  EXPECT_EQ(host->drags[0], std::vector<std::string>{"/renders/take.wav"});
  EXPECT_EQ(host->alphas.back(), 1.0);
  EXPECT_EQ(world.handedOut, std::vector<std::string>{"/renders/take.wav"});
  view->mouseDragged(30, 30);  // the press is over
  EXPECT_EQ(host->drags.size(), 1u);
}

// The plan is left unanswered here, so no file can exist. Moving 10 points then only records the
// wish to drag, which stays until the button is released; the release withdraws it and restores
// the full alpha.
TEST_F(CardDrag, APressWithoutAFileWaitsForIt) {
  view->mouseDown(10, 10, false);
  view->mouseDragged(20, 10);
  EXPECT_TRUE(host->drags.empty());
  EXPECT_TRUE(view->isPressed());
  EXPECT_TRUE(controller->dragWanted());
  view->mouseUp();
  EXPECT_FALSE(controller->dragWanted());
  EXPECT_EQ(host->alphas.back(), 1.0);
}

// An ignored press asks for no plan and does not dim the card, and the release that follows it
// must be ignored as well.
TEST_F(CardDrag, ControlClicksAreIgnored) {
  view->mouseDown(10, 10, true);
  EXPECT_TRUE(world.planReplies.empty());
  EXPECT_TRUE(host->alphas.empty());
  controller->prerenderState("failed", 0);
  view->mouseUp();  // no cancel: the busy text stays
  EXPECT_EQ(controller->busyText(), "Export stopped");
}

// Two things are needed for the pair: the flag that leadPair switches on and a loopFade above 0,
// without which the fake world's leadInJob gives no job. Files are marked as handed out in the
// order they are dragged.
TEST_F(CardDrag, TheLeadInGoesFirstAndBothAreHandedOut) {
  world.leadPair = true;
  pressWithFile(R"({"name":"loop","loopFade":0.3})");
  view->mouseDragged(20, 10);
  ASSERT_EQ(host->drags.size(), 1u);
  EXPECT_EQ(host->drags[0], (std::vector<std::string>{"/renders/loop-lead.wav", "/renders/loop.wav"}));
  EXPECT_EQ(world.handedOut, host->drags[0]);
}

TEST_F(CardDrag, OnlyAnAcceptedDropTellsThePage) {
  view->dragEnded(false);
  EXPECT_TRUE(world.scripts.empty());
  view->dragEnded(true);
  EXPECT_EQ(world.scripts, std::vector<std::string>{"window.onExportDragDone && window.onExportDragDone()"});
  // The hover scripts land in the same list, so the drop's script has to go first for the exact
  // comparison below.
  world.scripts.clear();
  view->mouseEntered();
  view->mouseExited();
  EXPECT_EQ(world.scripts, (std::vector<std::string>{"window.cardHoverLink && window.cardHoverLink(true)",
                                                     "window.cardHoverLink && window.cardHoverLink(false)"}));
}

TEST(CardDragChip, IsTheCardOnADarkRoundedTile) {
  Canvas chip(int(DragSourceView::chipWidth * 2), int(DragSourceView::chipHeight * 2));
  // Drawing is in points at double scale, while pixel() below reads the canvas's own pixels.
  chip.scale(2, 2);
  MenuBarCard::State card;
  card.bars = {0.5};
  card.onDarkTile = true;
  DragSourceView::drawChip(chip, card);
  // The last point works out to x = 2 * (8 + 31) = 78 and y = 76 - 2 * (8 + 11) - 1 = 37: inside
  // the card, which sits 8 points in from the chip's edge.
  auto corner = chip.pixel(0, 0), tile = chip.pixel(8, 38), inside = chip.pixel(2 * (8 + 31), 76 - 2 * (8 + 11) - 1);
  EXPECT_TRUE(!corner || corner->alpha < 0.1);  // rounded off
  ASSERT_TRUE(tile && inside);
  EXPECT_LT(tile->red, 0.1);
  EXPECT_NEAR(inside->blue, 0.25, 0.03);  // the card's own tile
}

}  // namespace
