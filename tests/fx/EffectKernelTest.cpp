// Effect units as the graph renders them: kernels per format, the LV2 worker's thread, and
// state read from the control side while a unit renders.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/graph/AudioGraph.h"
#include "platform/graph/EffectUnitNode.h"
#include "platform/graph/PlayerNode.h"
#include "platform/plugins/BuiltinEffect.h"
#include "platform/plugins/PluginEffectUnit.h"
#include "platform/plugins/PluginHost.h"
#include "support/EngineFixtures.h"

namespace {

std::shared_ptr<PluginInstance> lv2Named(const std::string& name) {
  for (const auto& c : PluginHost::components())
    if (c.name == name) {
      std::string error;
      return PluginHost::create(c.code, &error);
    }
  return nullptr;
}

// player -> effect -> main mixer on the null device, playing a constant; the last output sample
// of channel 0 is kept.
struct LiveChain {
  explicit LiveChain(std::shared_ptr<PluginInstance> unit) {
    AudioGraph::Options options;
    options.useDevices = false;
    options.bufferFrames = 256;
    graph = std::make_unique<AudioGraph>(options);
    node = std::make_shared<EffectUnitNode>(std::make_shared<PluginEffectUnit>(std::move(unit)));
    graph->attach(player);
    graph->attach(node);
    const AudioFormat format = AudioFormat::standard(48000, 2);
    graph->connect(player, node, format);
    graph->connect(node, graph->mainMixerNode(), format);
    graph->installTap(graph->mainMixerNode(), 0, 256,
                      [this](const PcmBuffer& b, const AudioTime&) { last.store(b.channel(0)[b.frameLength() - 1]); });
    player->scheduleBuffer(EngineFixtures::constant(48000, 2, 48000 * 4, 0.5f));
    player->play();
  }
  ~LiveChain() { graph->stop(); }
  std::unique_ptr<AudioGraph> graph;
  std::shared_ptr<PlayerNode> player = std::make_shared<PlayerNode>();
  std::shared_ptr<EffectUnitNode> node;
  std::atomic<float> last{0};
};

}  // namespace

// The test plug-in answers +1 when its work ran on another thread than its run, -1 when inline.
TEST(Lv2Worker, LiveWorkRunsOnTheWorkerThreadAndOfflineWorkInline) {
  {
    auto unit = lv2Named("Test Worker");
    ASSERT_TRUE(unit);
    LiveChain live(unit);
    ASSERT_TRUE(live.graph->start());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FLOAT_EQ(live.last.load(), 0.5f);
  }
  auto unit = lv2Named("Test Worker");
  ASSERT_TRUE(unit);
  auto graph = EngineFixtures::offlineGraph(48000, 2, 512);
  auto player = std::make_shared<PlayerNode>();
  auto node = std::make_shared<EffectUnitNode>(std::make_shared<PluginEffectUnit>(unit));
  graph->attach(player);
  graph->attach(node);
  graph->connect(player, node, AudioFormat::standard(48000, 2));
  graph->connect(node, graph->mainMixerNode(), AudioFormat::standard(48000, 2));
  player->scheduleBuffer(EngineFixtures::constant(48000, 2, 4096, 0.5f));
  player->play();
  ASSERT_TRUE(graph->start());
  auto out = EngineFixtures::render(*graph, 2048);
  ASSERT_FALSE(out.empty());
  EXPECT_FLOAT_EQ(out[0][1024], -0.5f);
}

// A new format makes a fresh kernel; the one a plan may still render keeps its own state.
TEST(EffectKernels, AFormatChangeLeavesTheRenderingKernelAlone) {
  auto delay = BuiltinEffects::make({fourCharCode("aufx"), fourCharCode("dely"), fourCharCode("appl")});
  ASSERT_TRUE(delay);
  delay->setParameterValue(0, 100);    // fully wet
  delay->setParameterValue(1, 0.01f);  // 10 ms
  delay->setParameterValue(2, 0);
  std::shared_ptr<PluginInstance> instance = std::move(delay);
  EffectUnitNode node(std::make_shared<PluginEffectUnit>(instance));
  const AudioFormat at48 = AudioFormat::standard(48000, 1), at44 = AudioFormat::standard(44100, 1);
  auto first = node.makeKernel(at48, at48, 1024);
  ASSERT_TRUE(first);
  auto second = node.makeKernel(at44, at44, 1024);
  ASSERT_TRUE(second);
  EXPECT_EQ(instance->sampleRate(), 44100) << "the instance follows the latest format";

  // An impulse through the first kernel comes back one sample after 10 ms at 48 kHz.
  struct Source : InputPuller {
    std::vector<float> impulse = std::vector<float>(1024, 0.0f);
    const float* pointers[1] = {impulse.data()};
    const float* const* pull(uint32_t, uint32_t) override { return pointers; }
  } source;
  source.impulse[0] = 1;
  std::vector<float> out(1024);
  float* outputs[1] = {out.data()};
  RenderContext context;
  NodeInputInfo info;
  info.format = at48;
  ProcessArgs args;
  args.context = &context;
  args.puller = &source;
  args.inputs = &info;
  args.inputCount = 1;
  args.kernel = first.get();
  args.output = outputs;
  args.outputChannels = 1;
  args.frames = 1024;
  args.sampleRate = 48000;
  node.process(args);
  EXPECT_EQ(out[442], 0.0f);
  EXPECT_EQ(out[480], 0.0f);
  EXPECT_GT(out[481], 0.5f);
}

// Latency is read on control threads while the render thread updates it.
TEST(Lv2Hosting, LatencyReadsWhileTheUnitRenders) {
  auto unit = lv2Named("Test Latency");
  ASSERT_TRUE(unit);
  LiveChain live(unit);
  ASSERT_TRUE(live.graph->start());
  double seen = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (std::chrono::steady_clock::now() < until) {
    seen = std::max({seen, unit->latencySeconds(), live.node->latencySeconds()});
    std::this_thread::yield();
  }
  EXPECT_DOUBLE_EQ(seen, 64.0 / 48000);
}
