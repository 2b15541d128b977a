// Graph edits while the null device renders in real time: a steady source must come through
// every block untouched while other nodes come and go.
#include "platform/graph/AudioGraph.h"
#include "platform/graph/PlayerNode.h"
#include "platform/graph/TimePitchNode.h"
#include "support/EngineFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

using namespace EngineFixtures;

TEST(AudioGraphLive, GraphEditsWhileRunningNeverDisturbTheSteadySource) {
  AudioGraph::Options options;
  options.useDevices = false;
  options.bufferFrames = 64;
  options.nullSampleRate = 48000;
  auto owner = std::make_unique<AudioGraph>(options);
  AudioGraph& graph = *owner;
  AudioFormat format = AudioFormat::standard(48000, 2);
  auto mixer = graph.mainMixerNode();
  auto steady = std::make_shared<PlayerNode>();
  graph.attach(steady);
  ASSERT_TRUE(graph.connect(steady, mixer, format));
  // Each finished second queues another, so the source lasts however slow the edits are;
  // eight seconds ahead ride out late completions on a loaded machine.
  auto second = constant(48000, 2, 48000, 0.25f);
  std::function<void()> refill = [&] { steady->scheduleBuffer(second, refill); };
  for (int i = 0; i < 8; ++i) steady->scheduleBuffer(second, refill);
  steady->play();

  std::atomic<int64_t> checked{0};
  std::atomic<int64_t> wrong{0};
  graph.installTap(mixer, 0, 256, [&](const PcmBuffer& b, const AudioTime&) {
    for (uint32_t c = 0; c < 2; ++c)
      for (uint32_t i = 0; i < b.frameLength(); ++i)
        if (b.channel(c)[i] != 0.25f) wrong.fetch_add(1);
    checked.fetch_add(b.frameLength());
  });
  ASSERT_TRUE(graph.start());

  // Silent nodes attached, wired, rewired and removed as fast as the control side can.
  for (int round = 0; round < 200; ++round) {
    auto player = std::make_shared<PlayerNode>();
    auto pitch = std::make_shared<TimePitchNode>();
    auto eq = std::make_shared<MixerNode>();
    auto sub = std::make_shared<MixerNode>();
    pitch->setBypass(round % 2 == 0);
    for (auto node : std::vector<std::shared_ptr<AudioNode>>{player, pitch, eq, sub}) graph.attach(node);
    graph.connect(player, pitch, AudioFormat::standard(round % 3 ? 44100 : 48000, 2));
    graph.connect(pitch, eq, AudioFormat::standard(round % 3 ? 44100 : 48000, 2));
    graph.connect(eq, {{sub, std::nullopt}, {mixer, std::nullopt}}, 0, format);
    graph.connect(sub, mixer, format);
    player->scheduleBuffer(constant(48000, 2, 128, 0.0f));
    player->play();
    graph.disconnectNodeOutput(sub);
    graph.detach(eq);
    graph.detach(pitch);
    graph.detach(player);
    graph.detach(sub);
  }
  // Let the device run on for a moment after the last edit, then stop it.
  int64_t target = checked.load() + 4800;
  while (checked.load() < target && graph.isRunning()) std::this_thread::yield();
  graph.pause();
  ASSERT_TRUE(steady->isPlaying());
  EXPECT_GT(checked.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  // Completions still due run as the engine goes; they need the locals above.
  owner.reset();
}
