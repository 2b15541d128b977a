// The graph driven synchronously in manual rendering mode: signal paths, mixing, completions,
// player time, taps, statuses and repeatability.
#include "platform/graph/AudioGraph.h"
#include "platform/graph/PlayerNode.h"
#include "platform/graph/SampleRateConverter.h"
#include "platform/graph/TimePitchNode.h"
#include "platform/queues/MainQueue.h"
#include "platform/queues/MainThreadGuard.h"
#include "support/AudioFixtures.h"
#include "support/EngineFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>

using namespace EngineFixtures;

namespace {

struct Chain {
  std::shared_ptr<PlayerNode> player = std::make_shared<PlayerNode>();
  std::shared_ptr<TimePitchNode> timePitch = std::make_shared<TimePitchNode>();
  std::shared_ptr<MixerNode> eq = std::make_shared<MixerNode>();  // a gain stage
};

// player -> time-pitch -> sub-mixer -> main mixer, all in `format`.
Chain connectChain(AudioGraph& graph, const AudioFormat& format) {
  Chain chain;
  graph.attach(chain.player);
  graph.attach(chain.timePitch);
  graph.attach(chain.eq);
  EXPECT_TRUE(graph.connect(chain.player, chain.timePitch, format));
  EXPECT_TRUE(graph.connect(chain.timePitch, chain.eq, format));
  EXPECT_TRUE(graph.connect(chain.eq, graph.mainMixerNode(), format));
  return chain;
}

}  // namespace

