#pragma once
// How long the probes that record playback wait: a span of the played output as well as of the
// host clock. A device that takes samples slower than real time (a slow clock, cycles it skips
// on a busy machine) would otherwise leave a recording shorter than the gestures and loop rounds
// it is measured on. A device that stalls holds the wait back for at most a bounded time.
// Main thread.
#include <functional>

class AudioGraph;

namespace OutputWait {

// A device this many times slower than real time still gets its span.
constexpr double maxSlowdown = 4;
// Added to the bound, for a device that starts late.
constexpr double graceSeconds = 2;

// Whether to go on waiting for a span of `seconds`, after `hostElapsed` seconds of the host
// clock and `outputElapsed` seconds of the output.
bool keepWaiting(double seconds, double hostElapsed, double outputElapsed);

// Seconds of output the engine has rendered for its device so far.
double renderedSeconds(const AudioGraph& graph);

// Calls `step` until a span of `seconds` has passed on both clocks, or the bound; `outputClock`
// reads the output's seconds.
void wait(double seconds, const std::function<double()>& outputClock, const std::function<void()>& step);

}  // namespace OutputWait
