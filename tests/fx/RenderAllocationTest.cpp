// Every kind of node rendered at once, live and offline. In debug and sanitized builds any
// allocation on the render thread aborts the test (support/AllocationTrap.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "audio/EQNode.h"
#include "audio/EQSettings.h"
#include "platform/graph/AudioGraph.h"
#include "platform/graph/EffectUnitNode.h"
#include "platform/graph/PlayerNode.h"
#include "platform/graph/RenderThread.h"
#include "platform/graph/TimePitchNode.h"
#include "platform/media/AudioFileReader.h"
#include "platform/plugins/BuiltinEffect.h"
#include "platform/plugins/PluginEffectUnit.h"
#include "platform/plugins/PluginHost.h"
#include "support/AllocationTrap.h"
#include "support/AudioFixtures.h"
#include "support/EngineFixtures.h"
#include "support/TempFolder.h"

namespace {

// player (44.1 kHz) -> time-pitch -> EQ -> mixer converting to 48 kHz -> the built-in effects ->
// an LV2 effect with a worker -> main mixer.
struct EveryNode {
  // Builds the chain, wires it and starts the player, but leaves starting the graph to the caller.
  // The member initialisers have run by now, so the nodes declared below already exist.
  EveryNode(AudioGraph& graph, const std::string& file) {
    const AudioFormat source = AudioFormat::standard(44100, 2), output = AudioFormat::standard(48000, 2);
    std::vector<std::shared_ptr<AudioNode>> chain = {player, timePitch, eq, converter};
    for (const auto& builtin : BuiltinEffects::all()) {
      std::shared_ptr<PluginInstance> unit = BuiltinEffects::make(builtin.code);
      chain.push_back(std::make_shared<EffectUnitNode>(std::make_shared<PluginEffectUnit>(unit)));
    }
    for (const auto& c : PluginHost::components())
      if (c.name == "Test Worker") {
        std::string error;
        chain.push_back(std::make_shared<EffectUnitNode>(
            std::make_shared<PluginEffectUnit>(std::shared_ptr<PluginInstance>(PluginHost::create(c.code, &error)))));
      }
    for (const auto& node : chain) graph.attach(node);
    // The first three links carry 44.1 kHz: player to time-pitch, time-pitch to EQ, EQ to
    // converter. From i = 3, the converter's output, everything runs at 48 kHz. A node added
    // before the converter means raising the 3.
    for (size_t i = 0; i + 1 < chain.size(); ++i) graph.connect(chain[i], chain[i + 1], i < 3 ? source : output);
    graph.connect(chain.back(), graph.mainMixerNode(), output);
    timePitch->setPitch(300);
    eq->apply(EQSettings::fromLegacy(3, -2, 4));
    // Held as a member, not a local, so that the file stays open while the scheduled segment is
    // waiting or playing.
    reader = AudioFileReader::open(file);
    // The buffer is one second long, 44100 frames at 44100 Hz, and the file segment queues behind
    // it, so both kinds of source are scheduled.
    player->scheduleBuffer(EngineFixtures::sine(44100, 2, 44100, 440, 0.3f));
    player->scheduleSegment(*reader, 0, uint32_t(reader->length()));
    player->play();
  }
  std::shared_ptr<PlayerNode> player = std::make_shared<PlayerNode>();
  std::shared_ptr<TimePitchNode> timePitch = std::make_shared<TimePitchNode>();
  std::shared_ptr<EQNode> eq = std::make_shared<EQNode>(6);
  std::shared_ptr<MixerNode> converter = std::make_shared<MixerNode>();
  std::unique_ptr<AudioFileReader> reader;
};

}  // namespace

TEST(RenderAllocation, TheTrapStopsAnAllocationInARenderCallback) {
  // Without the trap nothing would abort, and the death expectation would fail.
  if (!AllocationTrap::armed()) GTEST_SKIP() << "the trap is in debug and sanitized builds";
  // The scope marks the current thread as rendering. The abort happens in the death test's child
  // process, so the test run itself goes on.
  EXPECT_DEATH(
      {
        RenderThread::Scope scope;
        // Called directly: a new-expression paired with its delete may be elided.
        void* block = ::operator new(16);
        ::operator delete(block);
      },
      "allocation on the render thread");
}

TEST(RenderAllocation, EveryNodeRendersWithoutAllocating) {
  TempFolder folder;
  const std::string file = folder.path() + "/noise.wav";
  AudioFixtures::write(file, AudioFixtures::testSignal(2, 44100), 44100);
  {
    AudioGraph::Options options;
    // The live graph runs without audio hardware, so the test also works on machines that have
    // none.
    options.useDevices = false;
    options.bufferFrames = 256;
    AudioGraph graph(options);
    EveryNode nodes(graph, file);
    // Written in the tap and read by the test thread, hence atomic. A separate load and store are
    // enough because the tap is the only writer.
    std::atomic<float> loudest{0};
    graph.installTap(graph.mainMixerNode(), 0, 1024, [&loudest](const PcmBuffer& b, const AudioTime&) {
      for (uint32_t i = 0; i < b.frameLength(); ++i)
        loudest.store(std::max(loudest.load(), std::fabs(b.channel(0)[i])));
    });
    ASSERT_TRUE(graph.start());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Pitch and volume change while rendering is under way, so the handling of new settings is
    // covered by the trap as well as steady playing.
    nodes.timePitch->setPitch(-200);
    graph.mainMixerNode()->setOutputVolume(0.5f);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    graph.stop();
    // Proves that sound came through: a graph that rendered nothing would not allocate either.
    EXPECT_GT(loudest.load(), 0.01f);
  }
  auto graph = EngineFixtures::offlineGraph(48000, 2, 512);
  EveryNode nodes(*graph, file);
  ASSERT_TRUE(graph->start());
  // One second at 48 kHz, pulled in blocks of at most 512 frames.
  auto out = EngineFixtures::render(*graph, 48000);
  ASSERT_FALSE(out.empty());
  // Measures only the second half, frames 24000 to 48000, which leaves the chain's start-up and
  // latency out of the level.
  EXPECT_GT(EngineFixtures::rms(out[0], 24000, 48000), 0.001);
}
