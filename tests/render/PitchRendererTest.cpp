#include "render/PitchRenderer.h"

#include "platform/files/FileIO.h"
#include "state/ExportProgress.h"
#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

AudioFixtures::Channels tone(uint32_t channels, uint32_t frames, double hz, double rate) {
  AudioFixtures::Channels out(channels, std::vector<float>(frames));
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t i = 0; i < frames; ++i) out[c][i] = 0.5f * float(std::sin(2 * M_PI * hz * i / rate));
  return out;
}

// Zero crossings per second of the middle half of a channel.
double crossingRate(const std::vector<float>& x, double rate) {
  size_t from = x.size() / 4, to = 3 * x.size() / 4, crossings = 0;
  for (size_t i = from + 1; i < to; ++i)
    if ((x[i - 1] < 0) != (x[i] < 0)) ++crossings;
  return double(crossings) / 2 / (double(to - from) / rate);
}

}  // namespace

TEST(PitchRenderer, KeepsTheLengthAndShiftsThePitch) {
  TempFolder folder;
  struct Case {
    uint32_t channels;
    uint32_t frames;
  } cases[] = {{1, 48000}, {2, 30011}, {6, 20000}};
  for (const auto& c : cases) {
    const std::string source = folder.file("tone" + std::to_string(c.channels) + ".wav");
    AudioFixtures::write(source, tone(c.channels, c.frames, 440, 48000), 48000);
    const std::string out = PitchRenderer::render(source, 300);
    auto back = AudioFixtures::readAll(out);
    ASSERT_EQ(back.size(), c.channels);
    EXPECT_EQ(back[0].size(), c.frames) << c.channels;
    // +300 cents: 440 Hz becomes about 523 Hz; the latency is trimmed, so the tone starts early.
    EXPECT_NEAR(crossingRate(back.back(), 48000), 523.25, 8) << c.channels;
    float early = 0;
    for (size_t i = 2000; i < 4000; ++i) early = std::max(early, std::fabs(back[0][i]));
    EXPECT_GT(early, 0.2f) << c.channels;
  }
}

TEST(PitchRenderer, ZeroCentsEmptySourceAndCancel) {
  TempFolder folder;
  const std::string source = folder.file("a.wav");
  AudioFixtures::write(source, tone(1, 48000, 440, 48000), 48000);
  EXPECT_EQ(PitchRenderer::render(source, 0), source);
  EXPECT_NE(PitchRenderer::render(source, 0.5f), source);

  AudioFixtures::write(folder.file("empty.wav"), AudioFixtures::Channels(1), 48000);
  try {
    PitchRenderer::render(folder.file("empty.wav"), 100);
    FAIL();
  } catch (const RenderFailure& e) {
    EXPECT_EQ(e.message(), "Pitch render produced no audio");
  }

  auto cancel = std::make_shared<ExportProgress::CancelFlag>();
  cancel->cancel();
  EXPECT_THROW(ExportProgress::run([](double) {}, cancel, [&] { return PitchRenderer::render(source, 200); }),
               ExportProgress::Cancelled);
}

TEST(PitchRenderer, RefusesCentsThatAreNotANumberAndASourceThatStopsDecoding) {
  TempFolder folder;
  const std::string source = folder.file("a.wav");
  AudioFixtures::write(source, tone(1, 48000, 440, 48000), 48000);
  for (float cents : {NAN, INFINITY, -INFINITY})
    EXPECT_THROW(PitchRenderer::render(source, cents), RenderFailure) << cents;

  // The player would play silence past the damage and pass it for the rest of the file.
  const std::string cut = folder.file("cut.flac");
  if (!AudioFixtures::writeCutFlac(cut, tone(1, 96000, 440, 48000), 48000)) GTEST_SKIP() << "sox is not installed";
  EXPECT_THROW(PitchRenderer::render(cut, 200), std::exception);
}

// The unit's delay is trimmed: a tone that starts at 0.5 s still starts there after the shift.
TEST(PitchRenderer, KeepsTimingAcrossTheShift) {
  TempFolder folder;
  const std::string source = folder.file("late.wav");
  auto signal = tone(2, 96000, 440, 48000);
  for (auto& channel : signal) std::fill(channel.begin(), channel.begin() + 24000, 0.0f);
  AudioFixtures::write(source, signal, 48000);
  for (float cents : {300.0f, -700.0f, 1200.0f}) {
    auto out = AudioFixtures::readAll(PitchRenderer::render(source, cents))[0];
    ASSERT_EQ(out.size(), 96000u) << cents;
    size_t onset = 0;
    while (onset < out.size() && std::fabs(out[onset]) < 0.1f) ++onset;
    // The shifter's windows ring ahead of an attack by up to half a window, never more.
    EXPECT_NEAR(double(onset), 24000, 600) << cents;
  }
}
