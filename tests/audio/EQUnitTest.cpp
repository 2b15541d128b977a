#include "platform/dsp/EQUnit.h"

#include "audio/EQSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// Level in dB of a sine at `frequency` after the unit, measured on the settled second half.
double measuredGainDb(const EQSettings& settings, double rate, double frequency) {
  EQUnit unit(6);
  settings.apply(unit);
  unit.prepare(rate, 1);
  const uint32_t frames = uint32_t(rate);  // one second
  std::vector<float> x(frames);
  for (uint32_t i = 0; i < frames; ++i) x[i] = float(0.25 * std::sin(2 * M_PI * frequency * i / rate));
  std::vector<float> y = x;
  for (uint32_t at = 0; at < frames; at += 4096) {
    float* p = y.data() + at;
    unit.processInPlace(&p, 1, std::min<uint32_t>(4096, frames - at));
  }
  double in = 0, out = 0;
  for (uint32_t i = frames / 2; i < frames; ++i) {
    in += double(x[i]) * x[i];
    out += double(y[i]) * y[i];
  }
  return 10 * std::log10(out / in);
}

}  // namespace

TEST(EQUnit, SameResponseAt44_1And48kHzAtTheBandFrequencies) {
  struct Case {
    const char* name;
    EQBand band;
    size_t position;
    double expectedDb;  // at the band frequency
  };
  const Case cases[] = {
      {"peak +9 dB", {EQBand::Kind::peak, 2500, 9, 1.2, true}, 3, 9},
      {"peak -12 dB narrow", {EQBand::Kind::peak, 400, -12, 0.3, true}, 2, -12},
      {"low shelf +6 dB", {EQBand::Kind::lowShelf, 120, 6, 1, true}, 1, 3},
      {"high shelf -8 dB", {EQBand::Kind::highShelf, 8000, -8, 1, true}, 4, -4},
      {"low cut", {EQBand::Kind::loCut, 40, 0, 0.7, true}, 0, -3.01},
      {"high cut", {EQBand::Kind::hiCut, 16000, 0, 0.7, true}, 5, -3.01},
  };
  for (const auto& c : cases) {
    EQSettings settings = EQSettings::flat();
    settings.bands[c.position] = c.band;
    double at44 = measuredGainDb(settings, 44100, c.band.frequency);
    double at48 = measuredGainDb(settings, 48000, c.band.frequency);
    EXPECT_NEAR(at44, at48, 0.2) << c.name;
    EXPECT_NEAR(at48, c.expectedDb, 0.2) << c.name;
  }
}

TEST(EQUnit, NeutralSettingsLeaveSamplesBitIdentical) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> noise(-1, 1);
  std::vector<float> left(5000), right(5000);
  for (auto& v : left) v = noise(random);
  for (auto& v : right) v = noise(random);
  struct Case {
    const char* name;
    EQSettings settings;
  };
  const Case cases[] = {
      {"flat", EQSettings::flat()},
      {"no bands", EQSettings{}},
      {"gains that are exactly zero", EQSettings::fromLegacy(0, 0, 0)},
  };
  for (const auto& c : cases) {
    EQUnit unit(6);
    c.settings.apply(unit);
    unit.setBypass(false);  // even with the unit engaged, bypassed bands leave the signal alone
    unit.prepare(48000, 2);
    std::vector<float> l = left, r = right;
    float* channels[] = {l.data(), r.data()};
    unit.processInPlace(channels, 2, 5000);
    EXPECT_TRUE(l == left && r == right) << c.name;
  }
}

TEST(EQUnit, GlobalGainScalesAndIsClamped) {
  EQUnit unit(0);
  unit.setGlobalGain(-6.0206f);
  unit.prepare(44100, 1);
  std::vector<float> x(100, 0.5f);
  float* p = x.data();
  unit.processInPlace(&p, 1, 100);
  EXPECT_NEAR(x[50], 0.25f, 1e-5);
  unit.setGlobalGain(100);
  EXPECT_EQ(unit.globalGain(), 24.0f);
  unit.setGlobalGain(-200);
  EXPECT_EQ(unit.globalGain(), -96.0f);
}
