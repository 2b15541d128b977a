#include "platform/plugins/BuiltinEffect.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

const ComponentCode delay{fourCharCode("aufx"), fourCharCode("dely"), fourCharCode("appl")};
const ComponentCode matrixReverb{fourCharCode("aufx"), fourCharCode("mrev"), fourCharCode("appl")};
const ComponentCode distortion{fourCharCode("aufx"), fourCharCode("dist"), fourCharCode("appl")};
const ComponentCode reverb{fourCharCode("aufx"), fourCharCode("rvb2"), fourCharCode("appl")};

// Deterministic noise, one vector per channel.
std::vector<std::vector<float>> noise(int channels, int frames) {
  std::vector<std::vector<float>> out(size_t(channels), std::vector<float>(size_t(frames), 0.0f));
  uint32_t seed = 12345;
  for (auto& ch : out)
    for (auto& s : ch) {
      seed = seed * 1664525u + 1013904223u;
      s = (float(seed >> 8) / float(1 << 24) - 0.5f);
    }
  return out;
}

std::vector<std::vector<float>> render(PluginInstance& unit, const std::vector<std::vector<float>>& input, int block) {
  int channels = int(input.size());
  int frames = int(input[0].size());
  std::vector<std::vector<float>> out(input.size(), std::vector<float>(size_t(frames), 0.0f));
  for (int at = 0; at < frames; at += block) {
    int n = std::min(block, frames - at);
    std::vector<const float*> ins;
    std::vector<float*> outs;
    for (int c = 0; c < channels; ++c) {
      ins.push_back(input[size_t(c)].data() + at);
      outs.push_back(out[size_t(c)].data() + at);
    }
    unit.process(ins.data(), outs.data(), n);
  }
  return out;
}

}  // namespace

TEST(BuiltinDelay, MixZeroPassesTheInputUnchanged) {
  struct Case {
    double rate;
    int channels;
  };
  for (Case c : {Case{44100, 1}, Case{44100, 2}, Case{48000, 1}, Case{48000, 2}}) {
    auto unit = BuiltinEffects::make(delay);
    ASSERT_TRUE(unit->setParameterValue(0, 0));
    ASSERT_TRUE(unit->prepare(c.rate, 1024, c.channels));
    auto in = noise(c.channels, 20000);
    auto out = render(*unit, in, 1024);
    for (int ch = 0; ch < c.channels; ++ch)
      for (size_t i = 0; i < in[0].size(); ++i)
        ASSERT_NEAR(out[size_t(ch)][i], in[size_t(ch)][i], 1e-6) << c.rate << " Hz, " << c.channels << " ch";
  }
}

TEST(BuiltinDelay, AcceptsNyquistCutoffAndHasAFiniteTail) {
  auto unit = BuiltinEffects::make(delay);
  EXPECT_TRUE(unit->setParameterValue(3, 22050));
  EXPECT_EQ(unit->parameterValue(3), 22050.0f);
  unit->setParameterValue(1, 0.25f);
  unit->setParameterValue(2, 60);
  double tail = unit->tailSeconds();
  EXPECT_GT(tail, 0.25);
  EXPECT_LT(tail, 9.99);
}

TEST(BuiltinEffects, DeterministicBlockSizeIndependentAndResettable) {
  for (const auto& code : {delay, matrixReverb, distortion, reverb}) {
    SCOPED_TRACE(code.identifier());
    auto in = noise(2, 30000);
    auto a = BuiltinEffects::make(code);
    auto b = BuiltinEffects::make(code);
    ASSERT_TRUE(a->prepare(44100, 1024, 2));
    ASSERT_TRUE(b->prepare(44100, 1024, 2));
    auto big = render(*a, in, 1024);
    auto small = render(*b, in, 37);
    EXPECT_EQ(big, small);
    a->reset();
    EXPECT_EQ(render(*a, in, 1024), big);
  }
}

TEST(BuiltinEffects, ChannelLayoutsAndNamedParameters) {
  auto mrev = BuiltinEffects::make(matrixReverb);
  EXPECT_FALSE(mrev->prepare(44100, 512, 1));
  EXPECT_TRUE(mrev->prepare(44100, 512, 2));
  EXPECT_TRUE(mrev->parameter(13).has_value());
  EXPECT_GT(mrev->tailSeconds(), 0);
  auto dist = BuiltinEffects::make(distortion);
  bool hasDecimation = false;
  for (const auto& p : dist->parameters()) hasDecimation |= p.name == "Decimation";
  EXPECT_TRUE(hasDecimation);
  EXPECT_EQ(BuiltinEffects::make({1, 2, 3}), nullptr);
}

TEST(BuiltinEffects, FullStateRestoresParametersAndRefusesOtherEffects) {
  auto a = BuiltinEffects::make(delay);
  a->setParameterValue(1, 0.25f);
  auto state = a->fullState();
  ASSERT_TRUE(state);
  auto b = BuiltinEffects::make(delay);
  EXPECT_TRUE(b->setFullState(*state));
  EXPECT_EQ(b->parameterValue(1), 0.25f);
  EXPECT_FALSE(BuiltinEffects::make(reverb)->setFullState(*state));
}

TEST(BuiltinEffects, ObserversHearParameterChanges) {
  auto unit = BuiltinEffects::make(delay);
  std::vector<std::pair<uint64_t, float>> heard;
  int token = unit->addParameterObserver([&](uint64_t a, float v) { heard.push_back({a, v}); });
  unit->setParameterValue(2, 500);  // clamped to the range
  unit->removeParameterObserver(token);
  unit->setParameterValue(2, 10);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].first, 2u);
  EXPECT_FLOAT_EQ(heard[0].second, 99.9f);
}

// A loop played through the matrix reverb over and over: with its own modulation the output
// never becomes a copy of the cycle before (not even with whole-second loops at its 1 Hz
// default rate); without modulation it does.
TEST(BuiltinMatrixReverb, OwnModulationNeverRepeatsWithWholeSecondLoops) {
  struct Case {
    float depth;
    bool repeats;
  };
  const int rate = 48000, cycles = 14;
  auto burst = noise(2, rate / 10);
  std::vector<std::vector<float>> in(2, std::vector<float>(size_t(rate * cycles), 0.0f));
  for (int c = 0; c < cycles; ++c)
    for (size_t ch = 0; ch < 2; ++ch) std::copy(burst[ch].begin(), burst[ch].end(), in[ch].begin() + c * rate);
  for (Case k : {Case{-1, false}, Case{0, true}}) {
    SCOPED_TRACE(k.depth);
    auto unit = BuiltinEffects::make(matrixReverb);
    if (k.depth >= 0) {
      ASSERT_TRUE(unit->setParameterValue(13, k.depth));
    }
    ASSERT_TRUE(unit->prepare(rate, 512, 2));
    auto out = render(*unit, in, 512);
    double energy = 0, difference = 0;
    for (const auto& ch : out)
      for (size_t i = size_t(rate * (cycles - 1)); i < ch.size(); ++i) {
        energy += double(ch[i]) * double(ch[i]);
        difference += std::pow(double(ch[i]) - double(ch[i - size_t(rate)]), 2);
      }
    const double residualDb = 10 * std::log10(std::max(difference / energy, 1e-20));
    if (k.repeats) {
      EXPECT_LT(residualDb, -100);
    } else {
      EXPECT_GT(residualDb, -40);
    }
  }
}
