#include "analysis/KeyAnalyzerRunning.h"

#include <gtest/gtest.h>

#include <cmath>

#include "Synth.h"

TEST(KeyAnalyzerRunning, KeepsOneFramePerHopUpToTheHistory) {
  struct Case {
    double rate;
    int maxFrames;
  };
  for (const Case c : {Case{48000, 70}, Case{44100, 64}, Case{8000, 11}, Case{1000, 4}}) {
    auto running = KeyAnalyzer::Running::make(c.rate, 6);
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(running->maxFrames(), c.maxFrames) << c.rate;
  }
  EXPECT_EQ(KeyAnalyzer::Running::make(0, 6), nullptr);
  EXPECT_EQ(KeyAnalyzer::Running::make(-44100, 6), nullptr);

  auto running = KeyAnalyzer::Running::make(48000, 6);
  const auto signal = Synth::tone(48000, 440, 8.0, 3);
  std::vector<size_t> counts;
  for (size_t start = 0; start + 4096 <= signal.size(); start += 4096) {
    running->append(std::span<const float>(signal).subspan(start, 4096));
    counts.push_back(running->frames().size());
  }
  EXPECT_EQ(counts[0], 0u);
  EXPECT_EQ(counts[1], 1u);
  EXPECT_EQ(counts[2], 2u);
  EXPECT_EQ(counts.back(), 70u);
  EXPECT_EQ(running->frameRms().size(), 70u);
}

TEST(KeyAnalyzerRunning, LevelOfRecentFrames) {
  auto running = KeyAnalyzer::Running::make(48000, 6);
  EXPECT_EQ(running->recentLevelDb(6), -120.0);
  running->append(std::vector<float>(8192, 0.0f));
  EXPECT_NEAR(running->recentLevelDb(6), -120.0, 1e-9);
  // A full-scale square wave has RMS 1 → 0 dB; mixing in the silent frame halves the power.
  std::vector<float> square(4096);
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 50) % 2 ? 1.0f : -1.0f;
  running->append(square);  // frame 2 = 4096 zeros + 4096 of ±1: RMS² 0.5
  EXPECT_NEAR(running->recentLevelDb(1), 10 * std::log10(0.5), 1e-4);
  EXPECT_NEAR(running->recentLevelDb(6), 10 * std::log10(0.25), 1e-4);
}

TEST(KeyAnalyzerRunning, EstimateFollowsTheKeptHistory) {
  auto running = KeyAnalyzer::Running::make(44100, 6);
  EXPECT_FALSE(running->estimate().has_value());
  const auto aMinor = Synth::chord(44100, {45, 57, 60, 64}, 3.0);
  for (size_t start = 0; start < aMinor.size(); start += 1000) {
    running->append(std::span<const float>(aMinor).subspan(start, std::min<size_t>(1000, aMinor.size() - start)));
  }
  const auto estimate = running->estimate();
  ASSERT_TRUE(estimate.has_value());
  EXPECT_EQ(estimate->name(), "Am");
  EXPECT_NEAR(running->secondsAnalysed(), running->frames().size() * 4096.0 / 44100, 1e-12);
}
