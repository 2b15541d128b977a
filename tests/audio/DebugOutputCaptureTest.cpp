/*
 * Checks the debug recording of the main mixer's output: which path values are accepted, how log
 * lines and tap file names are worded, and what ends up in the file. The path comes from an
 * environment variable that is set before capture begins, and finish must run before the file is
 * read back. One recording goes through startIfRequested on an offline graph, the other through a
 * file sink handed to the meter of a private engine.
 */
#include "audio/AudioEngine.h"
#include "audio/DebugOutputCapture.h"
#include "platform/graph/PlayerNode.h"
#include "support/AudioFixtures.h"
#include "support/EngineFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace EngineFixtures;

TEST(DebugOutputCapture, CapturePathRules) {
  TempFolder folder;
  std::filesystem::create_directory(folder.file("dir.wav"));
  folder.write("target.wav", "keep me");
  // The link leads to an existing .wav file in the same folder, so it is refused for being a link
  // and not for its extension or parent.
  std::filesystem::create_symlink(folder.file("target.wav"), folder.file("link.wav"));
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::optional<std::string> expected;
  };
  // Accepted values come back trimmed and with dot segments resolved, while the extension keeps
  // its letter case. Everything else gives nullopt, so a bad value means no capture.
  const Case cases[] = {
      {"spaces around an upper-case extension", "  " + folder.file("out.WAV") + "\n", folder.file("out.WAV")},
      {"caf", folder.file("a.caf"), folder.file("a.caf")},
      {"aiff", folder.file("a.aiff"), folder.file("a.aiff")},
      {"dot segments", folder.path() + "/x/../b.aif", folder.file("b.aif")},
      {"absent", std::nullopt, std::nullopt},
      {"relative", "out.wav", std::nullopt},
      {"mp3", folder.file("out.mp3"), std::nullopt},
      {"missing parent", folder.path() + "/none/out.wav", std::nullopt},
      {"a folder", folder.file("dir.wav"), std::nullopt},
      {"a symbolic link", folder.file("link.wav"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DebugOutputCapture::captureURLFrom(c.value), c.expected) << c.name;
}

TEST(DebugOutputCapture, RateLogAndTapNames) {
  EXPECT_EQ(DebugOutputCapture::rateText(48000), "48000.0");
  EXPECT_EQ(DebugOutputCapture::rateText(44100.5), "44100.5");
  EXPECT_EQ(DebugOutputCapture::startLine(48000, 48000, 44100),
            "TAMBRELIX-RATE start: out.in=48000.0 out.out=48000.0 mixer.out=44100.0");
  EXPECT_EQ(DebugOutputCapture::playLine(44100, 44100, 48000, 48000),
            "TAMBRELIX-RATE play: file=44100.0 node.out=44100.0 mixer.out=48000.0 device=48000.0");
  EXPECT_EQ(DebugOutputCapture::setDeviceLine(96000, 48000),
            "TAMBRELIX-RATE setDevice: out.in=96000.0 mixer.out=48000.0");
  // The name is built from the time in seconds and the first four characters of the id.
  EXPECT_EQ(DebugOutputCapture::tapFileName(1700000000, "E621E1F8-C36C"), "tap-1700000000-E621.caf");
  TempFolder folder;
  EXPECT_EQ(DebugOutputCapture::tapDirectoryFrom(" " + folder.path() + " "), folder.path());
  EXPECT_EQ(DebugOutputCapture::tapDirectoryFrom(folder.path() + "/none"), std::nullopt);
  EXPECT_EQ(DebugOutputCapture::tapDirectoryFrom("relative"), std::nullopt);
}

namespace {

// A capture starts once per process, so each case that starts one runs in a process of its own.
void inOwnProcess(void (*body)()) {
  // The threadsafe style runs the test binary again for the child instead of only forking, so the
  // body doesn't inherit a process in which other threads were running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        body();
        std::exit(testing::Test::HasFailure() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

void recordWhatTheMainMixerSends() {
  TempFolder folder;
  std::string path = folder.file("capture.wav");
  // The capture has to replace a file that is already there; if this text stayed, reading the
  // recording back would fail.
  folder.write("capture.wav", "an older file");
  setenv("TAMBRELIX_CAPTURE", path.c_str(), 1);
  auto graph = offlineGraph(48000, 2, 4096);
  OutputMeter meter([&]() -> AudioGraph& { return *graph; });
  auto player = std::make_shared<PlayerNode>();
  graph->attach(player);
  graph->connect(player, graph->mainMixerNode(), AudioFormat::standard(48000, 2));
  // Capture starts before the player and the graph, so the recording's first frame is the first
  // one rendered.
  DebugOutputCapture::startIfRequested(*graph, meter);
  player->scheduleBuffer(constant(48000, 2, 8192, 0.5f));
  player->play();
  graph->start();
  // 8192 frames of 0.5 are followed by 4096 of silence, 12288 in all. Checking frames 8191 and
  // 8192 later shows that nothing was lost or shifted at the edge.
  render(*graph, 8192 + 4096, 4096);
  DebugOutputCapture::finish();
  unsetenv("TAMBRELIX_CAPTURE");
  auto recorded = AudioFixtures::readAll(path);
  ASSERT_EQ(recorded.size(), 2u);
  ASSERT_EQ(recorded[0].size(), 12288u);
  EXPECT_EQ(recorded[1][8191], 0.5f);
  EXPECT_EQ(recorded[1][8192], 0.0f);
}

// A private engine (a probe's) leaves the capture to whoever taps it: the file then records that
// engine, not the shared one.
void recordThePrivateEngineThatPlays() {
  TempFolder folder;
  std::string path = folder.file("capture.wav");
  setenv("TAMBRELIX_CAPTURE", path.c_str(), 1);
  AudioGraph::Options options;
  options.useDevices = false;
  options.bufferFrames = 256;
  AudioEngine engine(options);
  engine.ensureEngineRunning();
  AudioGraph& graph = engine.sharedEngine();
  auto player = std::make_shared<PlayerNode>();
  graph.attach(player);
  graph.connect(player, graph.mainMixerNode(), AudioFormat::standard(48000, 2));
  OutputMeter meter([&]() -> AudioGraph& { return graph; });
  // Nothing calls startIfRequested here; the sink opened for this graph is passed to the meter,
  // which feeds it from its tap.
  auto sink = DebugOutputCapture::fileSink(graph);
  ASSERT_TRUE(sink);
  meter.setCaptureSink(sink);
  meter.ensureInstalled();
  player->scheduleBuffer(constant(48000, 2, 48000, 0.5f));
  player->play();
  // This engine renders in real time without a device, so the test has to wait. The one-second
  // buffer outlasts the 400 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  DebugOutputCapture::finish();
  meter.setCaptureSink(nullptr);
  unsetenv("TAMBRELIX_CAPTURE");
  auto recorded = AudioFixtures::readAll(path);
  ASSERT_EQ(recorded.size(), 2u);
  // Timing decides how much is recorded, so only a minimum of one tap's worth of frames and the
  // presence of the tone are checked.
  ASSERT_GE(recorded[0].size(), OutputMeter::tapFrames);
  EXPECT_NE(std::find(recorded[0].begin(), recorded[0].end(), 0.5f), recorded[0].end());
}

}  // namespace

TEST(DebugOutputCapture, RecordsWhatTheMainMixerSends) { inOwnProcess(recordWhatTheMainMixerSends); }

TEST(DebugOutputCapture, RecordsThePrivateEngineThatPlays) { inOwnProcess(recordThePrivateEngineThatPlays); }
