#include "audio/EngineAudioPlayer.h"
#include "audio/EngineNodeControl.h"

#include "platform/queues/Log.h"
#include "platform/queues/MainQueue.h"
#include "support/AudioFixtures.h"
#include "support/EngineFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>

// The engine player on real nodes in an offline engine: what is heard and what is reported.
TEST(EngineNodeControl, PlaysTheFileAndReportsThePositionFromPlayedSamples) {
  TempFolder folder;
  std::string path = folder.path() + "/a.wav";
  AudioFixtures::write(path, AudioFixtures::constant(1, 48000, 0.5f), 48000);
  AudioGraph::Options options;
  options.useDevices = false;
  AudioEngine engine(options);
  std::string error;
  ASSERT_TRUE(engine.sharedEngine().enableManualRenderingMode(AudioFormat::standard(48000, 2), 512, &error)) << error;
  auto player = EngineAudioPlayer::open(
      path, std::nullopt, 0, [&](const AudioFormat& format) { return EngineNodeControl::make(engine, format); });
  ASSERT_TRUE(player->play(0.25));
  auto out = EngineFixtures::render(engine.sharedEngine(), 4096);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0][0], 0.0f) << "the first chunk rises from silence";
  EXPECT_GT(out[0][2000], 0.2f);
  EXPECT_NEAR(player->currentTime(), 0.25 + (4096 - 512) / 48000.0, 0.02);

  // Play to the end: completions come back through the main queue and end the run.
  EngineFixtures::render(engine.sharedEngine(), 48000);
  MainQueue::runUntil([&] { return !player->isPlaying(); }, 5);
  EXPECT_FALSE(player->isPlaying());
  EXPECT_DOUBLE_EQ(player->currentTime(), 1.0);
}

// While the debug capture is asked for, every start of a run logs the rates from the file to the
// device; without it nothing is logged.
TEST(EngineNodeControl, EveryStartLogsTheRatesWhileTheCaptureIsOn) {
  TempFolder folder;
  std::string path = folder.path() + "/a.wav";
  AudioFixtures::write(path, AudioFixtures::constant(1, 44100, 0.5f), 44100);
  AudioGraph::Options options;
  options.useDevices = false;
  AudioEngine engine(options);
  ASSERT_TRUE(engine.sharedEngine().enableManualRenderingMode(AudioFormat::standard(48000, 2), 512));
  auto player = EngineAudioPlayer::open(
      path, std::nullopt, 0, [&](const AudioFormat& format) { return EngineNodeControl::make(engine, format); });
  std::vector<std::string> lines;
  Log::setCapture([&](const std::string& line) {
    if (line.rfind("TAMBRELIX-RATE play:", 0) == 0) lines.push_back(line);
  });
  const std::string expected = "TAMBRELIX-RATE play: file=44100.0 node.out=44100.0 mixer.out=48000.0 device=48000.0";
  struct Case {
    bool capture;
    std::vector<std::string> lines;
  };
  for (const auto& c : std::vector<Case>{{true, {expected}}, {false, {}}}) {
    lines.clear();
    if (c.capture)
      setenv("TAMBRELIX_CAPTURE", folder.file("capture.wav").c_str(), 1);
    else
      unsetenv("TAMBRELIX_CAPTURE");
    ASSERT_TRUE(player->play(0.1));
    EXPECT_EQ(lines, c.lines) << c.capture;
    player->pause();
  }
  unsetenv("TAMBRELIX_CAPTURE");
  Log::setCapture(nullptr);
}

// Band settings reach the chain's EQ node; a flat setting bypasses it.
TEST(EngineNodeControl, EqualiserSettingsReachTheEqualiserNode) {
  AudioGraph::Options options;
  options.useDevices = false;
  AudioEngine engine(options);
  ASSERT_TRUE(engine.sharedEngine().enableManualRenderingMode(AudioFormat::standard(48000, 2), 512));
  EngineNodeControl control(engine, AudioFormat::standard(48000, 2));
  EQSettings eq = EQSettings::flat();
  eq.bands[2].gain = 6;
  control.setEQ(eq);
  EXPECT_FALSE(control.chain().eqNode()->bypass());
  EXPECT_FLOAT_EQ(control.chain().eqNode()->band(2).gain, 6.0f);
  control.setEQ(EQSettings::flat());
  EXPECT_TRUE(control.chain().eqNode()->bypass());
}
