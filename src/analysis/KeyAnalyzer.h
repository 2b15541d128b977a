#pragma once
// Musical key of a sound from a chroma vector and Krumhansl–Kessler profiles, and the source
// pitch (note, chord or none) of a sound. Pure functions, safe on any thread; the file
// analyses block and are run off the main thread by their callers.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace KeyAnalyzer {

// Sharps only, index 0 = C.
const std::array<std::string, 12>& noteNames();

struct Result {
  int keyIndex = 0;  // tonic pitch class, 0 = C
  bool isMinor = false;
  double confidence = 0;     // 0…1
  std::string name() const;  // e.g. "C", "F#m"
};

using Chroma = std::array<double, 12>;

// Pitch class of MIDI number m taken in 0…11; m is rounded half away from zero first.
int pitchClassOf(double midi);

// Summed spectral magnitudes per pitch class over 8192-point frames (hop 4096) of bins loHz…2000 Hz.
// Twelve zeros for fewer than 8192 samples or a non-positive rate.
Chroma chroma(std::span<const float> samples, double sampleRate, double loHz);

// The best of the 24 keys; none for a chroma that is not 12 values or whose sum is not positive.
std::optional<Result> estimateKey(std::span<const double> chroma);

// Key of the first 180 s of a file, channels averaged; none when it cannot be read.
std::optional<Result> analyzeFile(const std::string& path);

// Pearson correlation of two 12-value lists; 0 when either has no variance.
double pearson(std::span<const double> x, std::span<const double> y);

// ---- Source pitch ----

struct PitchDetection {
  double hz = 0;
  double clarity = 0;
};

struct SourcePitch {
  enum class Kind { note, chord, none };
  Kind kind = Kind::none;
  int pitchClass = -1;
  double midi = 0;
  bool minor = false;
  double confidence = 0;

  static SourcePitch noneResult() { return {}; }
  static std::string kindText(Kind kind);  // "note", "chord", "none"
  static std::optional<Kind> kindFromText(const std::string& text);
  std::string name() const;  // "A4", "Am", or "—" for none
};

// YIN fundamental detector; none when the signal is too short for the lag range or no dip
// falls below the threshold.
std::optional<PitchDetection> detectPitch(std::span<const float> samples, double sampleRate, double minHz, double maxHz,
                                          float threshold);

// Share of the 100–5000 Hz energy near the first ten harmonics of f0. 0 unless the sample
// count is a power of two of at least 1024.
double harmonicRatio(std::span<const float> samples, double sampleRate, double f0);

// Share of the 110–4000 Hz energy in narrow spectral peaks, averaged over loud frames.
double tonalPeakRatio(std::span<const float> samples, double sampleRate);

// Note vote, then untuned guard and chord templates. Never fails: none instead.
SourcePitch sourcePitch(std::span<const float> samples, double sampleRate);

// Source pitch of the first 30 s of a file; none when it cannot be read.
SourcePitch analyzeSourcePitch(const std::string& path);

// The note/chord template match of a chroma (templates of 36 candidates); none below 0.5.
SourcePitch templateMatch(const Chroma& chroma);

}  // namespace KeyAnalyzer
