/*
 * Checks the search for attacks in audio, from its steps to its use on files. On samples in
 * memory, spectralFlux, refine and levelRises are tested alone and detect as a whole. On files
 * written to a temporary folder, map gives the onsets with their strengths and nearestTransient
 * snaps a time to one of them. Maps are kept in a cache that outlives a single test, so the tests
 * that call map clear it first.
 */
#include "analysis/TransientFinder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Synth.h"
#include "platform/media/AudioFileWriter.h"
#include "support/TempFolder.h"

// Only missed hits fail here. Extra detections are tolerated, since the loop asks just that each
// hit has one detection close to it.
TEST(TransientFinder, DetectsEveryHitOfADrumPattern) {
  const auto pattern = Synth::drumPattern(4.0, 11);
  const auto detections = TransientFinder::detect(pattern.samples, 48000);
  for (double hit : pattern.hits) {
    SCOPED_TRACE(hit);
    bool found = false;
    for (const auto& d : detections) {
      const double seconds = static_cast<double>(d.sample) / 48000;
      // An attack is placed from 3 ms before the hit to 1 ms after it.
      if (seconds >= hit - 0.003 && seconds <= hit + 0.001) found = true;
    }
    EXPECT_TRUE(found);
  }
}

TEST(TransientFinder, SilenceAndShortInputGiveNothing) {
  EXPECT_TRUE(TransientFinder::detect(std::vector<float>(48000, 0.0f), 48000).empty());
  // A frame is 1024 samples, so 1023 hold no frame and give no flux at all, however loud they are.
  EXPECT_TRUE(TransientFinder::spectralFlux(std::vector<float>(1023, 0.5f), 128).empty());
  // Four frames at hop 128 need 1024 + 3 × 128 samples; three frames give no detections.
  EXPECT_EQ(TransientFinder::spectralFlux(std::vector<float>(1024 + 2 * 128, 0.0f), 128).size(), 3u);
}

TEST(TransientFinder, FirstTwoFramesNeverCarryFlux) {
  auto click = std::vector<float>(4096, 0.0f);
  // Sample 10 lies in frame 0 alone, because frame 1 starts at sample 128. The click is thus
  // present from the very first frame and there is no earlier frame it could rise from.
  click[10] = 1.0f;
  const auto flux = TransientFinder::spectralFlux(click, 128);
  ASSERT_GE(flux.size(), 3u);
  EXPECT_EQ(flux[0], 0.0f);
  EXPECT_EQ(flux[1], 0.0f);
}

TEST(TransientFinder, RefineFindsTheAttackOrFallsBackToTheFrameCentre) {
  const double rate = 48000;
  std::vector<float> step(9600, 0.0f);
  for (size_t i = 4800; i < step.size(); ++i) step[i] = 0.5f;
  // The first scanned position whose 3 ms ahead rises by 0.5 is the step itself or just before.
  const long long at = TransientFinder::refine(step, 4500, rate);
  EXPECT_LE(at, 4800);
  // 144 samples are 3 ms at 48 kHz, the length of the look ahead, so the answer may be early by
  // that much but never late.
  EXPECT_GE(at, 4800 - 144);
  const std::vector<float> flat(9600, 0.25f);
  // A flat signal has no rise to find, so the answer is the middle of the frame that starts at
  // 4000: 4000 + 1024 / 2 = 4512.
  EXPECT_EQ(TransientFinder::refine(flat, 4000, rate), 4512);
  // No room to scan: the centre, clamped to the signal.
  EXPECT_EQ(TransientFinder::refine(std::vector<float>(600, 0.1f), 0, rate), 512);
  // The centre 512 lies beyond these 300 samples, so the last valid index is returned.
  EXPECT_EQ(TransientFinder::refine(std::vector<float>(300, 0.1f), 0, rate), 299);
}

TEST(TransientFinder, LevelRiseTable) {
  const double rate = 48000;
  std::vector<float> rise(9600, 0.1f);
  for (size_t i = 4800; i < rise.size(); ++i) rise[i] = 0.2f;
  std::vector<float> small(9600, 0.1f);
  for (size_t i = 4800; i < small.size(); ++i) small[i] = 0.105f;
  struct Case {
    const char* name;
    const std::vector<float>* x;
    long long at;
    bool passes;
  };
  // The two refusable cases differ only in size: 0.1 to 0.2 counts as a rise, 0.1 to 0.105 does
  // not. Where there is not enough signal on one side to compare, as at 100 or at the end index
  // 9600, the check lets the candidate through, so hits near the edges are not lost.
  const Case cases[] = {
      {"doubling passes", &rise, 4800, true},
      {"5 % rise fails", &small, 4800, false},
      {"too early to compare", &small, 100, true},
      {"beyond the end", &small, 9600, true},
  };
  for (const Case& c : cases) EXPECT_EQ(TransientFinder::levelRises(*c.x, c.at, rate), c.passes) << c.name;
}

