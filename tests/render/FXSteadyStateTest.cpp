#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "render/FXSteadyState.h"
#include "state/ExportProgress.h"
#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

namespace {

constexpr double kRate = 4000;

// One second of a 50 Hz tone (whole periods, so the cycle itself wraps smoothly) in stereo.
std::string cycleFile(const TempFolder& folder, uint32_t frames = uint32_t(kRate)) {
  AudioFixtures::Channels data(2, std::vector<float>(frames));
  for (uint32_t i = 0; i < frames; ++i) {
    data[0][i] = float(0.5 * std::sin(2 * M_PI * 50 * i / kRate));
    data[1][i] = float(0.3 * std::sin(2 * M_PI * 100 * i / kRate));
  }
  std::string path = folder.file("cycle.wav");
  AudioFixtures::write(path, data, kRate);
  return path;
}

// A process that applies `effect` to the whole repeated file (frame index from its start).
FXSteadyState::Process processWith(const TempFolder& folder, std::function<void(AudioFixtures::Channels&)> effect,
                                   int* calls = nullptr) {
  return [&folder, effect, calls](const std::string& input) {
    auto data = AudioFixtures::readAll(input);
    effect(data);
    std::string out = folder.file("processed-" + std::to_string(calls ? (*calls)++ : 0) + ".wav");
    AudioFixtures::write(out, data, kRate);
    return out;
  };
}

size_t filesIn(const TempFolder& folder) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) ++count;
  return count;
}

}  // namespace

TEST(FXSteadyState, LimitsFollowTheCycleLength) {
  struct Case {
    double seconds;
    FXSteadyState::Limits limits;
  };
  for (const auto& c : std::vector<Case>{{1.0, {24, 48, 2}}, {0.01, {24, 48, 24}}, {40.0, {1, 3, 1}}}) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(FXSteadyState::limits(c.seconds), c.limits);
  }
}

TEST(FXSteadyState, NextWarm) {
  struct Case {
    int current;
    double residual;
    int cap;
    int next;
  };
  for (const auto& c : std::vector<Case>{{2, -20, 24, 10},      // 80 / 20 × 2 × 1.25
                                         {2, -0.5, 24, 8},      // no useful residual: four times
                                         {2, -79, 24, 3},       // at least one more
                                         {2, -1, 24, 16},       // at most eight times
                                         {10, -10, 24, 24}}) {  // capped
    SCOPED_TRACE(c.current);
    EXPECT_EQ(FXSteadyState::nextWarm(c.current, c.residual, c.cap), c.next);
  }
}

// An effect that passes its input on: the last two repetitions are equal at once.
TEST(FXSteadyState, IdentityConvergesInTheFirstPass) {
  TempFolder folder;
  std::string cycle = cycleFile(folder);
  auto outcome = FXSteadyState::renderCycle(cycle, [](const std::string& input) { return input; });
  EXPECT_TRUE(outcome.converged);
  EXPECT_FALSE(outcome.stagnated);
  EXPECT_EQ(outcome.passes, 1);
  EXPECT_EQ(outcome.residualDb, -200);
  EXPECT_EQ(outcome.chosenCycle, 2);
  EXPECT_EQ(outcome.warmCycles, 2);
  EXPECT_EQ(outcome.cycleFrames, 4000);
  EXPECT_EQ(outcome.renderedFrames, 12000);
  EXPECT_EQ(AudioFixtures::readAll(outcome.url), AudioFixtures::readAll(cycle));
  EXPECT_EQ(filesIn(folder), 2u) << "the repeated input is gone; the cycle and the result stay";
}

// A one-cycle echo at half gain loses about 6 dB per repetition: the search grows the warm-up
// until the residual passes -80 dB, and the cycle it returns is the steady state, twice the dry.
TEST(FXSteadyState, DecayingEchoConverges) {
  TempFolder folder;
  std::string cycle = cycleFile(folder);
  constexpr size_t m = 4000;
  auto outcome = FXSteadyState::renderCycle(cycle, processWith(folder, [](AudioFixtures::Channels& data) {
                                              for (auto& channel : data)
                                                for (size_t i = m; i < channel.size(); ++i)
                                                  channel[i] += 0.5f * channel[i - m];
                                            }));
  EXPECT_TRUE(outcome.converged);
  EXPECT_GT(outcome.passes, 1);
  EXPECT_LE(outcome.residualDb, -80);
  EXPECT_EQ(outcome.chosenCycle, outcome.warmCycles);
  auto dry = AudioFixtures::readAll(cycle);
  auto out = AudioFixtures::readAll(outcome.url);
  ASSERT_EQ(out[0].size(), m);
  for (size_t c = 0; c < 2; ++c)
    for (size_t i = 0; i < m; ++i) ASSERT_NEAR(out[c][i], 2 * dry[c][i], 1e-4) << c << " " << i;
}

