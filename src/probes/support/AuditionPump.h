#pragma once
// What the audition probes share: the application's position tick run by hand while the main
// loop turns, and the strict number parsing of their arguments. Main thread.
#include "audition/PreviewPlayer.h"

#include <functional>
#include <optional>
#include <string>

namespace AuditionPump {

// Turns the main loop for `seconds` in slices of `slice`, running one audition tick (arm check,
// graph-change resume, envelopes) after each; `afterTick` sees the player after every tick.
void pump(PreviewPlayer& player, double seconds, double slice = 1.0 / 30,
          const std::function<void()>& afterTick = nullptr);

// The whole word as a finite decimal number in the C locale; none for anything else
// (leading blanks, trailing letters, empty text, inf or nan).
std::optional<double> parseNumber(const std::string& text);

// "kylla" / "EI"-style words are the probes' own; this gives the shortest round-trip text of a
// double with at least one fractional digit ("0.0", "1.5").
std::string shortest(double value);

}  // namespace AuditionPump
