#pragma once
// Measurements the page asks for: a file's peak and RMS level (kept in the library), a gain
// suggestion for the loaded sound, selection edges snapped to transients or quiet frames, the
// loaded sound's onset map and how well a loop's seam joins. The audio work runs off the main
// thread; no events.
#include <optional>
#include <string>

class NativeBridge;

namespace LevelHandlers {

void install(NativeBridge& bridge);

struct Levels {
  double peak = 0;  // linear
  double peakDb = -120;
  double rmsDb = -120;
};
// Peak and RMS over every sample, read in blocks of 262,144 frames; none when unreadable.
std::optional<Levels> measureLevels(const std::string& path);

// The gain that brings a sample peak to -1 dBFS, at most +24 dB; 0 for silence.
double suggestedGain(double peak);
// The loop crossfade for a seam: 3 ms for a perfect match up to 80 ms for a poor one, never more
// than an eighth of the loop.
double suggestedLoopFade(double length, double correlation);

}  // namespace LevelHandlers
