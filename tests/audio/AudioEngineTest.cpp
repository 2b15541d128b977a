// The shared engine's service side on a private engine in manual rendering mode: the player
// chain end to end, playback formats, configuration changes and chain removal.
#include "audio/AudioEngine.h"
#include "audio/EnginePlayerChain.h"
#include "support/EngineFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace EngineFixtures;

namespace {

// Builds an engine that uses no audio device: the tests pull its stereo output themselves, at the
// given rate and in blocks of up to 512 frames. Manual rendering is enabled before the start, so
// the engine starts in that mode.
std::unique_ptr<AudioEngine> offlineEngine(double rate = 48000) {
  AudioGraph::Options options;
  options.useDevices = false;
  auto engine = std::make_unique<AudioEngine>(options);
  engine->sharedEngine().enableManualRenderingMode(AudioFormat::standard(rate, 2), 512);
  engine->startEngineIfNeeded();
  return engine;
}

// Without a tag the format stays as standard() made it; with one, only the tag of the layout is
// filled in.
AudioFormat withLayout(uint32_t channels, std::optional<uint32_t> tag) {
  AudioFormat f = AudioFormat::standard(44100, channels);
  if (tag) f.channelLayout = ChannelLayout{*tag, 0, {}};
  return f;
}

}  // namespace

