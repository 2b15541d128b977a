/*
 * Follows a recorded loop from the tap to the verdict. A capture first needs an anchor, the sample
 * where the run started, taken from the player's clock or from the first sound. The scheduler's
 * wrap log is then placed on the capture from that anchor, and the analysis looks for clicks at
 * the resulting positions. The last two tests cover saving the capture to disk and comparing it
 * with the source sample by sample. Signals are synthetic and rendering is offline, so the
 * expected positions are exact sample numbers.
 */
#include "probes/SeamPlayProbe.h"

#include "platform/files/FileIO.h"
#include "support/AudioFixtures.h"
#include "support/EngineFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

using SeamPlayProbe::Wrap;

namespace {

constexpr double kSeamRate = 48000;

// A 400 Hz sine: a whole number of periods in every 0.5 s loop, so its wraps join smoothly.
std::vector<float> sine(double seconds, double hz = 400, float level = 0.5f) {
  std::vector<float> x(size_t(seconds * kSeamRate));
  for (size_t i = 0; i < x.size(); ++i) x[i] = level * float(std::sin(2 * M_PI * hz * double(i) / kSeamRate));
  return x;
}

// Boundaries at 0.5 s, 1 s and so on, strictly before the end: 3 s gives five, at samples 24000 to
// 120000. Steps of 0.5 add up exactly in a double, so no position drifts by a sample.
std::vector<Wrap> everyHalfSecond(double seconds) {
  std::vector<Wrap> wraps;
  for (double t = 0.5; t < seconds; t += 0.5) wraps.push_back({int64_t(t * kSeamRate), 0});
  return wraps;
}

}  // namespace

TEST(SeamPlayProbe, WrapsArePlacedFromTheRunStartAtTheCaptureRate) {
  // Log positions count the player's samples. Each is scaled by capture rate over player rate,
  // then moved by the anchor and the latency: 24000 at 24 kHz is 1 s, so 48000 at 48 kHz. The seam
  // length is scaled too (480 becomes 960) but never moved: a latency of 0.01 s shifts the index
  // by 480 and leaves the seam at 480.
  const std::vector<ChunkScheduler::WrapEntry> log = {{24000, 0}, {48000, 480}};
  struct Case {
    const char* name;
    double playerRate, captureRate;
    int64_t anchor;
    double latency;
    std::vector<std::pair<int64_t, int64_t>> expected;
  } cases[] = {
      {"same rate", 24000, 24000, 10, 0, {{24010, 0}, {48010, 480}}},
      {"capture at twice the player's rate", 24000, 48000, 0, 0, {{48000, 0}, {96000, 960}}},
      {"latency after the tap point", 48000, 48000, 0, 0.01, {{24480, 0}, {48480, 480}}},
      {"no player rate", 0, 48000, 0, 0, {}},
  };
  for (const auto& c : cases) {
    auto wraps = SeamPlayProbe::anchoredWraps(log, c.playerRate, c.captureRate, c.anchor, c.latency);
    ASSERT_EQ(wraps.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < wraps.size(); ++i) {
      EXPECT_EQ(wraps[i].index, c.expected[i].first) << c.name;
      EXPECT_EQ(wraps[i].seam, c.expected[i].second) << c.name;
    }
  }
  EXPECT_TRUE(SeamPlayProbe::anchoredWraps({}, 48000, 48000, 0, 0).empty());
}

TEST(SeamPlayProbe, RunStartIsTheSampleBeforeTheFirstSound) {
  EXPECT_FALSE(SeamPlayProbe::onsetAnchor({0, 0, 0}));
  EXPECT_FALSE(SeamPlayProbe::onsetAnchor({}));
  EXPECT_EQ(SeamPlayProbe::onsetAnchor({0, 0, 0, 0.1f, 0.2f}), 2);
  // Sound in the very first sample has no sample before it, so the anchor stays at 0 instead of
  // going to -1.
  EXPECT_EQ(SeamPlayProbe::onsetAnchor({0.3f, 0.2f}), 0);
}

