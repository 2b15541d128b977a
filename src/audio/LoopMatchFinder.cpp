#include "audio/LoopMatchFinder.h"

#include "audio/ZeroCrossingFinder.h"
#include "state/AudioFileOpener.h"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace LoopMatchFinder {
namespace {

std::optional<std::vector<float>> readMono(AudioFileReader& file, int64_t startFrame, int64_t frameCount) {
  if (startFrame < 0 || frameCount <= 0 || startFrame + frameCount > file.length()) return std::nullopt;
  PcmBuffer buffer(file.processingFormat(), uint32_t(frameCount));
  file.setFramePosition(startFrame);
  uint32_t got = 0;
  try {
    got = file.read(buffer, uint32_t(frameCount));
  } catch (const AudioFileError&) {
    return std::nullopt;
  }
  if (got == 0) return std::nullopt;
  const uint32_t channels = buffer.channelCount();
  std::vector<float> mono(got, 0.0f);
  for (uint32_t c = 0; c < channels; ++c) {
    for (uint32_t i = 0; i < got; ++i) mono[i] += buffer.channel(c)[i];
  }
  for (auto& v : mono) v /= float(channels);
  return mono;
}

double correlation(const std::vector<float>& a, const std::vector<float>& b) {
  const size_t n = std::min(a.size(), b.size());
  if (n == 0) return -1;
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < n; ++i) {
    ab += double(a[i]) * b[i];
    aa += double(a[i]) * a[i];
    bb += double(b[i]) * b[i];
  }
  if (aa > 1e-12 && bb > 1e-12) return ab / (std::sqrt(aa) * std::sqrt(bb));
  return 0;
}

std::unique_ptr<AudioFileReader> openChecked(const std::string& path, double start, double end) {
  std::unique_ptr<AudioFileReader> file;
  try {
    file = AudioFileOpener::open(path);
  } catch (const AudioFileError&) {
    return nullptr;
  }
  const auto& format = file->processingFormat();
  if (!(format.sampleRate > 0) || format.channelCount == 0 || !(start < end)) return nullptr;
  return file;
}

}  // namespace

std::optional<double> seamCorrelation(const std::string& path, double start, double end) {
  auto file = openChecked(path, start, end);
  if (!file) return std::nullopt;
  const double rate = file->processingFormat().sampleRate;
  const int64_t win = int64_t(rate * 0.02);
  if (win <= 16) return std::nullopt;
  const int64_t s = int64_t(start * rate), e = int64_t(end * rate);
  if (!(win < e - s)) return std::nullopt;
  auto head = readMono(*file, s, win);
  auto tail = readMono(*file, e - win, win);
  if (!head || !tail) return std::nullopt;
  return correlation(*head, *tail);
}

std::optional<Match> bestLoop(const std::string& path, double start, double end) {
  auto file = openChecked(path, start, end);
  if (!file) return std::nullopt;
  auto quietest = ZeroCrossingFinder::nearestZeroCrossing(path, start, 0.05);
  const double rate = file->processingFormat().sampleRate;
  const int64_t win = int64_t(rate * 0.02);
  const int64_t reach = int64_t(rate * 0.06);
  if (win <= 16) return std::nullopt;
  const double loopStart = quietest.value_or(start);
  const int64_t startFrame = int64_t(loopStart * rate);
  auto head = readMono(*file, startFrame, win);
  if (!head) return std::nullopt;
  const bool headRising = head->size() >= 2 && (*head)[0] <= (*head)[1];
  const int64_t endFrame0 = int64_t(end * rate);
  double best = -std::numeric_limits<double>::infinity();
  int64_t bestEnd = endFrame0;
  for (int64_t i = -reach; i <= reach; ++i) {
    const int64_t d = endFrame0 + i;
    if (d - win < 0 || d >= file->length() || d <= startFrame + win) continue;
    auto tail = readMono(*file, d - win, win);
    if (!tail) continue;
    double score = correlation(*head, *tail);
    const size_t n = tail->size();
    const bool tailRising = n >= 2 && (*tail)[n - 2] <= (*tail)[n - 1];
    if (tailRising != headRising) score -= 0.35;
    score -= std::min(0.5 * std::fabs(double(tail->back())), 0.15);
    if (score > best) {
      best = score;
      bestEnd = d;
    }
  }
  return Match{loopStart, double(bestEnd) / rate, best};
}

}  // namespace LoopMatchFinder
