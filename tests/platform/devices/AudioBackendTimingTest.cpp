// Plays through RtAudio against a running JACK server at real-time pace. CI starts a JACK
// dummy server first; elsewhere the test skips when no server answers.
#include "platform/devices/AudioDevices.h"
#include "platform/devices/SoundGate.h"
#include "platform/graph/AudioGraph.h"
#include "platform/graph/PlayerNode.h"
#include "platform/queues/MainThreadGuard.h"
#include "support/EngineFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <thread>

using namespace EngineFixtures;

namespace {

std::optional<AudioDeviceInfo> jackOutput() {
  for (const auto& d : AudioDevices::list())
    if (d.uid.rfind("jack:", 0) == 0 && d.outputChannels > 0) return d;
  return std::nullopt;
}

}  // namespace

TEST(AudioBackendTiming, PlaysThroughJackAtRealTimePace) {
  if (!std::getenv("TAMBRELIX_TIMING_TESTS")) GTEST_SKIP() << "runs as the timing entry";
  auto jack = jackOutput();
  if (!jack) {
    if (std::getenv("TAMBRELIX_EXPECT_JACK")) FAIL() << "no JACK server reachable";
    GTEST_SKIP() << "no JACK server reachable (start one with: jackd --no-realtime -d dummy)";
  }
  AudioGraph graph;
  std::string error;
  ASSERT_TRUE(graph.setOutputDevice(jack->id, &error)) << error;
  EXPECT_EQ(graph.currentOutputDevice(), jack->id);
  EXPECT_FALSE(graph.usingNullDevice());
  EXPECT_GT(graph.deviceBufferFrames(), 0u);
  AudioFormat device = *graph.outputFormat(graph.outputNode());
  ASSERT_GT(device.sampleRate, 0);

  auto player = std::make_shared<PlayerNode>();
  graph.attach(player);
  // A file-rate source on a device-rate output: the mixer converts.
  ASSERT_TRUE(graph.connect(player, graph.mainMixerNode(), AudioFormat::standard(44100, 2)));
  std::atomic<bool> done{false};
  player->scheduleBuffer(sine(44100, 2, 22050, 440, 0.3f), [&] { done = true; });
  ASSERT_TRUE(graph.start(&error)) << error;
  auto started = std::chrono::steady_clock::now();
  player->play();
  while (!done && std::chrono::steady_clock::now() - started < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_TRUE(done.load());
  // Half a second of audio takes about half a second to play, never much less.
  EXPECT_GE(elapsed, 0.45);
  EXPECT_LE(elapsed, 1.5);
  AudioTime rendered = graph.lastOutputRenderTime();
  EXPECT_NEAR(double(rendered.sampleTime) / device.sampleRate, elapsed, 0.25);
  graph.pause();
  EXPECT_FALSE(graph.isRunning());
}

// A device's start, stop and close asked for on the main thread run on the graph's own queue:
// the main thread never reaches a sound system's gate, and the device still plays.
TEST(AudioBackendTiming, DeviceStepsAskedOnTheMainThreadRunOffIt) {
  if (!std::getenv("TAMBRELIX_TIMING_TESTS")) GTEST_SKIP() << "runs as the timing entry";
  auto jack = jackOutput();
  if (!jack) {
    if (std::getenv("TAMBRELIX_EXPECT_JACK")) FAIL() << "no JACK server reachable";
    GTEST_SKIP() << "no JACK server reachable (start one with: jackd --no-realtime -d dummy)";
  }
  auto graph = std::make_unique<AudioGraph>();
  // The open is the background's part, as at launch.
  std::thread([&] { ASSERT_TRUE(graph->setOutputDevice(jack->id)); }).join();
  graph->mainMixerNode();
  MainThreadGuard::reset();
  MainThreadGuard::enable(true);
  std::string error;
  EXPECT_TRUE(graph->start(&error)) << error;
  EXPECT_TRUE(graph->isRunning());
  const auto started = std::chrono::steady_clock::now();
  while (graph->lastOutputRenderTime().sampleTime <= 0 &&
         std::chrono::steady_clock::now() - started < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GT(graph->lastOutputRenderTime().sampleTime, 0) << "the device never played";
  EXPECT_FALSE(graph->usingNullDevice());
  graph->pause();
  EXPECT_FALSE(graph->isRunning());
  graph.reset();
  MainThreadGuard::enable(false);
  EXPECT_EQ(MainThreadGuard::violationCount(), 0);
  for (const auto& v : MainThreadGuard::violations()) ADD_FAILURE() << v.place << " on the main thread";
  MainThreadGuard::reset();
}

TEST(AudioBackendTiming, NullDeviceKeepsTheClockRate) {
  if (!std::getenv("TAMBRELIX_TIMING_TESTS")) GTEST_SKIP() << "runs as the timing entry";
  AudioGraph::Options options;
  options.useDevices = false;
  options.nullSampleRate = 44100;
  options.bufferFrames = 256;
  AudioGraph graph(options);
  graph.mainMixerNode();
  ASSERT_TRUE(graph.start());
  EXPECT_TRUE(graph.usingNullDevice());
  auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  double seconds = double(graph.lastOutputRenderTime().sampleTime) / 44100;
  graph.pause();
  EXPECT_NEAR(seconds, elapsed, 0.05);
}

// A stream its system would not let us stop or close (a step of JACK out past its limit) keeps
// playing on the device: once the stream is gone it plays silence and never calls its owner, which
// may be gone too, again.
TEST(AudioBackendTiming, AStreamItsSystemKeepsNeverCallsItsOwnerOnceGone) {
  if (!std::getenv("TAMBRELIX_TIMING_TESTS")) GTEST_SKIP() << "runs as the timing entry";
  auto jack = jackOutput();
  if (!jack) {
    if (std::getenv("TAMBRELIX_EXPECT_JACK")) FAIL() << "no JACK server reachable";
    GTEST_SKIP() << "no JACK server reachable (start one with: jackd --no-realtime -d dummy)";
  }
  // Shared with the callbacks: a stream kept for the run may outlive the test.
  struct Calls {
    std::atomic<int> owner{0};
    std::atomic<int> afterGone{0};
    std::atomic<bool> gone{false};
    std::atomic<int> witness{0};
  };
  auto calls = std::make_shared<Calls>();
  const auto waitFor = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
  };
  std::string error;
  auto stream = AudioDevices::openOutput(
      jack->id, {},
      [calls](float* const*, uint32_t, uint32_t) {
        ++calls->owner;
        if (calls->gone) ++calls->afterGone;
      },
      &error);
  ASSERT_TRUE(stream) << error;
  ASSERT_TRUE(stream->start(&error)) << error;
  ASSERT_TRUE(waitFor([&] { return calls->owner > 0; })) << "the device never played";

  const double limit = SoundGate::limitSeconds();
  SoundGate::setLimitSeconds(0.05);
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  EXPECT_FALSE(SoundGate::runStep(SoundGate::System::jack, [answered] { answered.wait(); }));
  ASSERT_TRUE(SoundGate::isStuck(SoundGate::System::jack));
  stream->stop();
  stream.reset();
  calls->gone = true;
  answer.set_value();
  EXPECT_TRUE(waitFor([] { return !SoundGate::isStuck(SoundGate::System::jack); }));
  SoundGate::setLimitSeconds(limit);

  // Another stream of the same server counts its cycles.
  auto witness = AudioDevices::openOutput(
      jack->id, {}, [calls](float* const*, uint32_t, uint32_t) { ++calls->witness; }, &error);
  ASSERT_TRUE(witness) << error;
  ASSERT_TRUE(witness->start(&error)) << error;
  EXPECT_TRUE(waitFor([&] { return calls->witness >= 20; }));
  witness->stop();
  EXPECT_EQ(calls->afterGone, 0) << "the gone stream's owner was called " << calls->afterGone << " times";
}
