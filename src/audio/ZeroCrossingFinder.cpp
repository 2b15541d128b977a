#include "audio/ZeroCrossingFinder.h"

#include "state/AudioFileOpener.h"

#include <algorithm>
#include <cmath>

namespace ZeroCrossingFinder {

std::optional<double> nearestZeroCrossing(const std::string& path, double nearSeconds, double windowSeconds) {
  std::unique_ptr<AudioFileReader> file;
  try {
    file = AudioFileOpener::open(path);
  } catch (const AudioFileError&) {
    return std::nullopt;
  }
  const double rate = file->processingFormat().sampleRate;
  const uint32_t channels = file->processingFormat().channelCount;
  if (!(rate > 0) || channels == 0) return std::nullopt;
  if (!std::isfinite(nearSeconds * rate) || !std::isfinite(windowSeconds * rate)) return std::nullopt;
  const int64_t centre = int64_t(std::min(std::max(0.0, nearSeconds) * rate, 4.6e18));
  const int64_t half = int64_t(std::clamp(windowSeconds * rate, -4.6e18, 4.6e18));
  const int64_t start = std::max<int64_t>(centre - half, 0);
  const int64_t end = std::min<int64_t>(centre + half, file->length());
  if (end <= start || end - start > int64_t(UINT32_MAX)) return std::nullopt;
  const uint32_t count = uint32_t(end - start);
  PcmBuffer buffer(file->processingFormat(), count);
  file->setFramePosition(start);
  try {
    if (file->read(buffer, count) != count) return std::nullopt;
  } catch (const AudioFileError&) {
    return std::nullopt;
  }
  uint32_t best = 0;
  float bestRating = INFINITY;
  for (uint32_t f = 0; f < count; ++f) {
    float rating = 0;
    for (uint32_t c = 0; c < channels; ++c) rating = std::max(rating, std::fabs(buffer.channel(c)[f]));
    if (rating < bestRating) {
      bestRating = rating;
      best = f;
    }
  }
  return double(start + best) / rate;
}

}  // namespace ZeroCrossingFinder