TEST(TransientFinder, ExactRepeatsOfAHitAreEachFound) {
  const double rate = 48000;
  // One noise click pasted every 141 hops of 128 samples, so every copy has the same flux.
  const auto click = Synth::noise(480, 0.6, 3);
  std::vector<float> loop(static_cast<size_t>(3 * rate), 0.0f);
  std::vector<long long> starts;
  // 8960 is 70 hops and 18048 is 141 hops of 128, so each copy sits at the same place in the frame
  // grid. Another step would shift the copies against the frames and their flux would no longer be
  // equal. Eight copies fit, the last at 135296.
  for (size_t start = 8960; start + click.size() < loop.size(); start += 18048) {
    for (size_t j = 0; j < click.size(); ++j) loop[start + j] = click[j] * static_cast<float>(1.0 - j / 480.0);
    starts.push_back(static_cast<long long>(start));
  }
  const auto detections = TransientFinder::detect(loop, rate);
  // The counts must agree, so a copy that is skipped and a copy found twice both fail; only then
  // can the two lists be compared index by index.
  ASSERT_EQ(detections.size(), starts.size());
  for (size_t i = 0; i < starts.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(detections[i].sample), static_cast<double>(starts[i]), 0.003 * rate);
    // Equal flux is compared exactly, which tests that ties between identical peaks do not drop
    // any of them.
    EXPECT_EQ(detections[i].flux, detections[0].flux);
  }
}

namespace {

std::string writeMono(const std::string& path, const std::vector<float>& samples) {
  AudioWriterSettings settings;
  settings.sampleRate = 48000;
  settings.channelCount = 1;
  auto writer = AudioFileWriter::create(path, settings);
  const float* channels[] = {samples.data()};
  writer->write(channels, static_cast<uint32_t>(samples.size()));
  // The writer is closed before the path is handed back, so the finder opens a finished file.
  writer->close();
  return path;
}

}  // namespace

TEST(TransientFinder, MapOfADrumPatternFile) {
  TempFolder folder;
  TransientFinder::clearMapCache();
  const auto pattern = Synth::drumPattern(4.0, 21);
  const std::string path = writeMono(folder.file("drums.wav"), pattern.samples);
  const auto onsets = TransientFinder::map(path);
  ASSERT_TRUE(onsets.has_value());
  float strongest = 0;
  for (const auto& onset : *onsets) strongest = std::max(strongest, onset.strength);
  // Strengths are scaled to the strongest onset of the file, which therefore is exactly 1.
  EXPECT_EQ(strongest, 1.0f);
  for (double hit : pattern.hits) {
    EXPECT_TRUE(std::any_of(onsets->begin(), onsets->end(), [hit](const auto& o) {
      return o.seconds >= hit - 0.003 && o.seconds <= hit + 0.001;
    })) << hit;
  }
  // Snapping from 50 ms either side lands on the hit.
  for (double hit : pattern.hits) {
    // Hits are 0.5 s apart, so from 50 ms away the wanted hit is far closer than its neighbour at
    // 450 ms.
    for (double offset : {-0.05, 0.05}) {
      const auto snapped = TransientFinder::nearestTransient(path, hit + offset, 0.5);
      ASSERT_TRUE(snapped.has_value()) << hit;
      EXPECT_GE(*snapped, hit - 0.003);
      EXPECT_LE(*snapped, hit + 0.001);
    }
  }
}

TEST(TransientFinder, ShortSilentAndMissingFiles) {
  TempFolder folder;
  TransientFinder::clearMapCache();
  const std::string tiny = writeMono(folder.file("tiny.wav"), std::vector<float>(2048, 0.5f));
  const std::string silent = writeMono(folder.file("silent.wav"), std::vector<float>(96000, 0.0f));
  EXPECT_FALSE(TransientFinder::onsets(tiny, 0.01, 0.1, 1.5).has_value());
  // A file that can be read but has no onsets gives an empty map, whereas a missing file gives no
  // map. onsets, in contrast, returns no value for this short file.
  EXPECT_TRUE(TransientFinder::map(tiny)->empty());
  EXPECT_TRUE(TransientFinder::map(silent)->empty());
  EXPECT_FALSE(TransientFinder::nearestTransient(silent, 1.0, 1.0).has_value());
  EXPECT_FALSE(TransientFinder::map(folder.file("none.wav")).has_value());
  // The missing file must give no value even when the last argument is NaN.
  EXPECT_FALSE(TransientFinder::nearestTransient(folder.file("none.wav"), 1.0, std::nan("")).has_value());
}

TEST(TransientFinder, CacheKeepsEightMapsByInsertion) {
  TempFolder folder;
  TransientFinder::clearMapCache();
  std::vector<std::string> paths;
  for (int i = 0; i < 9; ++i)
    paths.push_back(writeMono(folder.file("f" + std::to_string(i) + ".wav"), std::vector<float>(4096, 0.0f)));
  for (int i = 0; i < 8; ++i) TransientFinder::map(paths[static_cast<size_t>(i)]);
  // With eviction by last use, this call would save paths[0] and paths[1] would go next. By
  // insertion, paths[0] stays the oldest and is the one dropped when the ninth map arrives.
  TransientFinder::map(paths[0]);  // a hit does not move the key
  EXPECT_EQ(TransientFinder::cachedMapKeys().size(), 8u);
  TransientFinder::map(paths[8]);
  const auto keys = TransientFinder::cachedMapKeys();
  ASSERT_EQ(keys.size(), 8u);
  // A key is the path, a bar and more text, so only its beginning is compared: rfind with position
  // 0 returns 0 just when the key starts with the given text.
  EXPECT_EQ(keys.front().rfind(paths[1] + "|", 0), 0u);
  EXPECT_EQ(keys.back().rfind(paths[8] + "|", 0), 0u);
}