TEST(AudioGraphOffline, SineThroughTheChainKeepsLevelRateAndLength) {
  struct Case {
    const char* name;
    float cents;
    bool bypassPitch;
    double gainDb;
  };
  const Case cases[] = {
      {"pitch bypassed", 0, true, -6},
      {"pitch active at 0 cents", 0, false, 0},
      {"octave up", 1200, false, -6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto graph = offlineGraph(48000, 2);
    AudioFormat fileFormat = AudioFormat::standard(44100, 2);
    Chain chain = connectChain(*graph, fileFormat);
    chain.timePitch->setPitch(c.cents);
    chain.timePitch->setBypass(c.bypassPitch);
    chain.eq->setOutputVolume(float(std::pow(10.0, c.gainDb / 20)));
    ASSERT_TRUE(graph->start());
    chain.player->scheduleBuffer(sine(44100, 2, 44100, 1000, 0.5f));
    chain.player->play();
    Channels out = render(*graph, 48000 * 2);
    ASSERT_EQ(out.size(), 2u);

    double expectedRms = 0.5 / std::sqrt(2.0) * std::pow(10.0, c.gainDb / 20);
    auto [first, last] = loudRange(out[0], expectedRms / 2);
    double latency = chain.timePitch->latencySeconds() * 48000;
    if (c.bypassPitch) {
      EXPECT_EQ(latency, 0);
    }
    // One second of 44.1 kHz audio lasts 48000 frames at 48 kHz, after the node's delay.
    EXPECT_NEAR(double(first), latency, c.bypassPitch ? 64 : 512);
    // A pitch shift smears the end by up to a couple of its windows.
    EXPECT_GE(double(last - first), 48000 - (c.bypassPitch ? 64 : 512));
    EXPECT_LE(double(last - first), 48000 + (c.bypassPitch ? 64 : 2048));
    size_t mid = first + 12000;
    double expectedHz = 1000 * std::pow(2.0, c.cents / 1200.0);
    EXPECT_NEAR(frequency(out[0], mid, mid + 24000, 48000), expectedHz, expectedHz * 0.005);
    EXPECT_NEAR(rms(out[1], mid, mid + 24000), expectedRms, expectedRms * (c.bypassPitch ? 0.01 : 0.1));
  }
}

TEST(AudioGraphOffline, RendersRepeatBitForBit) {
  auto once = [] {
    auto graph = offlineGraph(48000, 2);
    Chain chain = connectChain(*graph, AudioFormat::standard(44100, 2));
    chain.timePitch->setPitch(300);
    chain.eq->setOutputVolume(0.7f);
    graph->start();
    chain.player->scheduleBuffer(sine(44100, 2, 30000, 440, 0.4f));
    chain.player->play();
    return render(*graph, 40000, 512);
  };
  Channels a = once();
  Channels b = once();
  ASSERT_FALSE(a.empty());
  EXPECT_TRUE(a == b);
}

// Players at other rates than the mix come out exactly as their streams converted on their own
// (the offline converter, primed as the mixer primes it) and summed in bus order, panned input
// included, whatever the block size and however the items and their ends fall across blocks.
TEST(AudioGraphOffline, MixedRatePlayersMixAsTheirConversionsSummedBitForBit) {
  struct Player {
    double rate;
    float pan;
    uint32_t frames;  // of each of its two scheduled items
  };
  const Player players[] = {
      {44100, 0, 9000}, {96000, 0, 20011}, {22050, 0, 4000}, {48000, 0, 7000}, {44100, -0.5f, 15000}};
  struct Case {
    uint32_t maxFrames, block;
  } cases[] = {{512, 512}, {4096, 1000}, {256, 97}};
  constexpr uint32_t kFrames = 48000;
  constexpr uint32_t kConverterBlock = 256;  // the mixer's converter pull

  Channels expected(2, std::vector<float>(kFrames, 0.0f));
  for (size_t p = 0; p < std::size(players); ++p) {
    const Player& player = players[p];
    auto item = sine(player.rate, 2, player.frames, 300 + 70 * double(p), 0.3f);
    std::vector<float> stream[2];
    for (uint32_t c = 0; c < 2; ++c)
      for (int repeat = 0; repeat < 2; ++repeat)
        stream[c].insert(stream[c].end(), item->channel(c), item->channel(c) + player.frames);
    Channels converted(2, std::vector<float>(kFrames, 0.0f));
    if (player.rate == 48000) {
      for (uint32_t c = 0; c < 2; ++c)
        std::copy_n(stream[c].begin(), std::min<size_t>(kFrames, stream[c].size()), converted[c].begin());
    } else {
      SampleRateConverter converter(player.rate, 48000, 2, SampleRateConverter::Quality::veryHigh, kConverterBlock);
      converter.primeForRenderThread();
      size_t at = 0;
      auto pull = [&](float* const* channels, uint32_t maxFrames) {
        for (uint32_t c = 0; c < 2; ++c)
          for (uint32_t i = 0; i < maxFrames; ++i)
            channels[c][i] = at + i < stream[c].size() ? stream[c][at + i] : 0.0f;
        at += maxFrames;
        return maxFrames;  // a player goes on in silence
      };
      float* out[] = {converted[0].data(), converted[1].data()};
      ASSERT_EQ(converter.render(out, kFrames, pull), kFrames);
    }
    for (uint32_t o = 0; o < 2; ++o) {
      const float gain = player.pan == 0 ? 1.0f : MixerNode::balance(player.pan, o);
      for (uint32_t f = 0; f < kFrames; ++f) expected[o][f] += gain == 1.0f ? converted[o][f] : gain * converted[o][f];
    }
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.maxFrames) + "-frame engine, " + std::to_string(c.block) + "-frame blocks");
    auto graph = offlineGraph(48000, 2, c.maxFrames);
    std::vector<std::shared_ptr<PlayerNode>> nodes;
    for (size_t p = 0; p < std::size(players); ++p) {
      const Player& player = players[p];
      auto node = std::make_shared<PlayerNode>();
      graph->attach(node);
      graph->setInputPan(node, player.pan);
      ASSERT_TRUE(graph->connect(node, graph->mainMixerNode(), AudioFormat::standard(player.rate, 2)));
      auto item = sine(player.rate, 2, player.frames, 300 + 70 * double(p), 0.3f);
      node->scheduleBuffer(item);
      node->scheduleBuffer(item);
      node->play();
      nodes.push_back(node);
    }
    ASSERT_TRUE(graph->start());
    Channels out = render(*graph, kFrames, c.block);
    ASSERT_EQ(out.size(), 2u);
    for (uint32_t o = 0; o < 2; ++o) {
      ASSERT_EQ(out[o].size(), size_t(kFrames));
      const auto mismatch = std::mismatch(out[o].begin(), out[o].end(), expected[o].begin());
      EXPECT_EQ(mismatch.first, out[o].end())
          << "channel " << o << " differs from frame " << (mismatch.first - out[o].begin());
    }
  }
}