// A modulation not tied to the loop length never settles: the search stagnates and exports the
// repetition with the smoothest wrap without claiming convergence.
TEST(FXSteadyState, FreeRunningModulationStagnates) {
  TempFolder folder;
  std::string cycle = cycleFile(folder);
  auto outcome = FXSteadyState::renderCycle(cycle, processWith(folder, [](AudioFixtures::Channels& data) {
                                              for (auto& channel : data)
                                                for (size_t i = 0; i < channel.size(); ++i)
                                                  channel[i] *= float(1 + 0.5 * std::sin(2 * M_PI * 0.73 * i / kRate));
                                            }));
  EXPECT_FALSE(outcome.converged);
  EXPECT_TRUE(outcome.stagnated);
  EXPECT_GT(outcome.residualDb, -80);
  EXPECT_LE(outcome.chosenCycle, outcome.warmCycles);
  EXPECT_GE(outcome.chosenCycle, 1);
  EXPECT_EQ(AudioFixtures::readAll(outcome.url)[0].size(), 4000u);
}

TEST(FXSteadyState, Failures) {
  TempFolder folder;
  std::string cycle = cycleFile(folder);
  std::string empty = folder.file("empty.wav");
  AudioFixtures::write(empty, AudioFixtures::Channels(2), kRate);
  try {
    FXSteadyState::renderCycle(empty, [](const std::string& input) { return input; });
    ADD_FAILURE() << "an empty cycle rendered";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "Empty loop cycle");
  }

  // A process that drops the last repetition.
  auto shortened = processWith(folder, [](AudioFixtures::Channels& data) {
    for (auto& channel : data) channel.resize(channel.size() - 4000);
  });
  try {
    FXSteadyState::renderCycle(cycle, shortened);
    ADD_FAILURE() << "a short render was accepted";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "Steady-state FX render came out short");
  }
  EXPECT_EQ(filesIn(folder), 2u) << "both files of the failed pass are deleted";

  // Cancelled during the first pass: the second never starts.
  auto flag = std::make_shared<ExportProgress::CancelFlag>();
  int calls = 0;
  auto cancelling = [&](const std::string& input) {
    ++calls;
    flag->cancel();
    return processWith(folder, [](AudioFixtures::Channels& data) {
      for (auto& channel : data)
        for (size_t i = 0; i < channel.size(); ++i) channel[i] *= float(1 + 0.5 * std::sin(0.001 * double(i)));
    })(input);
  };
  EXPECT_THROW(ExportProgress::run([](double) {}, flag, [&] { return FXSteadyState::renderCycle(cycle, cancelling); }),
               ExportProgress::Cancelled);
  EXPECT_EQ(calls, 1);
}

TEST(FXSteadyState, WrapRatio) {
  TempFolder folder;
  // Repetition 0 holds whole periods and wraps smoothly; repetition 1 ends half-way through a
  // period, so its slope turns over at the wrap.
  AudioFixtures::Channels data(1, std::vector<float>(2000));
  for (size_t i = 0; i < 1000; ++i) {
    data[0][i] = float(std::sin(2 * M_PI * 10 * double(i) / 1000));
    data[0][1000 + i] = float(std::sin(2 * M_PI * 10.5 * double(i) / 1000));
  }
  std::string path = folder.file("reps.wav");
  AudioFixtures::write(path, data, kRate);
  auto smooth = FXSteadyState::wrapRatio(path, 1000, 0);
  auto stepped = FXSteadyState::wrapRatio(path, 1000, 1);
  ASSERT_TRUE(smooth && stepped);
  EXPECT_LT(*smooth, 1.5);
  EXPECT_GT(*stepped, 10);
  EXPECT_FALSE(FXSteadyState::wrapRatio(path, 1000, 2)) << "beyond the file";
  EXPECT_FALSE(FXSteadyState::wrapRatio(path, 4, 0)) << "too short to measure";
}
