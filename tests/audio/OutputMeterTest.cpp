/*
 * Checks how the meter turns audio buffers into a level and a 160-band spectrum, and how it
 * attaches itself to an engine. The level and spectrum tests hand buffers straight to process, so
 * no engine has to run for them. The tap test renders an offline graph and lets the installed tap
 * deliver the buffers, and the start test installs the tap in the background. The meter reaches
 * its graph through a callback, so here the graph is always declared first and outlives the meter.
 */
#include "audio/OutputMeter.h"
#include "platform/devices/SoundGate.h"
#include "platform/graph/PlayerNode.h"
#include "platform/queues/MainQueue.h"
#include "support/EngineFixtures.h"
#include "support/JackLockHolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

using namespace EngineFixtures;

namespace {

AudioTime at(double rate) {
  AudioTime t;
  t.sampleRate = rate;
  t.sampleTimeValid = true;
  return t;
}

// On a tie max_element returns the first maximum, so a flat spectrum gives band 0.
int loudestBand(const std::vector<double>& bands) {
  return int(std::max_element(bands.begin(), bands.end()) - bands.begin());
}

// The band whose range holds a frequency.
int bandOf(double hz) { return int(std::floor(160 * std::log(hz / 20) / std::log(1000.0))); }

// Members are destroyed in reverse order, so the meter goes before the graph its callback returns.
// The callback captures this, so the fixture must stay where it was built.
struct MeterFixture {
  std::unique_ptr<AudioGraph> graph = offlineGraph(48000, 2, 4096);
  OutputMeter meter{[this]() -> AudioGraph& { return *graph; }};
};

}  // namespace

// Channel levels are compared, not averaged: 0 on the left and 0.3 on the right must give 0.3,
// where a mean would give 0.15.
TEST(OutputMeter, LevelIsTheLoudestChannelsRms) {
  struct Case {
    const char* name;
    float left;
    float right;
    float expected;
  };
  const Case cases[] = {
      {"constant on both", 0.5f, 0.5f, 0.5f},
      {"negative constant", -0.25f, -0.25f, 0.25f},
      {"right channel only", 0.0f, 0.3f, 0.3f},
      {"silence", 0.0f, 0.0f, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MeterFixture f;
    PcmBuffer buffer(AudioFormat::standard(48000, 2), 4096);
    std::fill(buffer.channel(0), buffer.channel(0) + 4096, c.left);
    std::fill(buffer.channel(1), buffer.channel(1) + 4096, c.right);
    buffer.setFrameLength(4096);
    f.meter.process(buffer, at(48000));
    EXPECT_FLOAT_EQ(f.meter.rms(), c.expected);
  }
}

// An RMS of 0.1 is -20 dB, which maps to (-20 + 50) / 50 = 0.6. A value above full scale is held
// at 1, and 0, which has no finite logarithm, maps to 0.
TEST(OutputMeter, DisplayLevelSpansMinus50To0Dbfs) {
  const std::pair<float, double> cases[] = {{0.0f, 0.0}, {1.0f, 1.0}, {2.0f, 1.0}, {0.0031623f, 0.0}, {0.1f, 0.6}};
  for (auto [rms, expected] : cases) EXPECT_NEAR(OutputMeter::displayLevel(rms), expected, 1e-4) << rms;
}

TEST(OutputMeter, SpectrumPeaksAtTheToneAndFallsByStepsAfterIt) {
  MeterFixture f;
  EXPECT_EQ(f.meter.spectrumDb(), std::vector<double>(160, -90.0));
  f.meter.setSpectrumEnabled(true);
  auto tone = sine(48000, 2, 4096, 1000, 0.5f);
  // One buffer fills just half of the 8192-frame history, so the tone is fed twice. It must land
  // in band floor(160 * 0.566) = 90; 8 kHz is band 138.
  for (int i = 0; i < 2; ++i) f.meter.process(*tone, at(48000));
  auto bands = f.meter.spectrumDb();
  int peak = loudestBand(bands);
  EXPECT_EQ(peak, bandOf(1000));
  EXPECT_LT(bands[size_t(bandOf(8000))], bands[size_t(peak)] - 40);

  PcmBuffer silence(AudioFormat::standard(48000, 2), 4096);
  silence.clear();
  silence.setFrameLength(4096);
  // Two silent buffers push the tone out of the 8192-frame history; from there bands fall.
  f.meter.process(silence, at(48000));
  f.meter.process(silence, at(48000));
  double before = f.meter.spectrumDb()[size_t(peak)];
  f.meter.process(silence, at(48000));
  EXPECT_NEAR(f.meter.spectrumDb()[size_t(peak)], std::max(before - 2.5, -90.0), 1e-4);

  // Switching the spectrum off resets the bands to the -90 floor, and switching it on again must
  // not bring old values back.
  f.meter.setSpectrumEnabled(false);
  EXPECT_EQ(f.meter.spectrumDb(), std::vector<double>(160, -90.0));
  f.meter.setSpectrumEnabled(true);
  EXPECT_EQ(f.meter.spectrumDb(), std::vector<double>(160, -90.0));
}

TEST(OutputMeter, BandsFollowTheTappedRate) {
  MeterFixture f;
  f.meter.setSpectrumEnabled(true);
  // After a device change to 96 kHz a 2 kHz tone is still placed at 2 kHz.
  auto tone = sine(96000, 2, 4096, 2000, 0.5f);
  // The graph runs at 48 kHz, so the rate has to come from what process receives. Read as 48 kHz,
  // this tone would look like 1 kHz and land in band 90 instead of 106.
  for (int i = 0; i < 2; ++i) f.meter.process(*tone, at(96000));
  EXPECT_EQ(f.meter.sampleRate(), 96000);
  EXPECT_EQ(loudestBand(f.meter.spectrumDb()), bandOf(2000));
}

TEST(OutputMeter, TapsTheMainMixerAndFeedsTheCaptureSinkFirst) {
  MeterFixture f;
  auto player = std::make_shared<PlayerNode>();
  f.graph->attach(player);
  f.graph->connect(player, f.graph->mainMixerNode(), AudioFormat::standard(48000, 2));
  int sunk = 0;
  f.meter.setCaptureSink([&](const PcmBuffer& b, const AudioTime&) {
    EXPECT_EQ(b.frameLength(), 4096u);
    ++sunk;
  });
  f.meter.ensureInstalled();
  // A repeated call must not add a second tap, or the sink would count more than the two buffers
  // that 8192 frames make.
  f.meter.ensureInstalled();
  player->scheduleBuffer(constant(48000, 2, 8192, 0.125f));
  player->play();
  f.graph->start();
  render(*f.graph, 8192, 4096);
  EXPECT_EQ(sunk, 2);
  EXPECT_FLOAT_EQ(f.meter.rms(), 0.125f);
}

// At start the window taps the engine for the meter, which opens the output device. Another
// process holding the JACK lock file keeps the open waiting: the tap is put on off the caller's
// thread, and that wait does not drop JACK as not answering.
TEST(OutputMeterStart, TapsTheEngineOffTheCallersThread) {
  JackLockHolder holder;
  ASSERT_TRUE(holder.held());
  AudioGraph graph;
  OutputMeter meter([&]() -> AudioGraph& { return graph; });
  meter.installInBackground();
  // The lock is released further down on this same thread, so an install that waited here could
  // never finish.
  EXPECT_FALSE(meter.installed()) << "the device open waits on the lock";
  holder.release();
  EXPECT_TRUE(MainQueue::runUntil([&] { return meter.installed(); }, 60));
  EXPECT_FALSE(SoundGate::isStuck(SoundGate::System::jack));
}
