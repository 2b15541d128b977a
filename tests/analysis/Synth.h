/*
 * Builds mono float signals for the tests. addTone is the base of the pitched ones: it mixes one
 * faded harmonic tone into a buffer that already has its size, and tone, chord and melody allocate
 * that buffer and call it for each note. noise and drumPattern draw from a generator seeded by the
 * caller, so a test hears the same signal on each run. Lengths given in seconds are cut down to
 * whole samples.
 */
#pragma once
// Signals the analysis tests synthesise: harmonic tones, chords, scales, drum hits, noise.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace Synth {

// MIDI 69 is 440 Hz and 12 steps double the frequency, so 57 gives 220 Hz.
inline double midiHz(double midi) { return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0); }

// Adds a tone with `harmonics` partials of amplitude 1/h, a 10 ms fade at both ends.
inline void addTone(std::vector<float>& out, double rate, double hz, size_t start, size_t length, double amplitude,
                    int harmonics) {
  const double fade = 0.01 * rate;
  for (size_t i = 0; i < length && start + i < out.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    double value = 0;
    for (int h = 1; h <= harmonics; ++h) {
      // A partial at or above half the rate would fold back as a false lower tone. Later partials
      // are higher still, so the loop can end here.
      if (h * hz >= rate / 2) break;
      value += std::sin(2 * M_PI * hz * h * t) / h;
    }
    double envelope = 1.0;
    if (static_cast<double>(i) < fade) envelope = static_cast<double>(i) / fade;
    // At 48 kHz the fade is 480 samples, so a burst of 960 touches full level just at sample 480.
    // This line replaces the fade-in value, so a tone must last at least two fades for both ramps
    // to be whole.
    if (static_cast<double>(length - i) < fade) envelope = static_cast<double>(length - i) / fade;
    out[start + i] += static_cast<float>(amplitude * envelope * value);
  }
}

inline std::vector<float> tone(double rate, double hz, double seconds, int harmonics = 6, double amplitude = 0.3) {
  std::vector<float> out(static_cast<size_t>(seconds * rate));
  addTone(out, rate, hz, 0, out.size(), amplitude, harmonics);
  return out;
}

// Several MIDI notes sounding together.
inline std::vector<float> chord(double rate, const std::vector<double>& midis, double seconds) {
  std::vector<float> out(static_cast<size_t>(seconds * rate));
  // Five partials of amplitude 1/h peak at about 1.58, so a triad at 0.2 per note stays within
  // about 0.95.
  for (double m : midis) addTone(out, rate, midiHz(m), 0, out.size(), 0.2, 5);
  return out;
}

// Notes one after another, each `noteSeconds` long.
inline std::vector<float> melody(double rate, const std::vector<double>& midis, double noteSeconds) {
  const auto noteLength = static_cast<size_t>(noteSeconds * rate);
  std::vector<float> out(noteLength * midis.size());
  for (size_t i = 0; i < midis.size(); ++i) {
    // Each note fades at both ends, so neighbours meet near zero and the joins make no click.
    addTone(out, rate, midiHz(midis[i]), i * noteLength, noteLength, 0.3, 5);
  }
  return out;
}

inline std::vector<float> noise(size_t count, double amplitude, uint32_t seed) {
  // The standard fixes the output of mt19937 but not how the distribution maps it, so the exact
  // samples may differ between standard libraries.
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> out(count);
  for (float& v : out) v = static_cast<float>(amplitude) * uniform(generator);
  return out;
}

}  // namespace Synth

namespace Synth {

// A drum pattern at 48 kHz: kicks and snares at the given times over a quiet 55 Hz hum.
struct DrumPattern {
  std::vector<float> samples;
  std::vector<double> hits;  // seconds, in time order
};

inline DrumPattern drumPattern(double seconds, uint32_t seed) {
  const double rate = 48000;
  DrumPattern pattern;
  pattern.samples.assign(static_cast<size_t>(seconds * rate), 0.0f);
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (size_t i = 0; i < pattern.samples.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    pattern.samples[i] = static_cast<float>(0.1 * std::sin(2 * M_PI * 55 * t) + 0.003 * uniform(generator));
  }
  // For 4 s the hits run from 0.25 to 3.25, seven in all, since 3.75 + 0.3 passes the end. They
  // last 0.2 s and start 0.5 s apart, so they never overlap.
  for (double hit = 0.25; hit + 0.3 < seconds; hit += 0.5) {
    // 0.25 × 2 truncates to 0, a kick, and 0.75 × 2 to 1, a snare, so the two alternate.
    const bool kick = static_cast<int>(hit * 2) % 2 == 0;
    const auto start = static_cast<size_t>(hit * rate);
    for (size_t j = 0; j < static_cast<size_t>(0.2 * rate) && start + j < pattern.samples.size(); ++j) {
      const double t = static_cast<double>(j) / rate;
      // The kick is a sine that grows from zero, while the snare's noise is loud from its first
      // sample, so a finder meets both a soft and a hard attack.
      const double value = kick ? 0.8 * std::exp(-12 * t) * std::sin(2 * M_PI * (50 + 100 * std::exp(-30 * t)) * t)
                                : std::exp(-25 * t) * (0.45 * uniform(generator) + 0.25 * std::sin(2 * M_PI * 185 * t));
      pattern.samples[start + j] += static_cast<float>(value);
    }
    pattern.hits.push_back(static_cast<double>(start) / rate);
  }
  return pattern;
}

}  // namespace Synth
