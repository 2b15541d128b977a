#pragma once
// libjack can wait for good: on a lock in its shared state that a killed client left behind, or
// on our own lock file while another process holds it. So every JACK step (listing, opening,
// starting, stopping, closing) runs on a thread of its own and is waited for only so long. A step
// that has not come back keeps JACK out of the process until it does: the callers go on at once
// with the other sound systems, and the log says so.
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace JackGate {

// Runs the step on a thread of its own; false when it did not finish within the limit (it goes
// on there, and its effects may still come) or was not started because an earlier one is still
// out. A step run from a step runs in place.
[[nodiscard]] bool runStep(std::function<void()> step);

// The step's result, or none as above.
template <class Result>
std::optional<Result> run(std::function<Result()> step) {
  auto result = std::make_shared<std::optional<Result>>();
  if (!runStep([result, step = std::move(step)] { result->emplace(step()); })) return std::nullopt;
  return std::move(*result);
}

// A step is out now: JACK is left alone.
bool isStuck();
// How long a step is waited for; the tests shorten it.
double limitSeconds();
void setLimitSeconds(double seconds);

}  // namespace JackGate
