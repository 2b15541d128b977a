/*
 * Checks how strongly effects are mixed into an export at a given time, and what happens when the
 * effect stage has nothing to do or cannot do it. Output time is first mapped back into the source
 * range, then the curve is read there. Where apply cannot process a file it hands back the path it
 * was given, so an export can go on without effects.
 */
#include "export/ExportEffectStage.h"

#include "platform/queues/Log.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

using Mode = PreviewPlayer::FXMode;

// Curve points are in source time, so output time has to be mapped before the lookup. The
// ping-pong range is 2 s long: at 2.5 s it is 0.5 s into the way back, which is source 11.5 s and
// 0.75 on the ramp. A curve with fewer than two points is ignored in favour of the level, which is
// clamped to 0 through 1.
TEST(ExportEffectStage, WetAmountFollowsModeCurveAndPingPongTime) {
  const std::vector<CurvePoint> ramp = {{10, 0}, {12, 1}};
  const ExportEffectStage::Range pingPong{10, 12, true, std::nullopt};
  const ExportEffectStage::Range plain{10, 12, false, std::nullopt};
  const ExportEffectStage::Range looped{10, 12, false, 1.0};
  const struct {
    const char* name;
    PreviewPlayer::FXSnapshot snapshot;
    ExportEffectStage::Range range;
    double t;
    double expected;
  } cases[] = {
      {"off", {Mode::off, 1, ramp}, plain, 1, 0},
      {"insert", {Mode::insert, 0.2, ramp}, plain, 1, 1},
      {"fade by curve", {Mode::fade, 0.2, ramp}, plain, 0.5, 0.25},
      {"one point uses the level", {Mode::fade, 0.4, std::vector<CurvePoint>{{10, 0}}}, plain, 0.5, 0.4},
      {"level clamped", {Mode::fade, 1.3, std::nullopt}, plain, 0.5, 1},
      {"negative clamped", {Mode::fade, -2, std::nullopt}, plain, 0.5, 0},
      {"ping-pong forward", {Mode::fade, 0, ramp}, pingPong, 0.5, 0.25},
      {"ping-pong backward", {Mode::fade, 0, ramp}, pingPong, 2.5, 0.75},
      {"wrapped by the period", {Mode::fade, 0, ramp}, looped, 3.25, 0.125},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(ExportEffectStage::wetAmount(c.t, c.snapshot, c.range), c.expected);
  }
  EXPECT_DOUBLE_EQ(ExportEffectStage::timeOffset(3.25, looped), 10.25);
  // Without a period the time simply runs on past the range's end at 12.
  EXPECT_DOUBLE_EQ(ExportEffectStage::timeOffset(3.25, plain), 13.25);
}

TEST(ExportEffectStage, NothingToDoOrAnUnreadableFileLeavesTheFile) {
  TempFolder folder;
  std::vector<std::string> log;
  // The callback holds a reference to the local vector, so it must not stay installed after this
  // test.
  Log::setCapture([&](const std::string& line) { log.push_back(line); });
  std::string file = folder.write("a.wav", "not audio");
  std::vector<FXOfflineRenderer::Slot> slots = {{"61756678.64656c79.6170706c", std::nullopt, false, nullptr}};
  EXPECT_EQ(ExportEffectStage::apply(file, {Mode::off, 1, std::nullopt}, slots, {}, false, {}), file);
  EXPECT_EQ(ExportEffectStage::apply(file, {Mode::insert, 1, std::nullopt}, {}, {}, false, {}), file);
  // Mode off and an empty slot list both return before the file is tried, otherwise its unreadable
  // content would have been logged.
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(ExportEffectStage::apply(file, {Mode::insert, 1, std::nullopt}, slots, {}, false, {}), file);
  ASSERT_EQ(log.size(), 1u);
  // Searching backwards from position 0 can only match at the start, so this tests for a prefix
  // and leaves the rest of the message open.
  EXPECT_EQ(log[0].rfind("TAMBRELIX: FX export failed, falling back to dry export: ", 0), 0u);
  Log::setCapture(nullptr);
}