// A sound that opens with silence: the run starts where the player started, not where the sound
// does, whether the tap sits on the player or on a node after it.
TEST(SeamPlayProbe, RunStartIsWhereThePlayerStarted) {
  struct Case {
    const char* name;
    bool tapAfterPlayer;
    uint32_t idleBlocks;  // rendered before play
  } cases[] = {
      {"tap on the player", false, 3}, {"tap after the player", true, 2}, {"playing from the start", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto graph = EngineFixtures::offlineGraph(48000, 2, 512);
    auto player = std::make_shared<PlayerNode>();
    auto after = std::make_shared<MixerNode>();
    graph->attach(player);
    graph->attach(after);
    const AudioFormat format = AudioFormat::standard(48000, 2);
    // The player reaches the main mixer through a second node, so a tap on either one sees the
    // same sound at the same frames.
    graph->connect(player, after, format);
    graph->connect(after, graph->mainMixerNode(), format);
    auto sound = EngineFixtures::constant(48000, 2, 48000, 0.25f);
    // With this silence in front, an anchor taken from the first sound would land 23999 samples
    // late, which is what tells the two kinds of anchor apart.
    for (uint32_t ch = 0; ch < 2; ++ch)
      for (uint32_t i = 0; i < 24000; ++i) sound->channel(ch)[i] = 0;  // 0.5 s of silence first
    player->scheduleBuffer(sound);
    SeamPlayProbe::Capture capture;
    std::shared_ptr<AudioNode> tapped = c.tapAfterPlayer ? std::shared_ptr<AudioNode>(after) : player;
    // The tap goes in before the engine starts, so the blocks rendered before play are part of the
    // capture and count towards the anchor.
    ASSERT_TRUE(graph->installTap(tapped, 0, 256,
                                  [&capture](const PcmBuffer& b, const AudioTime& when) { capture.append(b, when); }));
    ASSERT_TRUE(graph->start());
    EngineFixtures::render(*graph, c.idleBlocks * 512);
    player->play();
    EngineFixtures::render(*graph, 48000);
    auto anchor = SeamPlayProbe::playerTimeAnchor(capture, *player);
    ASSERT_TRUE(anchor.has_value());
    // Three idle blocks of 512 frames put the start at sample 1536, although nothing sounds before
    // sample 25536.
    EXPECT_EQ(*anchor, int64_t(c.idleBlocks) * 512);
    // The anchor needs the player's running clock, so it has to be asked for before the player is
    // stopped; afterwards there is none, even with the same capture.
    player->stop();
    EXPECT_FALSE(SeamPlayProbe::playerTimeAnchor(capture, *player)) << "no player time while stopped";
  }
}

TEST(SeamPlayProbe, AnalysisFindsClicksAtBoundariesAndRefusesSilence) {
  struct Case {
    const char* name;
    std::vector<float> signal;
    bool clickAtWraps;
    size_t clicks;
    bool periodic;
    bool silent;
    bool tooShort;
  } cases[] = {
      {"smooth loop", sine(3), false, 0, false, false, false},
      {"a step at every boundary", sine(3), true, 5, true, false, false},
      {"silence", std::vector<float>(size_t(3 * kSeamRate), 0.0f), false, 0, false, true, false},
      {"too short", sine(1.1), false, 0, false, false, true},
  };
  for (auto& c : cases) {
    auto wraps = everyHalfSecond(double(c.signal.size()) / kSeamRate);
    // The offset of 0.4 steps up at the boundary and back down 200 samples (about 4 ms) later. The
    // expected count is still five, one for each boundary in 3 s.
    if (c.clickAtWraps)
      for (const auto& w : wraps)
        for (int64_t i = w.index; i < std::min<int64_t>(w.index + 200, int64_t(c.signal.size())); ++i)
          c.signal[size_t(i)] += 0.4f;
    auto found = SeamPlayProbe::analyze(c.signal, kSeamRate, 0.5, wraps, {}, false, 0, false);
    EXPECT_EQ(found.tooShort, c.tooShort) << c.name;
    // A signal that is too short gets no further verdict, so the other fields are not looked at.
    if (c.tooShort) continue;
    EXPECT_EQ(found.silent, c.silent) << c.name;
    EXPECT_EQ(found.clicksAtBoundaries, c.clicks) << c.name;
    EXPECT_EQ(found.periodicJump, c.periodic) << c.name;
  }
}

TEST(SeamPlayProbe, CaptureFileReplacesOnlyAFileAndNeverTheSource) {
  TempFolder folder;
  const std::string source = folder.path() + "/source.wav";
  AudioFixtures::write(source, AudioFixtures::constant(1, 1000, 0.25f), kSeamRate);
  const std::string folderTarget = folder.path() + "/taken";
  ASSERT_FALSE(FileIO::createDirectories(folderTarget));
  const std::string existing = folder.path() + "/old.wav";
  { std::ofstream(existing) << "old"; }
  std::vector<float> samples = {0.1f, -0.2f, 0.3f};

  SeamPlayProbe::writeCapture(samples, kSeamRate, folderTarget, source);
  EXPECT_TRUE(FileIO::isDirectory(folderTarget));
  SeamPlayProbe::writeCapture(samples, kSeamRate, source, source);
  // The capture has three samples and the source 1000, so the size alone shows whether the source
  // was overwritten.
  EXPECT_EQ(AudioFixtures::readAll(source)[0].size(), 1000u) << "the source stays as it was";
  SeamPlayProbe::writeCapture(samples, kSeamRate, "relative.wav", source);
  EXPECT_FALSE(FileIO::exists("relative.wav"));

  SeamPlayProbe::writeCapture(samples, kSeamRate, existing, source);
  auto written = AudioFixtures::readAll(existing);
  ASSERT_EQ(written.size(), 1u);
  // Exact equality needs a file that keeps the float values: 0.1f would not survive rounding to 16
  // or 24 bits.
  EXPECT_EQ(written[0], samples);
  auto entries = FileIO::list(folder.path());
  ASSERT_TRUE(entries);
  // The three are source.wav, the folder "taken" and old.wav; a leftover from any of the four
  // writes would add to them.
  EXPECT_EQ(entries->size(), 3u) << "no temporary file is left";
}

// The capture ends in the pause ramp: a cycle the ramp reaches is not compared, one before it is.
TEST(SeamPlayProbe, BitExactComparesOnlyACycleBeforeThePauseRamp) {
  TempFolder folder;
  const std::string source = folder.path() + "/source.wav";
  auto signal = AudioFixtures::testSignal(1, 48000);
  AudioFixtures::write(source, signal, kSeamRate);
  const int64_t cycle = 12000, anchor = 1000;  // the region 0.25 - 0.5 s
  struct Case {
    const char* name;
    // The first cycle fills samples 1000 to 13000. A ramp from 13500 leaves it whole; one from
    // 12800 spoils its last 200 samples.
    int64_t rampStart;
    const char* expected;
  } cases[] = {{"ramp after the cycle", anchor + cycle + 500, "-> BITTITARKKA"},
               {"ramp inside the cycle", anchor + cycle - 200, "ei kata kokonaista kierrosta"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> capture(size_t(anchor), 0.0f);
    for (int k = 0; k < 2; ++k) capture.insert(capture.end(), signal[0].begin() + 12000, signal[0].begin() + 24000);
    // The gain falls to zero over 480 samples (10 ms) and stays there to the end of the capture.
    for (int64_t i = c.rampStart; i < int64_t(capture.size()); ++i)
      capture[size_t(i)] *= std::max(0.0f, 1.0f - float(i - c.rampStart) / 480.0f);
    auto reader = AudioFileReader::open(source);
    testing::internal::CaptureStdout();
    SeamPlayProbe::compareBitExact(capture, kSeamRate, *reader, 0.25, 0.5, {{anchor, 0}}, c.rampStart);
    std::string printed = testing::internal::GetCapturedStdout();
    // The printed text is the verdict: "BITTITARKKA" means bit-exact, and the other says that no
    // whole cycle is covered. "EROAA" (differs) must not appear in either case, because a faded
    // cycle is to be left out, not reported as a difference.
    EXPECT_NE(printed.find(c.expected), std::string::npos) << printed;
    EXPECT_EQ(printed.find("EROAA"), std::string::npos) << printed;
  }
}
