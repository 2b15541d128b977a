#pragma once
// A sound system can keep a caller for good: libjack on a lock in its shared state that a killed
// client left behind or on a stopped server, PulseAudio on a stopped server, ALSA on a hung
// driver. So every step into one (listing, opening, starting, stopping, closing, MIDI ports)
// runs on a thread of its own and is waited for only so long. A step of a system that has not
// come back keeps that system out of the process until it does: the callers go on at once with
// the other systems, and the log says so once, and once again when it answers.
//
// A JACK step first takes the lock the user's processes share around JACK clients
// (JackClientLock); the time limit starts once it holds it, so it measures JACK's answer and not
// our own queue.
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace SoundGate {

enum class System { jack, pulse, alsa };

// The system's name as the log gives it ("JACK", "PulseAudio", "ALSA").
const char* name(System system);

// Runs the step on a thread of its own; false when it did not finish within the limit (it goes
// on there, and its effects may still come) or was not started because an earlier step of the
// system is still out. A step run from a step runs in place.
[[nodiscard]] bool runStep(System system, std::function<void()> step);

// The step's result, or none as above.
template <class Result>
std::optional<Result> run(System system, std::function<Result()> step) {
  auto result = std::make_shared<std::optional<Result>>();
  if (!runStep(system, [result, step = std::move(step)] { result->emplace(step()); })) return std::nullopt;
  return std::move(*result);
}

// A step of the system is out now: the system is left alone.
bool isStuck(System system);
// How long a step is waited for, from the moment it may call the system; the tests shorten it.
double limitSeconds();
void setLimitSeconds(double seconds);

}  // namespace SoundGate
