/*
 * Reads, checks and stores the main window's frame as four numbers in the order x, y, width,
 * height, which saved and store must share. A stored value is taken whole or not at all. It is not
 * checked against a screen on loading; the caller does that with fitted.
 */
#include "app/MainWindowFrame.h"

#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/formats/JsonDecode.h"
#include "state/DefaultsFile.h"

#include <algorithm>
#include <cmath>

namespace MainWindowFrame {

namespace {

// Within [low, high]; low wins when the range is empty.
double clamp(double value, double low, double high) { return std::max(low, std::min(value, high)); }

}  // namespace

std::optional<Rect> saved(const nlohmann::json& defaults) {
  if (!defaults.is_object()) return std::nullopt;
  auto found = defaults.find(defaultsKey);
  if (found == defaults.end() || !found->is_array() || found->size() != 4) return std::nullopt;
  double numbers[4] = {};
  for (size_t i = 0; i < 4; ++i) {
    const auto& element = (*found)[i];
    if (!element.is_number()) return std::nullopt;
    numbers[i] = element.get<double>();
    // NaN needs the finite test, since its comparison with the limit is false and would let it
    // through.
    if (!std::isfinite(numbers[i]) || std::fabs(numbers[i]) > 1e6) return std::nullopt;
  }
  if (numbers[2] <= 0 || numbers[3] <= 0) return std::nullopt;
  return Rect{numbers[0], numbers[1], numbers[2], numbers[3]};
}

Rect fitted(const Rect& frame, const std::optional<Rect>& screen, double minimumWidth, double minimumHeight) {
  Rect out = frame;
  out.width = std::max(out.width, minimumWidth);
  out.height = std::max(out.height, minimumHeight);
  if (!screen) return out;
  // The minimum wins over the screen: a minimum of 900 on a screen 800 wide stays 900.
  out.width = std::max(minimumWidth, std::min(out.width, screen->width));
  out.height = std::max(minimumHeight, std::min(out.height, screen->height));
  // On a screen from 0 to 1920, a window 1000 wide at x 1500 moves to 920. One wider than the
  // screen leaves an empty range and starts at the left edge.
  out.x = clamp(out.x, screen->x, screen->x + screen->width - out.width);
  out.y = clamp(out.y, screen->y, screen->y + screen->height - out.height);
  return out;
}

std::optional<Rect> load(const std::string& defaultsFile) { return saved(DefaultsFile::read(defaultsFile)); }

void store(const std::string& defaultsFile, const Rect& frame, std::function<void(const Failure&)> done) {
  DefaultsFile::setKey(defaultsFile, defaultsKey, {frame.x, frame.y, frame.width, frame.height}, std::move(done));
}

}  // namespace MainWindowFrame