TEST(AudioEngine, SineThroughPlayerPitchEqAndMixerKeepsLevelRateAndLength) {
  struct Case {
    const char* name;
    float cents;
    double gainDb;
    double eqPeakDb;  // a 1 kHz peak band
    double expectedDb;
  };
  // In the second row a 6 dB peak on the tone's own frequency cancels the -6 dB gain, so the level
  // comes out unchanged.
  const Case cases[] = {
      {"gain only", 0, -6, 0, -6},
      {"EQ peak makes up the gain", 0, -6, 6, 0},
      {"octave up", 1200, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = offlineEngine(48000);
    EnginePlayerChain chain(*engine, AudioFormat::standard(44100, 2));
    chain.setPitch(c.cents);
    chain.setGain(c.gainDb);
    EQSettings eq = EQSettings::flat();
    // The band is centred on the 1000 Hz tone, where a peak band gives its full gain.
    eq.bands[2].frequency = 1000;
    eq.bands[2].gain = c.eqPeakDb;
    chain.setEQ(eq);
    // One second at 44100 Hz, which must come out as about 48000 frames at the engine's rate. Two
    // seconds are rendered, leaving room for the delay and the silence after the tone.
    chain.playerNode()->scheduleBuffer(sine(44100, 2, 44100, 1000, 0.5f));
    chain.playerNode()->play();
    Channels out = render(engine->sharedEngine(), 48000 * 2);
    ASSERT_EQ(out.size(), 2u);
    // The RMS of a sine is its peak over the square root of two: 0.5 gives about 0.354, and at -6
    // dB about 0.177.
    double expectedRms = 0.5 / std::sqrt(2.0) * std::pow(10.0, c.expectedDb / 20);
    // Half the expected level marks where the tone begins and ends.
    auto [first, last] = loudRange(out[0], expectedRms / 2);
    bool shifted = c.cents != 0;
    // The tone may start only after the pitch node's latency, converted here to frames. A shifted
    // tone gets wider limits for its start, length and level.
    EXPECT_NEAR(double(first), chain.timePitchNode()->latencySeconds() * 48000, shifted ? 512 : 64);
    EXPECT_GE(double(last - first), 48000 - (shifted ? 512 : 64));
    EXPECT_LE(double(last - first), 48000 + (shifted ? 2048 : 64));
    // Measures half a second starting a quarter second into the tone, frames 12000 to 36000 of
    // about 48000, away from both edges.
    size_t mid = first + 12000;
    // 1200 cents are one octave: 1000 * 2 = 2000 Hz, checked to within 0.5 percent, or 10 Hz.
    double hz = 1000 * std::pow(2.0, c.cents / 1200.0);
    EXPECT_NEAR(frequency(out[1], mid, mid + 24000, 48000), hz, hz * 0.005);
    EXPECT_NEAR(rms(out[0], mid, mid + 24000), expectedRms, expectedRms * (shifted ? 0.1 : 0.03));
  }
}

TEST(AudioEngine, PlaybackFormatGivesUnusableMultichannelLayoutsTheStandardOne) {
  struct Case {
    const char* name;
    AudioFormat input;
    std::optional<uint32_t> expectedTag;
  };
  // Mono and stereo get no layout. From 3 to 8 channels a missing, discrete, unknown or
  // description-only layout gives way to a standard one for that count, while a specific tag is
  // kept. Tags hold the channel count in their low bits, hence the "| 6".
  const Case cases[] = {
      {"mono", withLayout(1, std::nullopt), std::nullopt},
      {"stereo", withLayout(2, std::nullopt), std::nullopt},
      {"3 channels without layout", withLayout(3, std::nullopt), ChannelLayoutTag::mpeg3_0A},
      {"4 channels without layout", withLayout(4, std::nullopt), ChannelLayoutTag::quadraphonic},
      {"6 channels without layout", withLayout(6, std::nullopt), ChannelLayoutTag::mpeg5_1A},
      {"6 channels discrete", withLayout(6, ChannelLayoutTag::discreteInOrder | 6), ChannelLayoutTag::mpeg5_1A},
      {"6 channels unknown", withLayout(6, ChannelLayoutTag::unknown | 6), ChannelLayoutTag::mpeg5_1A},
      {"6 channels by descriptions", withLayout(6, ChannelLayoutTag::useChannelDescriptions),
       ChannelLayoutTag::mpeg5_1A},
      {"6 channels named 5.0 + 1 kept", withLayout(6, 0x007C0006), 0x007C0006},
      {"8 channels", withLayout(8, std::nullopt), ChannelLayoutTag::mpeg7_1C},
      {"10 channels stay as they are", withLayout(10, std::nullopt), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AudioFormat out = AudioEngine::playbackFormat(c.input);
    EXPECT_EQ(out.channelCount, c.input.channelCount);
    EXPECT_EQ(out.sampleRate, c.input.sampleRate);
    if (c.expectedTag) {
      ASSERT_TRUE(out.channelLayout.has_value());
      EXPECT_EQ(out.channelLayout->tag, *c.expectedTag);
    } else {
      EXPECT_FALSE(out.channelLayout.has_value());
    }
  }
}

TEST(AudioEngine, ChainsAttachTheirNodesAndRemoveExactlyThem) {
  auto engine = offlineEngine();
  auto& graph = engine->sharedEngine();
  size_t before = graph.attachedNodes().size();
  auto stereo = std::make_unique<EnginePlayerChain>(*engine, AudioFormat::standard(44100, 2));
  EXPECT_EQ(stereo->downmixNode(), nullptr);
  size_t withStereo = graph.attachedNodes().size();
  // A stereo chain has four nodes. The six-channel chain below has a fifth, which mixes down to
  // two channels.
  EXPECT_EQ(withStereo, before + 4);
  {
    EnginePlayerChain six(*engine, AudioFormat::standard(48000, 6));
    ASSERT_NE(six.downmixNode(), nullptr);
    EXPECT_EQ(graph.outputFormat(six.downmixNode())->channelCount, 2u);
    EXPECT_EQ(graph.attachedNodes().size(), withStereo + 5);
  }
  // The end of the block destroyed the six-channel chain, which must take out its own five nodes
  // and leave the stereo chain's four.
  EXPECT_EQ(graph.attachedNodes().size(), withStereo);
  // The remaining chain still plays.
  stereo->playerNode()->scheduleBuffer(constant(44100, 2, 4410, 0.25f));
  stereo->playerNode()->play();
  Channels out = render(graph, 4800);
  // The buffer lasts 4410 / 44100 = 0.1 s, or 4800 frames at 48000 Hz, so frame 2400 lies in its
  // middle, clear of the edges.
  EXPECT_NEAR(out[0][2400], 0.25f, 0.01f);
  stereo.reset();
  // Back at the count taken before the first chain, so no node is left behind.
  EXPECT_EQ(graph.attachedNodes().size(), before);
}

TEST(AudioEngine, PitchAndGainBypassExactlyAtNeutral) {
  auto engine = offlineEngine();
  EnginePlayerChain chain(*engine, AudioFormat::standard(44100, 2));
  EXPECT_TRUE(chain.timePitchNode()->bypass());
  EXPECT_TRUE(chain.normalizeNode()->bypass());
  EXPECT_TRUE(chain.eqNode()->bypass()) << "flat EQ";
  chain.setPitch(100);
  EXPECT_FALSE(chain.timePitchNode()->bypass());
  chain.setPitch(0);
  EXPECT_TRUE(chain.timePitchNode()->bypass());
  // With this flag the pitch node stays in the path even at zero pitch. The pitch is set again
  // after the flag changes.
  engine->debugKeepPitchNodeActive = true;
  chain.setPitch(0);
  EXPECT_FALSE(chain.timePitchNode()->bypass());
  // Gain is held between -96 and 24 dB: 40 becomes 24 here, and -200 becomes -96 below.
  chain.setGain(40);
  EXPECT_FALSE(chain.normalizeNode()->bypass());
  EXPECT_EQ(chain.normalizeNode()->globalGain(), 24.0f);
  chain.setGain(-200);
  EXPECT_EQ(chain.normalizeNode()->globalGain(), -96.0f);
  chain.setGain(0);
  EXPECT_TRUE(chain.normalizeNode()->bypass());
}

TEST(AudioEngine, ConfigurationChangesRewireOnlyWhenNeeded) {
  auto engine = offlineEngine(48000);
  auto& graph = engine->sharedEngine();
  int willChange = 0;
  // The callback counts rewirings; whether the engine was started again is read from isRunning().
  engine->onGraphWillChange = [&] { ++willChange; };
  ASSERT_TRUE(engine->engineStarted());

  engine->handleConfigurationChange();
  EXPECT_EQ(willChange, 0) << "same rate, running";

  graph.pause();
  engine->handleConfigurationChange();
  EXPECT_EQ(willChange, 1) << "stopped without a rate change";
  EXPECT_TRUE(graph.isRunning());

  graph.pause();
  // Plays the part of a device whose rate went from 48000 to 44100 while the engine was stopped.
  // The main mixer has to take over the new rate.
  graph.enableManualRenderingMode(AudioFormat::standard(44100, 2), 512);
  engine->handleConfigurationChange();
  EXPECT_EQ(willChange, 2) << "the device rate changed";
  EXPECT_EQ(graph.outputFormat(graph.mainMixerNode())->sampleRate, 44100);
  EXPECT_TRUE(graph.isRunning());
}

TEST(AudioEngine, OutputQuantumIsOneDeviceBuffer) {
  auto manual = offlineEngine();
  // Manual rendering has no device buffer to measure, so a fixed 0.0107 s is expected.
  EXPECT_DOUBLE_EQ(manual->outputQuantumSeconds(), 0.0107) << "no device";
  AudioGraph::Options options;
  options.useDevices = false;
  options.bufferFrames = 480;
  // This engine uses no device either but is not in manual mode, so the null output's own values
  // count: 480 / 48000 = 0.01 s.
  options.nullSampleRate = 48000;
  AudioEngine live(options);
  live.startEngineIfNeeded();
  EXPECT_DOUBLE_EQ(live.outputQuantumSeconds(), 0.01);
  // Stops the running output before the engine goes out of scope.
  live.sharedEngine().pause();
}
