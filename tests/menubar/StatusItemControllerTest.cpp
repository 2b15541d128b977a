// The status item controller with a fake host and hand-driven queues: visibility, the card state,
// prerender reports and the tick, the icon refresh, the pulse, the numbered press pipeline and
// the panel's actions.
#include "FakeCard.h"
#include "state/ExportProgress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using json = nlohmann::json;
// The name in the plan becomes the job's naming, so a finished render of this plan is expected at
// /renders/take.wav.
const char* selectionPlan = R"({"name":"take","start":0,"end":1})";

// The queues, the page's replies and the clock all belong to the fake world and move when a test
// moves them, so a test can stop between a press, its plan, its render and the delivery of the
// result. A fresh controller is started before each test.
class StatusItem : public testing::Test {
 protected:
  void SetUp() override { start(); }
  // Replaces host and controller but keeps the world, so settings, clock and recorded events carry
  // over when a test calls this again.
  void start() {
    host = std::make_shared<FakeHost>();
    controller = StatusItemController::create(world.services(), host);
  }
  // Three fields matter to the tests: the time leads the tool tip, hasPlan decides whether a file
  // may be dragged, and the bars are what the tick needs to show on.
  void showBars(bool hasPlan = true) {
    controller->cardStateChanged({{"time", "0:02"}, {"hasPlan", hasPlan}, {"bars", {0.5, 0.7}}});
  }
  // A press whose plan and source arrive at once; the render stays queued.
  void press(const char* plan = selectionPlan) {
    // The press has to come first, since it is what adds the plan reply answered on the next line.
    controller->prepareForPossibleDrag();
    world.planReplies.back()(std::string(plan));
    // Not every plan leads to a request for the source, so the list may be empty here.
    if (!world.sourceReplies.empty()) world.sourceReplies.back()(std::string("/music/Kick 01.wav"));
    // Emptied so that the next press cannot answer a source request left by this one.
    world.sourceReplies.clear();
  }
  void finishRenders() {
    // Renders leave their results on the main queue, so the controller learns of them in the
    // second step. In the other order the results would stay queued and the checks would see the
    // state before them.
    world.runRenders();
    world.runMain();
  }

  FakeWorld world;
  std::shared_ptr<FakeHost> host;
  std::shared_ptr<StatusItemController> controller;
};

TEST_F(StatusItem, FollowsTheSetting) {
  EXPECT_TRUE(host->shown);
  EXPECT_EQ(host->toolTip, "TAMBRELIX \u2014 drag the current result anywhere");
  world.settings.menuBarDragEnabled = false;
  controller->settingsChanged();
  EXPECT_FALSE(host->shown);
  // The drag view goes away with the item, so callers have to expect null while the setting is
  // off.
  EXPECT_EQ(controller->dragView(), nullptr);
  // A state that arrives while hidden shows when the item returns.
  showBars();
  world.settings.menuBarDragEnabled = true;
  controller->settingsChanged();
  EXPECT_TRUE(host->shown);
  EXPECT_EQ(host->toolTip, "TAMBRELIX \u2014 drag the current result anywhere");
  // The bars came while the item was hidden, and this draw shows that they were kept.
  controller->refreshIcon();
  EXPECT_EQ(host->image.bars, (std::vector<double>{0.5, 0.7}));
}

