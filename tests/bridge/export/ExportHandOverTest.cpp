/*
 * Checks how an exported file leaves the program: dragged, copied to the clipboard, or not handed
 * over at all. The first two tests pass plain values to the rule and to the failure wording. The
 * last one runs the rule through a bridge whose button, clock, drag and clipboard are lambdas over
 * fields of the fixture, so the test sets a field, calls the hand-over and reads what was recorded
 * there and in the render cache.
 */
#include "bridge/BridgeFixture.h"

#include "bridge/export/ExportHandOver.h"
#include "export/ExportRenderCache.h"
#include "render/ExportVerifier.h"

#include <stdexcept>

namespace {

using ExportHandOver::Action;

TEST(ExportHandOverRule, ClipboardAlwaysDragOnlyWithinTheWindowWhileTheButtonIsHeld) {
  struct Case {
    bool toClipboard;
    // Starting at 0.0 keeps the boundary row exact: 0.6 - 0.0 is the very double 0.6, while 100.6
    // - 100 comes out slightly below it and would count as inside the window.
    double startedAt, now;
    bool held, webView;
    Action expected;
  } cases[] = {
      {false, 0.0, 0.2, true, true, Action::drag},
      {false, 0.0, 0.5999, true, true, Action::drag},
      {false, 0.0, 0.6, true, true, Action::none},  // 0.6 s or longer: not dragged
      {false, 0.0, 5.0, true, true, Action::none},
      {false, 0.0, 0.2, false, true, Action::none},  // the button was released
      {false, 0.0, 0.2, true, false, Action::none},  // no web view to drag from
      {true, 0.0, 5.0, false, false, Action::clipboard},
      {true, 0.0, 0.1, true, true, Action::clipboard},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExportHandOver::afterRender(c.toClipboard, c.startedAt, c.now, c.held, c.webView), c.expected)
        << c.toClipboard << " " << c.now - c.startedAt << " " << c.held << " " << c.webView;
  }
  // A hand-over without a render (a cached file) has no window, only the button.
  EXPECT_EQ(ExportHandOver::decide(false, true, true), Action::drag);
  EXPECT_EQ(ExportHandOver::decide(false, false, true), Action::none);
  EXPECT_EQ(ExportHandOver::decide(true, false, false), Action::clipboard);
}

TEST(ExportHandOverRule, FailureTexts) {
  // The type of the exception picks the wording: a failed check reads "stopped", another standard
  // exception reads "failed" with its own text, and the int below has no text to give, so it
  // becomes "unknown error".
  EXPECT_EQ(ExportHandOver::exportFailureText(std::make_exception_ptr(ExportVerifier::Failure("the file is silent"))),
            "Export stopped — the file is silent");
  EXPECT_EQ(ExportHandOver::exportFailureText(std::make_exception_ptr(std::runtime_error("disk full"))),
            "Export failed: disk full");
  EXPECT_EQ(ExportHandOver::exportFailureText(std::make_exception_ptr(42)), "Export failed: unknown error");
}

class HandOver : public BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    services.primaryButtonHeld = [this] { return held; };
    services.beginFileDrag = [this](const std::vector<std::string>& paths, BridgeServices::DragKind kind) {
      drags.emplace_back(paths, kind);
      return true;
    };
    services.copyFilesToClipboard = [this](const std::vector<std::string>& paths) {
      clipboard.push_back(paths);
      return true;
    };
    serviceSet.calls.monotonicSeconds = [this] { return now; };
    makeBridge();
  }

  bool held = true;
  // Starts well above zero so that tests can place a render's start before it, such as 100 - 0.7 =
  // 99.3.
  double now = 100;
  std::vector<std::pair<std::vector<std::string>, BridgeServices::DragKind>> drags;
  std::vector<std::vector<std::string>> clipboard;
};

TEST_F(HandOver, HandsOverByTheRuleAndRecordsOnlyWhatLeft) {
  std::string dragged = folder.write("dragged.wav", "x");
  std::string copied = folder.write("copied.wav", "x");
  std::string kept = folder.write("kept.wav", "x");
  std::string late = folder.write("late.wav", "x");

  EXPECT_EQ(ExportHandOver::handOver(*bridge, dragged, false), Action::drag);
  ASSERT_EQ(drags.size(), 1u);
  EXPECT_EQ(drags[0].first, std::vector<std::string>{dragged});
  EXPECT_EQ(drags[0].second, BridgeServices::DragKind::exportCard);

  held = false;
  // With the button up a drag request does nothing, while the clipboard request on the next line
  // still goes through.
  EXPECT_EQ(ExportHandOver::handOver(*bridge, kept, false), Action::none);
  EXPECT_EQ(ExportHandOver::handOver(*bridge, copied, true), Action::clipboard);
  EXPECT_EQ(clipboard, std::vector<std::vector<std::string>>{{copied}});

  held = true;
  // Took 0.7 s, past the 0.6 s window, although the button is held again; the next call took 0.3 s
  // and is dragged.
  EXPECT_EQ(ExportHandOver::handOverAfterRender(*bridge, late, false, now - 0.7), Action::none);
  EXPECT_EQ(ExportHandOver::handOverAfterRender(*bridge, dragged, false, now - 0.3), Action::drag);
  EXPECT_EQ(drags.size(), 2u);

  auto& cache = bridge->exportRenderCache();
  EXPECT_TRUE(cache.isHandedOut(dragged));
  EXPECT_TRUE(cache.isHandedOut(copied));
  EXPECT_FALSE(cache.isHandedOut(kept));
  EXPECT_FALSE(cache.isHandedOut(late));

  // Without a web view nothing is dragged.
  bridge->setWebView(nullptr);
  // The button is still held here, so the missing web view is the one reason for no drag.
  EXPECT_EQ(ExportHandOver::handOver(*bridge, kept, false), Action::none);
  EXPECT_EQ(drags.size(), 2u);
}

}  // namespace
