#pragma once
// Onsets (transients) of audio files: spectral flux with peak picking, attack refinement and a
// level-rise test; a whole-file map with a small cache, an onset search around a time and the
// snapping of a time to the nearest transient. Runs on the caller's thread; the cache is locked.
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace TransientFinder {

struct Onset {
  double seconds = 0;
  float strength = 0;  // 1.0 for the strongest onset of the analysis
};

struct Detection {
  long long sample = 0;
  float flux = 0;
};

// Steps, exposed for tests.
std::vector<float> spectralFlux(std::span<const float> x, int hop);
std::vector<Detection> detect(std::span<const float> x, double sampleRate);
long long refine(std::span<const float> x, long long frameStart, double sampleRate);
bool levelRises(std::span<const float> x, long long onset, double sampleRate);

// Onsets over the file's first 20 minutes, by time; none when the file cannot be opened.
std::optional<std::vector<Onset>> map(const std::string& path);

// Onsets within radius (+1024 samples) of a time; none when the file cannot be read there.
std::optional<std::vector<Onset>> onsets(const std::string& path, double around, double radius, double context);

// The best onset near a time for a sensitivity 0…1 (clamped; NaN counts as 0).
std::optional<double> nearestTransient(const std::string& path, double nearSeconds, double sensitivity);

// Cached map keys, oldest first (tests).
std::vector<std::string> cachedMapKeys();
void clearMapCache();

}  // namespace TransientFinder