TEST_F(StatusItem, PrerenderReportsSetBusyTextsAndTheTick) {
  showBars();
  controller->refreshIcon();
  // 0.424 and 0.42 both read as 42%. The refresh between the two reports uses up the redraw due
  // from the first, so a redraw needed afterwards could only come from the second.
  controller->prerenderState("rendering", 0.424);
  EXPECT_EQ(controller->busyText(), "Rendering 42%");
  controller->refreshIcon();
  controller->prerenderState("rendering", 0.42);  // same text: nothing to redraw
  EXPECT_FALSE(controller->needsRedraw());
  // A fraction that is not a number must not reach the text, and it counts as 0%.
  controller->prerenderState("rendering", std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(controller->busyText(), "Rendering 0%");
  controller->prerenderState("ready", 1);
  EXPECT_EQ(controller->busyText(), std::nullopt);
  // Going from rendering to ready starts the tick at the current clock. It still shows after 1
  // second and is over by 1.3.
  EXPECT_TRUE(controller->tickModel().isActive(world.clock + 1));
  EXPECT_FALSE(controller->tickModel().isActive(world.clock + 1.3));

  controller->prerenderState("failed", 0);
  EXPECT_EQ(controller->busyText(), "Export stopped");
  // An idle report also clears the text that a failure left behind.
  controller->prerenderState("idle", 0);
  EXPECT_EQ(controller->busyText(), std::nullopt);

  // Downloading is not the prerender's to clear.
  world.remote = true;
  // A remote that is not ready sets the downloading text. The idle report below leaves it alone,
  // and it goes when the remote reports again as ready.
  world.remoteReady = false;
  controller->remoteStateChanged();
  controller->prerenderState("idle", 0);
  EXPECT_EQ(controller->busyText(), "Downloading\u2026");
  world.remoteReady = true;
  controller->remoteStateChanged();
  EXPECT_EQ(controller->busyText(), std::nullopt);
}

// Two conditions come first: a ready report counts after rendering was seen, and the card must
// have bars. Once both hold, the tick starts, but its time does not run while the application is
// in the background.
TEST_F(StatusItem, TickNeedsWorkAndACardAndWaitsInTheBackground) {
  controller->prerenderState("ready", 1);  // no work seen
  EXPECT_FALSE(controller->tickModel().isActive(world.clock));
  controller->prerenderState("rendering", 0.5);
  controller->prerenderState("ready", 1);  // no bars: the logo
  EXPECT_FALSE(controller->tickModel().isActive(world.clock));

  showBars();
  world.active = false;
  controller->prerenderState("rendering", 0.5);
  controller->prerenderState("ready", 1);
  // 300 seconds is far past the normal length, yet the tick is still due because nobody could have
  // seen it.
  EXPECT_TRUE(controller->tickModel().isActive(world.clock + 300));
  world.clock += 400;
  // Activation starts the time afresh. The clock has moved 400 seconds since the tick was earned,
  // and the tick still gets its full length from here: on after 1 second, over by 1.3.
  controller->appBecameActive();
  EXPECT_TRUE(controller->tickModel().isActive(world.clock + 1));
  EXPECT_FALSE(controller->tickModel().isActive(world.clock + 1.3));

  // A pending change on the page cancels a showing tick at the next refresh.
  controller->prerenderState("rendering", 0.5);
  controller->prerenderState("ready", 1);
  // The tick has to be drawn once before the pending state arrives, otherwise the test would not
  // show that a visible one is taken back.
  controller->refreshIcon();
  EXPECT_TRUE(host->image.tick);
  controller->cardStateChanged({{"bars", {0.5}}, {"pending", true}});
  controller->refreshIcon();
  EXPECT_FALSE(host->image.tick);
  // The refresh ended the tick in the model as well, so it does not return once the pending change
  // is gone.
  EXPECT_FALSE(controller->tickModel().isActive(world.clock));
}

TEST_F(StatusItem, IconRedrawsOnlyForVisibleChanges) {
  showBars();
  controller->refreshIcon();
  // Redraws are judged by the host's count of images received, taken after the first draw.
  int drawn = host->images;
  // The level follows decibels, not the raw value: -30 dB is an rms of about 0.032 and gives 0.4.
  // Half a decibel more gives 0.41, so one decibel is worth 0.02 here.
  world.rms = std::pow(10.0, -30.0 / 20);  // -30 dB: level 0.4
  controller->refreshIcon();
  EXPECT_EQ(host->images, drawn + 1);
  EXPECT_NEAR(host->image.level, 0.4, 1e-9);
  world.rms = std::pow(10.0, -29.5 / 20);  // 0.01 higher: not enough
  controller->refreshIcon();
  EXPECT_EQ(host->images, drawn + 1);
  // A change of progress redraws even though the level has moved too little to do so.
  controller->prerenderState("failed", 0);
  controller->refreshIcon();
  EXPECT_EQ(host->image.progress, MenuBarCard::Progress::failed());
}

// The pulse runs on the world's clock: 0.18 seconds in, the alpha is at 0.45, and by 0.38 it is
// back. pulseStep answers true while more steps are due and false once the pulse is over.
TEST_F(StatusItem, PulseDipsAndReturnsButNotWhileHeld) {
  controller->pulseCard();
  world.clock += 0.18;
  EXPECT_TRUE(controller->pulseStep());
  EXPECT_NEAR(host->alphas.back(), 0.45, 1e-9);
  world.clock += 0.2;
  EXPECT_FALSE(controller->pulseStep());
  // The last step has to set exactly 1, or the card would stay slightly dim after the pulse.
  EXPECT_EQ(host->alphas.back(), 1.0);

  controller->setPressed(true);
  // Cleared after setPressed, so that whatever is in the list afterwards would have come from
  // pulseCard.
  host->alphas.clear();
  controller->pulseCard();
  EXPECT_TRUE(host->alphas.empty());
}

TEST_F(StatusItem, AnOlderPressLosesToTheNewOne) {
  showBars();
  controller->prepareForPossibleDrag();
  EXPECT_EQ(controller->busyText(), "Rendering\u2026");
  // Copied out before the second press adds its own reply, so that the two can be answered in a
  // chosen order.
  auto firstReply = world.planReplies.back();
  controller->prepareForPossibleDrag();
  auto secondReply = world.planReplies.back();
  firstReply(std::string(selectionPlan));  // late: clears the busy text, renders nothing
  EXPECT_EQ(controller->busyText(), std::nullopt);
  EXPECT_TRUE(world.sourceReplies.empty());

  secondReply(std::string(R"({"name":"second","start":0,"end":1})"));
  world.sourceReplies.back()(std::string("/music/Kick 01.wav"));
  // The tool tip is built from the card's time and the last component of the source path.
  EXPECT_EQ(host->toolTip, "0:02 \u00b7 TAMBRELIX \u2014 drag Kick 01.wav");
  // The job reports progress from inside the render, as a real export does, so a progress report
  // and a result are both waiting when the third press comes.
  world.renderJob = [](const SelectionExportJob& job) {
    ExportProgress::at(0.5);
    return "/renders/" + job.naming + ".wav";
  };
  // The render itself is not stopped by a newer press. Its results are dropped on delivery, which
  // is why the third press comes between running the renders and running the main queue.
  world.runRenders();
  controller->prepareForPossibleDrag();  // a third press before the second's results arrive
  world.runMain();
  EXPECT_EQ(controller->renderedURL(), std::nullopt);
  EXPECT_TRUE(world.events.empty());  // no progress of an older press reaches the page
}

TEST_F(StatusItem, ProgressOfTheCurrentPressReachesIconAndPage) {
  showBars();
  world.renderJob = [](const SelectionExportJob& job) {
    ExportProgress::at(0.25);
    return "/renders/" + job.naming + ".wav";
  };
  press();
  world.runRenders();
  ASSERT_FALSE(world.main.empty());
  // Runs just the first queued task, the progress report. Running the whole queue would deliver
  // the result too and clear the text before it could be checked.
  world.main.front()();
  world.main.pop_front();
  EXPECT_EQ(controller->busyText(), "Rendering 25%");
  ASSERT_EQ(world.events.size(), 1u);
  EXPECT_EQ(world.events[0].first, "exportProgress");
  // The page gets the plain fraction, while the menu bar text turns it into a percentage.
  EXPECT_EQ(world.events[0].second, (json{{"fraction", 0.25}}));
  world.runMain();
  EXPECT_EQ(controller->renderedURL(), "/renders/take.wav");
  EXPECT_EQ(controller->busyText(), std::nullopt);
}

// A drag that was asked for too early may start by itself when the render finishes, provided that
// the button is still held and no more than about 0.6 seconds went by.
TEST_F(StatusItem, DragWantedStartsItselfOnlyWhenTheRenderIsQuick) {
  struct Case {
    double renderSeconds;
    bool held;
    size_t drags;
  };
  // The three cases are quick and held, slow and held, and quick but released. The first alone
  // starts a drag.
  for (const auto& c : {Case{0.5, true, 1}, Case{0.7, true, 0}, Case{0.5, false, 0}}) {
    // A new controller has no rendered file yet, so the file of the previous case cannot answer
    // fileForDrag below.
    start();
    showBars();
    host->buttonHeld = c.held;
    press();
    EXPECT_EQ(controller->fileForDrag(), std::nullopt);
    EXPECT_TRUE(controller->dragWanted());
    world.clock += c.renderSeconds;
    finishRenders();
    EXPECT_EQ(host->drags.size(), c.drags) << c.renderSeconds;
    // After the slow render the answer is still yes, at 0.7 seconds against 0.6. After a quick one
    // it is no, whether or not the button was held.
    EXPECT_EQ(controller->dragWanted(), c.renderSeconds > 0.6);
    // Otherwise the next move gets the file at once.
    EXPECT_EQ(controller->fileForDrag(), "/renders/take.wav");
  }
}

TEST_F(StatusItem, FileForDragNeedsAPlanAndNoWaiting) {
  // The press goes through and renders a file, but the card says that it has no plan, and that
  // alone refuses the drag.
  showBars(false);
  press();
  finishRenders();
  EXPECT_EQ(controller->fileForDrag(), std::nullopt);  // an earlier file, but no plan
  EXPECT_FALSE(controller->dragWanted());

  showBars();
  // In this state a press queues no render of its own and the controller waits. The prerender's
  // ready report ends the wait.
  world.elsewhere = true;
  press();
  EXPECT_TRUE(controller->notReady());
  EXPECT_TRUE(world.render.empty());
  EXPECT_EQ(controller->fileForDrag(), std::nullopt);
  EXPECT_FALSE(controller->dragWanted());
  controller->cancelPending();  // a mouse-up while waiting keeps "Rendering..."
  EXPECT_EQ(controller->busyText(), "Rendering\u2026");
  controller->prerenderState("ready", 1);
  EXPECT_FALSE(controller->notReady());

  world.remote = true;
  world.remoteReady = false;
  controller->remoteStateChanged();
  EXPECT_EQ(controller->fileForDrag(), std::nullopt);
  EXPECT_FALSE(controller->dragWanted());
}

// What the render throws must not escape from the queue. It ends as a fixed text in the menu bar,
// and the exception's own message goes to the page.
TEST_F(StatusItem, AFailedRenderStopsTheExportAndTellsThePage) {
  showBars();
  world.renderJob = [](const SelectionExportJob&) -> std::string { throw std::runtime_error("disk full"); };
  press();
  finishRenders();
  EXPECT_EQ(controller->busyText(), "Export stopped");
  ASSERT_EQ(world.events.size(), 1u);
  EXPECT_EQ(world.events[0], (std::pair<std::string, json>{"exportFailed", {{"message", "Export failed: disk full"}}}));
}

TEST_F(StatusItem, EveryPressVerifiesEvenRightAfterAVerificationFailure) {
  showBars();
  world.renderJob = [](const SelectionExportJob&) -> std::string { throw std::runtime_error("bad samples"); };
  press();
  finishRenders();
  world.clock += 10;
  world.renderJob = [](const SelectionExportJob& job) { return "/renders/" + job.naming + ".wav"; };
  press();
  finishRenders();
  // The failed job is recorded too, so index 1 is the second press.
  ASSERT_EQ(world.rendered.size(), 2u);
  EXPECT_FALSE(world.rendered[1].skipVerify);
  EXPECT_EQ(controller->renderedURL(), "/renders/take.wav");
}

// The stack plans below are spelled with different spacing, so they must be recognised by their
// content and not by comparing text.
TEST_F(StatusItem, SoundstackPlansRenderTheMixAndReportFailures) {
  showBars();
  // No mix: nothing to render.
  press(R"({"stack": true})");
  EXPECT_EQ(controller->busyText(), std::nullopt);
  EXPECT_TRUE(world.render.empty());

  world.stack = [] { return std::string("/renders/Soundstack mix.wav"); };
  press(R"({ "stack" : true })");
  EXPECT_EQ(host->toolTip, "0:02 \u00b7 TAMBRELIX \u2014 drag Soundstack mix");
  // No dragWanted call follows here. The finished mix starts the drag by itself, even after 5
  // seconds, where a selection render would have missed its 0.6.
  EXPECT_EQ(controller->fileForDrag(), std::nullopt);
  world.clock += 5;  // no time limit for a mix
  finishRenders();
  ASSERT_EQ(host->drags.size(), 1u);
  EXPECT_EQ(host->drags[0], std::vector<std::string>{"/renders/Soundstack mix.wav"});
  // The mix has its own producer and does not pass through the selection jobs.
  EXPECT_TRUE(world.rendered.empty());

  world.stack = []() -> std::string { throw std::runtime_error("mix failed"); };
  press(R"({"stack":true})");
  finishRenders();
  EXPECT_EQ(controller->busyText(), "Export stopped");
  ASSERT_FALSE(world.events.empty());
  EXPECT_EQ(world.events.back(),
            (std::pair<std::string, json>{"exportFailed", {{"message", "Export failed: mix failed"}}}));
}

// Three things must hold for a lead-in: the preference is on, the plan has a loopFade, and the
// file is there at the moment it is asked for.
TEST_F(StatusItem, LeadInFilesComeOnlyWhenAskedForAndStillThere) {
  showBars();
  const char* loopPlan = R"({"name":"loop","loopFade":0.2})";
  press(loopPlan);
  finishRenders();
  EXPECT_EQ(controller->leadInForDrag(), std::nullopt);  // the preference is off

  world.leadPair = true;
  press(R"({"name":"take"})");  // no lead-in for this job
  finishRenders();
  EXPECT_EQ(controller->leadInForDrag(), std::nullopt);

  press(loopPlan);
  finishRenders();
  // The lead-in carries the render's name with -lead before the extension.
  EXPECT_EQ(controller->leadInForDrag(), "/renders/loop-lead.wav");
  world.renderJob = [](const SelectionExportJob& job) { return "/renders/gone-" + job.naming + ".wav"; };
  press(loopPlan);
  finishRenders();
  EXPECT_EQ(controller->leadInForDrag(), std::nullopt);  // deleted after rendering
}

TEST_F(StatusItem, APlanThatIsNotTextOrGivesNoJobRendersNothing) {
  showBars();
  controller->prepareForPossibleDrag();
  world.planReplies.back()(std::nullopt);
  EXPECT_EQ(controller->busyText(), std::nullopt);
  // This plan has no name. A name alone is enough for a job, as the lead-in test shows, so that is
  // what is missing here.
  press(R"({"start":0})");
  EXPECT_EQ(controller->busyText(), std::nullopt);
  EXPECT_TRUE(world.render.empty());
}

// The chip is drawn without the render's progress, although one at 0.5 is running. Its level is
// that of the last icon drawn, which is 0 before any refresh.
TEST_F(StatusItem, DragChipShowsTheCardOnItsTileOnly) {
  showBars();
  controller->prerenderState("rendering", 0.5);
  auto chip = controller->dragChipImage();
  EXPECT_TRUE(chip.onDarkTile);
  EXPECT_EQ(chip.progress, MenuBarCard::Progress{});
  EXPECT_EQ(chip.level, 0);  // nothing drawn yet
}

TEST_F(StatusItem, ChipPanelTogglesAndTellsThePage) {
  // The chip covers 10 to 90 across and 20 to 44 down, so the press at 20, 30 below falls on it
  // and the one at 200, 30 does not.
  StatusItemHost::Rect chip{10, 20, 80, 24};
  controller->popUpExportMenu(chip);
  EXPECT_TRUE(host->panelOpen());
  controller->popUpExportMenu(chip);  // the chip again closes it
  EXPECT_FALSE(host->panelOpen());
  EXPECT_EQ(world.scripts, (std::vector<std::string>{"window.exportChipPanel && window.exportChipPanel(true)",
                                                     "window.exportChipPanel && window.exportChipPanel(false)"}));
  // Cleared so that the next list shows that the free panel sends no script. The single entry
  // comes from reopening at the chip.
  world.scripts.clear();
  controller->popUpExportMenu(std::nullopt);  // free, at the pointer
  EXPECT_TRUE(host->panelOpen());
  controller->popUpExportMenu(chip);  // reopens at the chip
  EXPECT_TRUE(host->panelOpen());
  // The panel is an optional inside an optional: the outer one says that it is open, the inner one
  // that it was placed at a chip.
  ASSERT_TRUE(host->panel->has_value());
  EXPECT_EQ(world.scripts, std::vector<std::string>{"window.exportChipPanel && window.exportChipPanel(true)"});
  // A press on the chip is the page's; one elsewhere closes; so does moving the window.
  controller->pagePressed(20, 30);
  EXPECT_TRUE(host->panelOpen());
  controller->pagePressed(200, 30);
  EXPECT_FALSE(host->panelOpen());
  controller->popUpExportMenu(chip);
  controller->mainWindowMoved();
  EXPECT_FALSE(host->panelOpen());
  controller->popUpExportMenu(chip);
  // Going to the background closes a chip panel, not a free one.
  controller->appResignedActive();
  EXPECT_FALSE(host->panelOpen());
  controller->popUpExportMenu(std::nullopt);
  controller->appResignedActive();
  EXPECT_TRUE(host->panelOpen());
}

TEST_F(StatusItem, FadesAreSetSteppedAndToggled) {
  world.settings.compositionFadeInSeconds = 2.5;
  // Switching off keeps the length, 2.5, as a number under its own key before the setting becomes
  // 0.
  controller->toggleFade("in");
  EXPECT_EQ(world.settings.compositionFadeInSeconds, 0);
  EXPECT_EQ(world.numbers["compFadeLast_in"], 2.5);
  controller->toggleFade("in");
  EXPECT_EQ(world.settings.compositionFadeInSeconds, 1.0);
  world.settings.compositionFadeOutSeconds = 0;
  // Switching on from 0 takes the default, and the 400 is cut to the limit of 300.
  world.settings.compositionDefaultFadeOut = 400;
  controller->toggleFade("out");
  EXPECT_EQ(world.settings.compositionFadeOutSeconds, 300);
  // A step up at the limit changes nothing.
  controller->stepFade("out", 1, 1);
  EXPECT_EQ(world.settings.compositionFadeOutSeconds, 300);
  // Emptied first, so that an entry from the toggles cannot hide a new one. Setting 0 directly
  // stores no last length, but the page is still told.
  world.numbers.clear();
  controller->setFade("out", 0);
  EXPECT_TRUE(world.numbers.empty());
  EXPECT_EQ(world.scripts.back(), "window.setCompositionFade && window.setCompositionFade('out', 0.0)");
}

// A free panel has a nearly opaque white border. At a chip the border follows the theme, which is
// read again at each call, with no settingsChanged needed between them.
TEST_F(StatusItem, PanelPaletteFollowsPlacementAndTheme) {
  auto free = controller->panelPalette();
  EXPECT_EQ(free.border, (StatusItemController::PanelPalette::Color{1, 1, 1, 0.95}));
  controller->popUpExportMenu(StatusItemHost::Rect{0, 0, 10, 10});
  const std::pair<const char*, double> borders[] = {{"deep", 5.0 / 255}, {"dark", 10.0 / 255}, {"light", 182.0 / 255}};
  for (auto [theme, red] : borders) {
    world.settings.theme = theme;
    EXPECT_DOUBLE_EQ(controller->panelPalette().border[0], red) << theme;
  }
}

}  // namespace
