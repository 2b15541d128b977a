#pragma once
// Decisions of the audition player that depend only on its loop mode and a few numbers: the
// stop position, the source duration, the reported position, where a seek lands, where a mode
// change resumes, which loop region a request means and how long its seam crossfade is.
#include "audio/LoopMode.h"

#include <functional>
#include <optional>
#include <utility>

namespace AuditionRules {

using Region = std::pair<double, double>;

// The engine player's stop position: selection end, else trim end, only while the loop is off.
std::optional<double> stopPosition(const LoopMode& mode, std::optional<double> selectionEnd,
                                   std::optional<double> trimEnd);

// fullDuration in the region modes, otherwise the engine player's duration (0 without one).
double sourceDuration(const LoopMode& mode, double fullDuration, std::optional<double> playerDuration);

// Source seconds for the engine player's time t; prefixSeconds is its lead-in length.
double position(const LoopMode& mode, double t, double prefixSeconds, double seamlessEffectiveStart);

// Where a seek to x goes: a target in the engine player's timeline, or out of the loop.
struct SeekPlan {
  bool leaveLoop = false;        // arm the region and change to a whole-file loop at x
  std::optional<double> target;  // engine player seek target (none: nothing to seek)
};
// prefixSeconds: none without an engine player.
SeekPlan seek(const LoopMode& mode, double x, std::optional<double> prefixSeconds, double seamlessEffectiveStart);

// The seek target in a new engine player's timeline when changing to `mode` at source time x.
double transitionTarget(const LoopMode& mode, double x, double prefixSeconds);

// The region a loop request means (both ends present and longer than 0.01 s), filling missing
// ends with the whole source for reverse or mirror requests.
std::optional<Region> resolveLoopRegion(std::optional<double> start, std::optional<double> end, bool reverse,
                                        bool mirror, std::optional<double> sourceDuration);

// A selection or trim pair is kept only when both ends exist and end − start > 0.01.
std::optional<Region> validPair(std::optional<double> start, std::optional<double> end);

// The armed region engages when start ≤ position ≤ end.
bool armEngages(const Region& armed, double position);

struct CrossfadeInputs {
  std::optional<double> overrideSeconds;
  bool mirror = false;
  double autoFadeSeconds = 0.001;
  // Looks at the audio around the loop; absent when there is no file to look at.
  std::function<bool()> regionStartsOnHit;
  std::function<double()> levelStepDb;
};
double loopCrossfadeSeconds(double start, double end, const CrossfadeInputs& inputs);

}  // namespace AuditionRules
