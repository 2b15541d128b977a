/*
 * Checks how a loop region becomes a longer piece: lead-in, repeated cycles, then the rest of the
 * source. sourceRanges plans this in frame numbers alone, while render writes the audio and
 * returns spans that map output time back to source time. Cancelling, an empty source or a decoder
 * that stops early must end a render with an exception.
 */
#include "render/CompositionRenderer.h"

#include "state/ExportProgress.h"
#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

using Ranges = std::vector<std::pair<int64_t, int64_t>>;

TEST(CompositionRenderer, LaysOutLeadInRepeatsAndTail) {
  using Plan = CompositionRenderer::Plan;
  const int64_t L = 192000;  // 4 s at 48 kHz
  // A plan holds the region in seconds, the number of cycles, then the slice-only and omit-tail
  // switches. Ranges are half-open source frames, so 1.0 to 2.0 s is 48000 to 96000, and repeats
  // stay separate entries. A region or count that cannot be used gives one range over the whole
  // file, not an error.
  struct Case {
    const char* name;
    Plan plan;
    Ranges ranges;
  } cases[] = {
      {"three cycles",
       {std::pair(1.0, 2.0), 3, false, false},
       {{0, 48000}, {48000, 96000}, {48000, 96000}, {48000, 96000}, {96000, L}}},
      {"omit tail",
       {std::pair(1.0, 2.0), 3, false, true},
       {{0, 48000}, {48000, 96000}, {48000, 96000}, {48000, 96000}}},
      {"slice only", {std::pair(1.0, 2.0), 3, true, false}, {{48000, 96000}, {48000, 96000}, {48000, 96000}}},
      {"region at the start has no lead-in", {std::pair(0.0, 2.0), 1, false, false}, {{0, 96000}, {96000, L}}},
      {"region past the end: clamped, no tail",
       {std::pair(3.0, 9.0), 2, false, false},
       {{0, 144000}, {144000, L}, {144000, L}}},
      {"reversed region: whole file", {std::pair(2.0, 1.0), 3, false, false}, {{0, L}}},
      {"no cycles: whole file", {std::pair(1.0, 2.0), 0, false, false}, {{0, L}}},
      {"no region: whole file", {std::nullopt, 3, false, false}, {{0, L}}},
      {"region outside the file: whole file", {std::pair(5.0, 6.0), 1, false, false}, {{0, L}}},
      {"time that is not a number: whole file", {std::pair(NAN, 2.0), 1, false, false}, {{0, L}}},
  };
  for (const auto& c : cases) EXPECT_EQ(CompositionRenderer::sourceRanges(c.plan, 48000, L), c.ranges) << c.name;
}

TEST(CompositionRenderer, RendersFrameExactlyAndMapsTimesBack) {
  TempFolder folder;
  const std::string source = folder.file("loop.wav");
  auto signal = AudioFixtures::testSignal(2, 4000);
  // At 1000 Hz one frame is one millisecond, which keeps seconds and frames easy to compare.
  AudioFixtures::write(source, signal, 1000);
  auto result = CompositionRenderer::render(source, {std::pair(1.0, 2.0), 3, false, false});
  EXPECT_NE(result.url.find("/loop-composition-"), std::string::npos);
  EXPECT_EQ(result.totalFrames, 1000 + 3000 + 2000);
  ASSERT_EQ(result.spans.size(), 5u);
  // Index 3 is the third cycle, after the lead-in and two others: it starts at output frame 3000
  // and takes 1000 frames from source frame 1000.
  EXPECT_EQ(result.spans[3], (CompositionRenderer::Span{3000, 1000, 1000}));
  auto out = AudioFixtures::readAll(result.url);
  ASSERT_EQ(out[1].size(), 6000u);
  // The indices sit on both sides of the joins at 1000 and 4000, inside a repeat, and on the first
  // and last frame.
  for (size_t i : {0u, 999u, 1000u, 2500u, 3999u, 4000u, 5999u}) {
    // The extra 0.1 frame keeps the time clear of a span boundary, where rounding could pick the
    // span before. Output frame 4000 maps to 2000.1, and adding 0.5 before the cast gives source
    // frame 2000.
    size_t from = size_t(result.sourceSeconds((double(i) + 0.1) / 1000.0) * 1000.0 + 0.5);
    EXPECT_EQ(out[1][i], signal[1][from]) << i;
  }
  EXPECT_DOUBLE_EQ(result.sourceSeconds(3.5), 1.5);  // third repetition maps like the first
  EXPECT_DOUBLE_EQ(result.sourceSeconds(7.0), 7.0);  // past the end: unchanged
  EXPECT_DOUBLE_EQ(result.sourceSeconds(-1.0), -1.0);

  AudioFixtures::write(folder.file("empty.wav"), AudioFixtures::Channels(1), 1000);
  try {
    CompositionRenderer::render(folder.file("empty.wav"), {});
    FAIL();
  } catch (const RenderFailure& e) {
    EXPECT_EQ(e.message(), "Source has no readable audio");
  }
}

TEST(CompositionRenderer, StopsWhenCancelled) {
  TempFolder folder;
  const std::string source = folder.file("long.wav");
  AudioFixtures::write(source, AudioFixtures::testSignal(1, 48000), 48000);
  auto cancel = std::make_shared<ExportProgress::CancelFlag>();
  double last = 0;
  auto report = [&](double x) {
    last = x;
    if (x > 0.4) cancel->cancel();  // during the second of three cycles
  };
  EXPECT_THROW(ExportProgress::run(report, cancel,
                                   [&] {
                                     return CompositionRenderer::render(source, {std::pair(0.0, 1.0), 3, true, false});
                                   }),
               ExportProgress::Cancelled);
  // The second cycle ends at two thirds of the progress, so no report may come from the third.
  EXPECT_LT(last, 0.67);
}

TEST(CompositionRenderer, ASourceThatStopsDecodingFailsTheRender) {
  TempFolder folder;
  const std::string cut = folder.file("cut.flac");
  if (!AudioFixtures::writeCutFlac(cut, AudioFixtures::testSignal(1, 96000), 48000))
    GTEST_SKIP() << "sox is not installed";
  // The exact type is left open; what matters is that the render does not return a shortened
  // result.
  EXPECT_THROW(CompositionRenderer::render(cut, {std::pair(0.5, 1.5), 2, false, false}), std::exception);
}
