#pragma once
// Clocks passed into decisions, so tests can replace them.
#include <chrono>
#include <functional>

namespace Clock {

using Date = std::chrono::system_clock::time_point;
using WallClock = std::function<Date()>;

inline Date now() { return std::chrono::system_clock::now(); }
inline WallClock system() {
  return [] { return now(); };
}
// Monotonic seconds for pacing and durations.
inline double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
inline Date distantPast() { return Date{} - std::chrono::hours(24 * 365 * 200LL); }

}  // namespace Clock
