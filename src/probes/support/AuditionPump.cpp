#include "probes/support/AuditionPump.h"

#include "platform/queues/Clock.h"
#include "platform/queues/MainQueue.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace AuditionPump {

void pump(PreviewPlayer& player, double seconds, double slice, const std::function<void()>& afterTick) {
  const double deadline = Clock::monotonicSeconds() + seconds;
  while (Clock::monotonicSeconds() < deadline) {
    MainQueue::runFor(slice);
    player.checkPendingLoopArm(player.currentPosition());
    player.tick();
    if (afterTick) afterTick();
  }
}

std::optional<double> parseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  double value = 0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (*begin == '+') ++begin;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string shortest(double value) {
  char text[64];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  std::string out = text;
  if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
  return out;
}

}  // namespace AuditionPump