TEST(AudioGraphOffline, MixerSumsInputsAndAppliesOutputVolume) {
  auto graph = offlineGraph(48000, 2);
  AudioFormat format = AudioFormat::standard(48000, 2);
  auto mixer = graph->mainMixerNode();
  std::vector<std::shared_ptr<PlayerNode>> players;
  for (float value : {0.1f, 0.2f, 0.4f}) {
    auto p = std::make_shared<PlayerNode>();
    graph->attach(p);
    ASSERT_TRUE(graph->connect(p, mixer, format));
    p->scheduleBuffer(constant(48000, 2, 1024, value));
    p->play();
    players.push_back(p);
  }
  mixer->setOutputVolume(0.5f);
  graph->start();
  Channels out = render(*graph, 1024);
  EXPECT_NEAR(out[0][10], 0.35f, 1e-6);
  EXPECT_NEAR(out[1][1000], 0.35f, 1e-6);
}

// A volume change between blocks ramps across the next block instead of stepping at its start.
TEST(AudioGraphOffline, MixerVolumeChangesRampWithinTheBlock) {
  struct Case {
    float from, to;
  } cases[] = {{1.0f, 0.0f}, {0.25f, 1.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    auto graph = offlineGraph(48000, 2, 512);
    auto player = std::make_shared<PlayerNode>();
    auto mixer = std::make_shared<MixerNode>();
    graph->attach(player);
    graph->attach(mixer);
    AudioFormat format = AudioFormat::standard(48000, 2);
    ASSERT_TRUE(graph->connect(player, mixer, format));
    ASSERT_TRUE(graph->connect(mixer, graph->mainMixerNode(), format));
    player->scheduleBuffer(constant(48000, 2, 4096, 1.0f));
    player->play();
    mixer->setOutputVolume(c.from);
    graph->start();
    Channels before = render(*graph, 512);
    EXPECT_FLOAT_EQ(before[0][511], c.from);
    mixer->setOutputVolume(c.to);
    Channels out = render(*graph, 1024);
    const float largestStep = std::fabs(c.to - c.from) / 512 * 1.01f;
    EXPECT_LE(std::fabs(out[0][0] - c.from), largestStep);
    for (size_t i = 1; i < 512; ++i) ASSERT_LE(std::fabs(out[1][i] - out[1][i - 1]), largestStep) << i;
    EXPECT_FLOAT_EQ(out[0][511], c.to);
    EXPECT_FLOAT_EQ(out[0][1000], c.to);
  }
}

// Each input is balanced on its own: left x min(1, 1 - pan), right x min(1, 1 + pan), worked
// out by hand for a stereo input of 0.4 / 0.2 and a mono input of 0.1 on one mixer.
TEST(AudioGraphOffline, MixerInputPanBalancesEachInput) {
  struct Case {
    float stereoPan, monoPan;
    float left, right;
  } cases[] = {
      {0.0f, 0.0f, 0.4f + 0.1f, 0.2f + 0.1f},   {1.0f, 0.0f, 0.0f + 0.1f, 0.2f + 0.1f},
      {-0.5f, 0.5f, 0.4f + 0.05f, 0.1f + 0.1f}, {-1.0f, -1.0f, 0.4f + 0.1f, 0.0f},
      {3.0f, -7.0f, 0.0f + 0.1f, 0.2f + 0.0f},  // held within -1 ... +1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.stereoPan) + " / " + std::to_string(c.monoPan));
    auto graph = offlineGraph(48000, 2);
    auto mixer = graph->mainMixerNode();
    auto stereo = std::make_shared<PlayerNode>();
    auto mono = std::make_shared<PlayerNode>();
    graph->attach(stereo);
    graph->attach(mono);
    graph->setInputPan(stereo, c.stereoPan);  // before the connection: taken when it is made
    ASSERT_TRUE(graph->connect(stereo, mixer, AudioFormat::standard(48000, 2)));
    ASSERT_TRUE(graph->connect(mono, mixer, AudioFormat::standard(48000, 1)));
    graph->setInputPan(mono, c.monoPan);  // after it: the live input takes it
    auto buffer = constant(48000, 2, 2048, 0.4f);
    std::fill_n(buffer->floatChannelData()[1], 2048, 0.2f);
    stereo->scheduleBuffer(buffer);
    mono->scheduleBuffer(constant(48000, 1, 2048, 0.1f));
    stereo->play();
    mono->play();
    graph->start();
    Channels out = render(*graph, 1024);
    EXPECT_NEAR(out[0][0], c.left, 1e-6);
    EXPECT_NEAR(out[1][0], c.right, 1e-6);
    EXPECT_NEAR(out[0][1023], c.left, 1e-6);
    EXPECT_NEAR(out[1][1023], c.right, 1e-6);
  }
}

// A pan change while playing ramps across the next block; a bus that changes hands takes the
// new source's pan, and a detached node's pan is forgotten.
TEST(AudioGraphOffline, MixerInputPanChangesRampAndFollowTheSource) {
  auto graph = offlineGraph(48000, 2, 512);
  auto mixer = graph->mainMixerNode();
  AudioFormat format = AudioFormat::standard(48000, 2);
  auto player = std::make_shared<PlayerNode>();
  graph->attach(player);
  ASSERT_TRUE(graph->connect(player, mixer, format));
  player->scheduleBuffer(constant(48000, 2, 8192, 1.0f));
  player->play();
  graph->start();
  Channels before = render(*graph, 512);
  EXPECT_FLOAT_EQ(before[0][511], 1.0f);
  graph->setInputPan(player, 1.0f);
  Channels out = render(*graph, 1024);
  for (size_t i = 1; i < 512; ++i) ASSERT_LE(std::fabs(out[0][i] - out[0][i - 1]), 1.01f / 512) << i;
  EXPECT_FLOAT_EQ(out[0][511], 0.0f);
  EXPECT_FLOAT_EQ(out[1][511], 1.0f);
  EXPECT_FLOAT_EQ(out[0][1000], 0.0f);

  // The same bus, now fed by a node without a pan, is centred.
  player->stop();
  graph->detach(player);
  auto other = std::make_shared<PlayerNode>();
  graph->attach(other);
  ASSERT_TRUE(graph->connect(other, mixer, format));
  other->scheduleBuffer(constant(48000, 2, 8192, 0.5f));
  other->play();
  Channels centred = render(*graph, 1024);
  EXPECT_FLOAT_EQ(centred[0][1000], 0.5f);
  EXPECT_FLOAT_EQ(centred[1][1000], 0.5f);
  graph->attach(player);
  ASSERT_TRUE(graph->connect(player, mixer, format));
  player->scheduleBuffer(constant(48000, 2, 8192, 0.25f));
  player->play();
  Channels again = render(*graph, 1024);
  EXPECT_FLOAT_EQ(again[0][1000], 0.75f);  // no pan left over from before the detach
}

TEST(AudioGraphOffline, FanOutFeedsBothDestinationsFromOneRender) {
  auto graph = offlineGraph(48000, 2);
  AudioFormat format = AudioFormat::standard(48000, 2);
  auto player = std::make_shared<PlayerNode>();
  auto dry = std::make_shared<MixerNode>();
  auto wet = std::make_shared<MixerNode>();
  for (auto node : std::vector<std::shared_ptr<AudioNode>>{player, dry, wet}) graph->attach(node);
  ASSERT_TRUE(graph->connect(player, {{dry, std::nullopt}, {wet, std::nullopt}}, 0, format));
  ASSERT_TRUE(graph->connect(dry, graph->mainMixerNode(), format));
  ASSERT_TRUE(graph->connect(wet, graph->mainMixerNode(), format));
  player->scheduleBuffer(constant(48000, 2, 2048, 0.25f));
  player->play();
  graph->start();
  Channels out = render(*graph, 4096);
  // Both paths carry the same audio, and the buffer lasts its own length, not half of it.
  EXPECT_FLOAT_EQ(out[0][0], 0.5f);
  EXPECT_FLOAT_EQ(out[0][2047], 0.5f);
  EXPECT_FLOAT_EQ(out[0][2048], 0.0f);
}

TEST(AudioGraphOffline, MixerDownMixesNamedLayoutsToStereo) {
  auto graph = offlineGraph(48000, 2);
  AudioFormat six = AudioFormat::standard(48000, 6);
  six.channelLayout = ChannelLayout{ChannelLayoutTag::mpeg5_1A, 0, {}};
  auto player = std::make_shared<PlayerNode>();
  graph->attach(player);
  ASSERT_TRUE(graph->connect(player, graph->mainMixerNode(), six));
  auto buffer = std::make_shared<PcmBuffer>(six, 16);
  buffer->clear();
  // L R C LFE Ls Rs
  const float values[6] = {0.1f, 0.2f, 0.3f, 0.9f, 0.4f, 0.5f};
  for (uint32_t c = 0; c < 6; ++c)
    for (uint32_t i = 0; i < 16; ++i) buffer->channel(c)[i] = values[c];
  buffer->setFrameLength(16);
  player->scheduleBuffer(buffer);
  player->play();
  graph->start();
  Channels out = render(*graph, 16);
  const float g = 0.70710678f;
  EXPECT_NEAR(out[0][5], 0.1f + g * 0.3f + g * 0.4f, 1e-6);
  EXPECT_NEAR(out[1][5], 0.2f + g * 0.3f + g * 0.5f, 1e-6);
}

TEST(AudioGraph, ConnectionsToAMixerTakeTheNextFreeBus) {
  AudioGraph::Options options;
  options.useDevices = false;
  AudioGraph graph(options);
  auto mixer = std::make_shared<MixerNode>();
  graph.attach(mixer);
  AudioFormat format = AudioFormat::standard(48000, 2);
  std::vector<std::shared_ptr<PlayerNode>> players(3);
  for (auto& p : players) {
    p = std::make_shared<PlayerNode>();
    graph.attach(p);
  }
  EXPECT_EQ(graph.nextAvailableInputBus(mixer), 0u);
  for (auto& p : players) graph.connect(p, mixer, format);
  EXPECT_EQ(graph.nextAvailableInputBus(mixer), 3u);
  graph.disconnectNodeOutput(players[1]);
  EXPECT_EQ(graph.nextAvailableInputBus(mixer), 1u);
  graph.detach(players[0]);
  EXPECT_EQ(graph.nextAvailableInputBus(mixer), 0u);
  EXPECT_TRUE(graph.inputFormat(mixer, 2).has_value());
  EXPECT_FALSE(graph.inputFormat(mixer, 0).has_value());
}

TEST(AudioGraph, RefusesConnectionsThatCannotWork) {
  AudioGraph::Options options;
  options.useDevices = false;
  AudioGraph graph(options);
  auto a = std::make_shared<MixerNode>();
  auto b = std::make_shared<MixerNode>();
  auto stray = std::make_shared<MixerNode>();
  graph.attach(a);
  graph.attach(b);
  AudioFormat format = AudioFormat::standard(48000, 2);
  ASSERT_TRUE(graph.connect(a, b, format));
  std::string error;
  EXPECT_FALSE(graph.connect(b, a, format, &error)) << "a loop";
  EXPECT_FALSE(graph.connect(a, a, format)) << "to itself";
  EXPECT_FALSE(graph.connect(stray, b, format)) << "not attached";
  EXPECT_FALSE(graph.connect(a, b, AudioFormat::standard(0, 2))) << "no rate";
  EXPECT_FALSE(graph.connect(graph.outputNode(), b, format)) << "from the output";
}

TEST(AudioGraphOffline, CompletionsArriveInOrderOncePlayedBack) {
  for (bool pitchActive : {false, true}) {
    SCOPED_TRACE(pitchActive ? "behind an active time-pitch" : "direct");
    auto graph = offlineGraph(48000, 2, 256);
    AudioFormat format = AudioFormat::standard(48000, 2);
    Chain chain = connectChain(*graph, format);
    chain.timePitch->setBypass(!pitchActive);
    graph->start();
    std::mutex mutex;
    std::vector<int> order;
    std::vector<size_t> renderedAt;
    size_t rendered = 0;
    for (int k = 0; k < 3; ++k)
      chain.player->scheduleBuffer(constant(48000, 2, 1000, 0.1f), [&, k] {
        std::lock_guard lock(mutex);
        order.push_back(k);
        renderedAt.push_back(rendered);
      });
    chain.player->play();
    PcmBuffer buffer(graph->manualRenderingFormat(), 256);
    for (int b = 0; b < 60; ++b) {
      rendered += 256;  // completions run inside the call that renders their last block
      ASSERT_EQ(graph->renderOffline(256, buffer), RenderStatus::success);
    }
    ASSERT_EQ(order, (std::vector<int>{0, 1, 2}));
    double latency = std::llround(chain.timePitch->latencySeconds() * 48000);
    if (pitchActive) {
      EXPECT_GT(latency, 0);
    }
    for (size_t k = 0; k < 3; ++k) {
      double due = double(k + 1) * 1000 + latency;
      EXPECT_EQ(double(renderedAt[k]), std::ceil(due / 256) * 256) << "completion " << k;
    }
  }
}

TEST(AudioGraphOffline, PlayerTimeCountsWhilePlayingAndStopResetsIt) {
  auto graph = offlineGraph(48000, 2, 512);
  auto player = std::make_shared<PlayerNode>();
  graph->attach(player);
  graph->connect(player, graph->mainMixerNode(), AudioFormat::standard(48000, 2));
  graph->start();
  EXPECT_FALSE(player->lastRenderTime().has_value());
  int completions = 0;
  player->scheduleBuffer(constant(48000, 2, 48000, 0.2f), [&] { ++completions; });
  player->scheduleBuffer(constant(48000, 2, 48000, 0.2f), [&] { ++completions; });
  player->play();
  render(*graph, 1536);
  auto node = player->lastRenderTime();
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(node->sampleTime, 1024);
  auto time = player->playerTime(*node);
  ASSERT_TRUE(time.has_value());
  EXPECT_EQ(time->sampleTime, 1024);
  EXPECT_EQ(time->sampleRate, 48000);

  player->pause();
  EXPECT_FALSE(player->playerTime(*node).has_value());
  render(*graph, 512);
  player->play();
  render(*graph, 512);
  EXPECT_EQ(player->playerTime(*player->lastRenderTime())->sampleTime, 1536) << "paused time does not count";

  player->stop();
  EXPECT_EQ(completions, 0);
  render(*graph, 512);
  EXPECT_EQ(completions, 2) << "discarded buffers still complete";
  player->scheduleBuffer(constant(48000, 2, 512, 0.2f));
  player->play();
  Channels out = render(*graph, 1024);
  EXPECT_EQ(player->playerTime(*player->lastRenderTime())->sampleTime, 512);
  EXPECT_FLOAT_EQ(out[0][0], 0.2f) << "the new buffer plays, not the discarded ones";
  EXPECT_FLOAT_EQ(out[0][512], 0.0f);
}

TEST(AudioGraphOffline, TapsDeliverWholeBuffersInOrder) {
  auto graph = offlineGraph(48000, 2, 512);
  auto player = std::make_shared<PlayerNode>();
  graph->attach(player);
  auto mixer = graph->mainMixerNode();
  graph->connect(player, mixer, AudioFormat::standard(48000, 2));
  auto ramp = std::make_shared<PcmBuffer>(AudioFormat::standard(48000, 2), 3500);
  for (uint32_t c = 0; c < 2; ++c)
    for (uint32_t i = 0; i < 3500; ++i) ramp->channel(c)[i] = float(i) / 4096.0f;
  ramp->setFrameLength(3500);
  player->scheduleBuffer(ramp);
  player->play();
  std::vector<AudioTime> times;
  std::vector<float> firstSamples;
  ASSERT_TRUE(graph->installTap(mixer, 0, 1000, [&](const PcmBuffer& b, const AudioTime& when) {
    EXPECT_EQ(b.frameLength(), 1000u);
    times.push_back(when);
    firstSamples.push_back(b.channel(1)[0]);
  }));
  graph->start();
  render(*graph, 3500);
  ASSERT_EQ(times.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(times[k].sampleTime, int64_t(k) * 1000);
    EXPECT_EQ(times[k].sampleRate, 48000);
    EXPECT_FLOAT_EQ(firstSamples[k], float(k * 1000) / 4096.0f);
  }
}

TEST(AudioGraphOffline, RenderStatuses) {
  AudioGraph::Options options;
  options.useDevices = false;
  AudioGraph graph(options);
  PcmBuffer stereo(AudioFormat::standard(48000, 2), 4096);
  PcmBuffer mono(AudioFormat::standard(48000, 1), 4096);
  EXPECT_EQ(graph.renderOffline(512, stereo), RenderStatus::error) << "not in manual mode";
  ASSERT_TRUE(graph.enableManualRenderingMode(AudioFormat::standard(48000, 2), 1024));
  EXPECT_EQ(graph.renderOffline(512, stereo), RenderStatus::error) << "not started";
  graph.start();
  EXPECT_EQ(graph.renderOffline(2048, stereo), RenderStatus::error) << "above the maximum";
  EXPECT_EQ(graph.renderOffline(512, mono), RenderStatus::error) << "wrong channel count";
  EXPECT_EQ(graph.renderOffline(0, stereo), RenderStatus::success);
  EXPECT_EQ(graph.renderOffline(1024, stereo), RenderStatus::success);
  EXPECT_EQ(stereo.frameLength(), 1024u);

  // A render call made while one is in progress cannot be served.
  RenderStatus nested = RenderStatus::success;
  graph.installTap(graph.mainMixerNode(), 0, 16, [&](const PcmBuffer&, const AudioTime&) {
    PcmBuffer inner(AudioFormat::standard(48000, 2), 16);
    nested = graph.renderOffline(16, inner);
  });
  graph.renderOffline(16, stereo);
  EXPECT_EQ(nested, RenderStatus::cannotDoInCurrentContext);
}

TEST(AudioGraphOffline, FileSegmentsPlayExactlyTheirFrames) {
  TempFolder folder;
  std::string path = folder.path() + "/tone.wav";
  auto data = AudioFixtures::testSignal(2, 120000);
  AudioFixtures::write(path, data, 44100);
  auto reader = AudioFileReader::open(path);
  struct Case {
    const char* name;
    int64_t start;
    uint32_t frames;
    uint32_t expected;
  };
  const Case cases[] = {
      {"short segment", 1000, 5000, 5000},
      {"longer than the read-ahead ring", 0, 100000, 100000},
      {"past the end of the file", 119900, 1000, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto graph = offlineGraph(44100, 2, 4096);
    auto player = std::make_shared<PlayerNode>();
    graph->attach(player);
    graph->connect(player, graph->mainMixerNode(), AudioFormat::standard(44100, 2));
    graph->start();
    bool completed = false;
    ASSERT_TRUE(player->scheduleSegment(*reader, c.start, c.frames, [&] { completed = true; }));
    player->play();
    Channels out = render(*graph, c.frames + 4096, 4096);
    EXPECT_TRUE(completed);
    for (uint32_t ch = 0; ch < 2; ++ch) {
      std::vector<float> expected(data[ch].begin() + c.start, data[ch].begin() + c.start + c.expected);
      std::vector<float> played(out[ch].begin(), out[ch].begin() + c.expected);
      EXPECT_TRUE(played == expected) << "channel " << ch;
      EXPECT_EQ(audibleRange(out[ch], 0).second, size_t(c.expected));
    }
  }
}

// NaN would spin the rate converter for ever; infinity has no shift to stand for.
TEST(TimePitchNode, CentsThatAreNotANumberAreIgnored) {
  TimePitchNode node;
  node.setPitch(300);
  for (float cents : {NAN, INFINITY, -INFINITY}) {
    node.setPitch(cents);
    EXPECT_EQ(node.pitch(), 300.0f) << cents;
  }
}

// A preview asks the engine for its device's format on the main thread. The main thread never
// opens a device (a stopped PulseAudio would hold it): it plays on the null device at once, and
// the default device, opened in the background, takes over when there is one.
TEST(AudioGraphDevices, TheMainThreadNeverOpensADevice) {
  MainThreadGuard::reset();
  MainThreadGuard::enable(true);
  std::vector<MainThreadGuard::Violation> seen;
  {
    AudioGraph graph;
    auto format = graph.outputFormat(graph.outputNode());
    ASSERT_TRUE(format);
    EXPECT_GT(format->sampleRate, 0);
    std::string error;
    EXPECT_TRUE(graph.start(&error)) << error;
    MainQueue::runUntil([&] { return !graph.usingNullDevice(); }, 30);
    seen = MainThreadGuard::violations();
    // Closing the device at the end is not what this test is about.
    MainThreadGuard::enable(false);
  }
  MainThreadGuard::reset();
  for (const auto& violation : seen)
    ADD_FAILURE() << violation.place << " on the main thread " << violation.count << " times";
}
