// System audio through a real sound server: the test server CI starts (a PulseAudio with a null
// sink, named by TAMBRELIX_TEST_PULSE_SERVER). The user's own server is never used, so a test
// never plays aloud.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

#include "Synth.h"
#include "analysis/KeyListener.h"
#include "analysis/SystemAudioTap.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/media/AudioFileWriter.h"
#include "platform/processes/ChildProcess.h"
#include "platform/queues/MainQueue.h"

namespace {

// Points the sound library at one server while alive.
class ServerScope {
 public:
  explicit ServerScope(const std::string& server) {
    if (const char* old = std::getenv("PULSE_SERVER")) previous_ = old;
    setenv("PULSE_SERVER", server.c_str(), 1);
  }
  ~ServerScope() {
    if (previous_)
      setenv("PULSE_SERVER", previous_->c_str(), 1);
    else
      unsetenv("PULSE_SERVER");
  }

 private:
  std::optional<std::string> previous_;
};

std::optional<std::string> onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':'))
    if (!folder.empty() && ::access(Paths::join(folder, name).c_str(), X_OK) == 0) return Paths::join(folder, name);
  return std::nullopt;
}

// A minor (A3, C4, E4) for `seconds`, stereo 48 kHz float.
std::string writeChord(const std::string& folder, double seconds) {
  const double rate = 48000;
  const auto mono = Synth::chord(rate, {57, 60, 64}, seconds);
  std::string path = Paths::join(folder, "am-chord-" + std::to_string(::getpid()) + ".wav");
  auto writer = AudioFileWriter::create(path, {AudioFileType::wav, rate, 2, SampleEncoding::float32, std::nullopt});
  const float* channels[] = {mono.data(), mono.data()};
  writer->write(channels, uint32_t(mono.size()));
  writer->close();
  return path;
}

}  // namespace

// With no server to reach, the system audio tap cannot be made: that is the tap failing, not a
// system without one.
TEST(SystemAudioLive, NoServerIsATapThatFailed) {
  ServerScope scope("unix:/nonexistent/tambrelix-no-server");
  SystemAudioTap tap;
  EXPECT_EQ(tap.start(), std::optional<std::string>("tap-failed"));
  tap.stop();
}

// A chord played into the server comes out of the tap, and the listener following system audio
// names its key.
TEST(SystemAudioLive, ChordPlayedIntoTheServerIsTappedAndItsKeyFollowed) {
  const bool expected = std::getenv("TAMBRELIX_EXPECT_PULSE") != nullptr;
  const char* server = std::getenv("TAMBRELIX_TEST_PULSE_SERVER");
  if (!server || !*server) {
    if (expected) FAIL() << "TAMBRELIX_EXPECT_PULSE is set but TAMBRELIX_TEST_PULSE_SERVER is not";
    GTEST_SKIP() << "no test sound server (start a PulseAudio with a null sink as .ci/run does and set "
                    "TAMBRELIX_TEST_PULSE_SERVER to its address)";
  }
  ServerScope scope(server);
  auto player = onPath("paplay");
  if (!player) {
    if (expected) FAIL() << "paplay is not installed";
    GTEST_SKIP() << "paplay is not installed (pulseaudio-utils)";
  }

  std::mutex mutex;
  std::vector<float> heard;
  SystemAudioTap tap;
  tap.onBuffer = [&](std::vector<float> mono, double) {
    std::lock_guard lock(mutex);
    heard.insert(heard.end(), mono.begin(), mono.end());
  };
  if (auto status = tap.start()) {
    if (expected) FAIL() << "test sound server not reachable at " << server << ": " << *status;
    GTEST_SKIP() << "test sound server not reachable at " << server << ": " << *status;
  }

  auto folder = Folders::temporaryBase();
  ASSERT_TRUE(folder);
  const std::string chord = writeChord(*folder, 20);
  ChildProcess play;
  std::string error;
  ASSERT_TRUE(play.start(*player, {"--server=" + std::string(server), chord}, &error)) << error;

  // The tap: two seconds of the chord at its level (three partial sums of amplitude 0.2).
  float peak = 0;
  for (int i = 0; i < 100 && peak < 0.1f; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard lock(mutex);
    for (float v : heard) peak = std::max(peak, std::fabs(v));
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  tap.stop();
  EXPECT_GE(peak, 0.1f) << "the tap delivered " << heard.size() << " samples, peak " << peak;

  // The listener on system audio names the key while the chord goes on.
  auto own = KeyListener::system();
  KeyListener& listener = *own;
  std::optional<std::string> key;
  listener.onEstimate = [&](std::optional<KeyAnalyzer::Result> estimate) {
    if (estimate) key = estimate->name();
  };
  std::optional<std::optional<std::string>> started;
  listener.startSystem([&started](std::optional<std::string> status) { started = std::move(status); });
  EXPECT_TRUE(MainQueue::runUntil([&] { return started.has_value(); }, 30));
  EXPECT_EQ(started.value_or("no answer"), std::nullopt);
  for (int i = 0; i < 120 && key != std::optional<std::string>("Am"); ++i) MainQueue::runFor(0.1);
  listener.stop();
  listener.drain();
  listener.onEstimate = nullptr;
  play.kill();
  std::remove(chord.c_str());
  EXPECT_EQ(key, std::optional<std::string>("Am"));
}
