// The time-pitch node switched on and off while a steady tone plays on the null device: the
// output never falls silent for even a millisecond and never jumps further than the tone
// itself steps. Real time, so
// it runs only as the "timing" entry.
#include "platform/graph/AudioGraph.h"
#include "platform/graph/PlayerNode.h"
#include "platform/graph/TimePitchNode.h"
#include "support/EngineFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

TEST(TimePitchTiming, PitchChangesWhilePlayingStayContinuous) {
  if (!std::getenv("TAMBRELIX_TIMING_TESTS")) GTEST_SKIP() << "real-time test: the timing entry runs it";
  struct Step {
    int afterMs;
    float cents;  // 0 bypasses the node
    bool play;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"0 -> +300 -> 0 while playing", {{0, 0, true}, {400, 300, false}, {800, 0, false}, {500, 0, false}}},
      {"+300 before the sound starts", {{0, 300, false}, {100, 300, true}, {1400, 300, false}}},
  };
  constexpr double rate = 48000, hz = 440;
  constexpr float level = 0.3f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AudioGraph::Options options;
    options.useDevices = false;
    options.bufferFrames = 256;
    AudioGraph graph(options);
    auto player = std::make_shared<PlayerNode>();
    auto pitch = std::make_shared<TimePitchNode>();
    graph.attach(player);
    graph.attach(pitch);
    const AudioFormat format = AudioFormat::standard(rate, 2);
    graph.connect(player, pitch, format);
    graph.connect(pitch, graph.mainMixerNode(), format);
    pitch->setBypass(true);
    std::mutex lock;
    std::vector<float> out;
    graph.installTap(graph.mainMixerNode(), 0, 256, [&](const PcmBuffer& b, const AudioTime&) {
      std::lock_guard guard(lock);
      out.insert(out.end(), b.channel(0), b.channel(0) + b.frameLength());
    });
    player->scheduleBuffer(EngineFixtures::sine(rate, 2, uint32_t(rate * 4), hz, level));
    ASSERT_TRUE(graph.start());
    for (const auto& step : c.steps) {
      std::this_thread::sleep_for(std::chrono::milliseconds(step.afterMs));
      pitch->setPitch(step.cents);
      pitch->setBypass(step.cents == 0);
      if (step.play) player->play();
    }
    graph.stop();
    std::lock_guard guard(lock);
    size_t onset = 0;
    while (onset < out.size() && std::fabs(out[onset]) < 1e-4f) ++onset;
    ASSERT_LT(onset + size_t(rate), out.size());
    // The tone shifted up 300 cents steps at most this far between samples; the crossfade adds
    // a little.
    const double highest = hz * std::pow(2.0, 300.0 / 1200.0);
    const float limit = float(1.5 * 2 * M_PI * highest / rate * level);
    size_t quiet = 0, longestQuiet = 0;
    float largest = 0;
    size_t at = 0;
    // From 10 ms in: the shifted sound's own attack is not a gap.
    for (size_t i = onset + size_t(rate / 100); i + 256 < out.size(); ++i) {
      const float step = std::fabs(out[i] - out[i - 1]);
      if (step > largest) {
        largest = step;
        at = i;
      }
      quiet = std::fabs(out[i]) < 1e-4f ? quiet + 1 : 0;
      longestQuiet = std::max(longestQuiet, quiet);
    }
    EXPECT_LE(largest, limit) << "at " << double(at - onset) / rate * 1000 << " ms after the onset";
    EXPECT_LE(longestQuiet, size_t(rate / 1000)) << "a dropout";
  }
}
