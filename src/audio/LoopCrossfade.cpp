#include "audio/LoopCrossfade.h"

#include "platform/media/VectorOps.h"
#include "state/AudioFileOpener.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace LoopCrossfade {
namespace {

float rms(const std::vector<float>& x, size_t from, size_t count) {
  if (count == 0) return 0;
  return std::sqrt(VectorOps::meanSquare(x.data() + from, count));
}
float rms(const std::vector<float>& x) { return rms(x, 0, x.size()); }

std::unique_ptr<AudioFileReader> openQuietly(const std::string& path) {
  try {
    return AudioFileOpener::open(path);
  } catch (const AudioFileError&) {
    return nullptr;
  }
}

}  // namespace

bool readExact(AudioFileReader& file, int64_t start, PcmBuffer& into, uint32_t frames) {
  if (start < 0 || start + int64_t(frames) > file.length() || into.frameCapacity() < frames) return false;
  if (into.channelCount() != file.processingFormat().channelCount) return false;
  PcmBuffer temporary(into.format(), frames);
  file.setFramePosition(start);
  into.setFrameLength(0);
  while (into.frameLength() < frames) {
    uint32_t got = 0;
    try {
      got = file.read(temporary, frames - into.frameLength());
    } catch (const AudioFileError&) {
      return false;
    }
    if (got == 0) return false;
    for (uint32_t c = 0; c < into.channelCount(); ++c) {
      std::memcpy(into.channel(c) + into.frameLength(), temporary.channel(c), got * sizeof(float));
    }
    into.setFrameLength(into.frameLength() + got);
  }
  return true;
}

float correlation(const std::vector<float>& a, const std::vector<float>& b) {
  const size_t n = std::min(a.size(), b.size());
  if (n <= 1) return 0;
  const float ab = VectorOps::dot(a.data(), b.data(), n);
  const float aa = VectorOps::dot(a.data(), a.data(), n);
  const float bb = VectorOps::dot(b.data(), b.data(), n);
  const float denominator = std::sqrt(aa * bb);
  return denominator > 1e-12f ? ab / denominator : 0.0f;
}

std::vector<float> blend(const std::vector<float>& outgoing, const std::vector<float>& incoming, BlendMode mode) {
  const size_t n = std::min(outgoing.size(), incoming.size());
  if (n < 2) return {};
  double w = 0;
  if (mode == BlendMode::adaptive) w = std::clamp((double(correlation(outgoing, incoming)) - 0.1) * 2, 0.0, 1.0);
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) {
    const double a = M_PI * double(i) / double(n - 1);
    const double e = 0.5 - 0.5 * std::cos(a);
    const double gOut = (1 - w) * std::cos(a / 2) + w * (1 - e);
    const double gIn = (1 - w) * std::sin(a / 2) + w * e;
    out[i] = float(gOut * outgoing[i] + gIn * incoming[i]);
  }
  return out;
}

std::vector<float> blendMirrorSeam(const std::vector<float>& outgoing, const std::vector<float>& incoming, int rise) {
  const size_t n = std::min(outgoing.size(), incoming.size());
  if (n < 2) return {};
  const size_t r = size_t(std::clamp<int64_t>(rise, 2, int64_t(n)));
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) {
    const double gOut = 0.5 + 0.5 * std::cos(M_PI * double(i) / double(n - 1));
    const double gIn = i < r ? 0.5 - 0.5 * std::cos(M_PI * double(i) / double(r - 1)) : 1.0;
    out[i] = float(outgoing[i] * gOut + incoming[i] * gIn);
  }
  return out;
}

std::vector<float> envelopeCorrected(const std::vector<float>& seam, const std::vector<float>& outgoing,
                                     const std::vector<float>& incoming, double sampleRate) {
  const size_t n = seam.size();
  const size_t win = std::max<size_t>(64, size_t(sampleRate * 0.03));
  if (n < 2 * win || outgoing.size() < n || incoming.size() < n) return seam;
  const size_t ref = std::max<size_t>(64, std::min(n, size_t(sampleRate * 0.05)));
  const float l0 = rms(outgoing, 0, std::min(ref, outgoing.size()));
  const size_t tailRef = std::min(ref, incoming.size());
  const float l1 = rms(incoming, incoming.size() - tailRef, tailRef);
  if (!(l0 > 1e-6f) || !(l1 > 1e-6f)) return seam;

  const size_t hop = win / 2;
  std::vector<std::pair<double, float>> gains;
  for (size_t s = 0; s + win <= n; s += hop) {
    const float u = rms(seam, s, win);
    const double t = double(s + hop);
    const double x = t / double(n);
    const double target = l0 + (l1 - l0) * x * x;
    const float g = u > 1e-6f ? std::clamp(float(target / u), 0.5f, 2.0f) : 1.0f;
    gains.emplace_back(t, g);
  }
  const size_t taper = std::max<size_t>(32, std::min(n / 4, size_t(sampleRate * 0.05)));
  const float pi = 3.1415925f;
  std::vector<float> out = seam;
  size_t j = 0;
  for (size_t i = 0; i < n; ++i) {
    const double di = double(i);
    float g;
    if (di <= gains.front().first) {
      g = gains.front().second;
    } else if (di >= gains.back().first) {
      g = gains.back().second;
    } else {
      while (j + 1 < gains.size() && gains[j + 1].first < di) ++j;
      const auto& [t0, g0] = gains[j];
      const auto& [t1, g1] = gains[j + 1];
      const float v = 0.5f - 0.5f * std::cos(pi * float(di - t0) / float(std::max(1.0, t1 - t0)));
      g = g0 * (1 - v) + g1 * v;
    }
    float f = 1;
    if (i < taper) {
      f = 0.5f - 0.5f * std::cos(pi * float(i) / float(taper));
    } else if (i >= n - taper) {
      f = 0.5f - 0.5f * std::cos(pi * float(n - 1 - i) / float(taper));
    }
    out[i] = seam[i] * (1 + (g - 1) * f);
  }
  return out;
}

std::optional<std::vector<float>> readMono(AudioFileReader& file, int64_t start, int64_t count) {
  if (start < 0 || count <= 0 || start + count > file.length() || count > int64_t(UINT32_MAX)) return std::nullopt;
  PcmBuffer buffer(file.processingFormat(), uint32_t(count));
  if (!readExact(file, start, buffer, uint32_t(count)) || buffer.frameLength() == 0) return std::nullopt;
  const uint32_t channels = buffer.channelCount();
  std::vector<float> mono(buffer.channel(0), buffer.channel(0) + count);
  for (uint32_t c = 1; c < channels; ++c) VectorOps::add(mono.data(), buffer.channel(c), mono.data(), size_t(count));
  if (channels > 1) VectorOps::scale(mono.data(), 1.0f / float(channels), mono.data(), size_t(count));
  return mono;
}

bool tailDecaysAfter(const std::string& path, int64_t endFrame, int64_t windowFrames) {
  auto file = openQuietly(path);
  if (!file) return false;
  const int64_t h = std::min(file->length() - endFrame, windowFrames);
  if (h <= 256 || endFrame < h) return false;
  auto before = readMono(*file, endFrame - h, h);
  auto after = readMono(*file, endFrame, h);
  if (!before || !after) return false;
  const float b = rms(*before);
  if (!(b > 1e-6f)) return false;
  return rms(*after) < 0.5f * b;
}

std::optional<int64_t> refineMirrorJoint(const std::string& path, int64_t startFrame, int64_t endFrame) {
  auto file = openQuietly(path);
  if (!file) return std::nullopt;
  const double rate = file->processingFormat().sampleRate;
  if (!(rate > 0) || startFrame < 0 || startFrame >= endFrame) return std::nullopt;
  const int64_t w = int64_t(rate * 0.02);
  const int64_t lo = std::max(startFrame + w, endFrame - w);
  const int64_t hi = std::min(file->length() - 2, endFrame + w);
  if (lo >= hi) return std::nullopt;
  auto head = readMono(*file, startFrame, 2);
  auto x = readMono(*file, lo, hi - lo + 2);
  if (!head || !x) return std::nullopt;
  const float s0 = (*head)[0];
  const float slope0 = (*head)[1] - s0;
  int64_t best = lo;
  float bestCost = INFINITY;
  for (int64_t j = lo; j < hi; ++j) {
    const float xj = (*x)[size_t(j - lo)];
    const float xn = (*x)[size_t(j - lo + 1)];
    const float cost = std::fabs(xj - s0) + std::fabs((xn - xj) - slope0);
    if (cost < bestCost) {
      bestCost = cost;
      best = j;
    }
  }
  return best;
}

bool regionStartsOnHit(const std::string& path, int64_t startFrame) {
  auto file = openQuietly(path);
  if (!file) return false;
  const double rate = file->processingFormat().sampleRate;
  if (!(rate > 0)) return false;
  const int64_t pre = int64_t(rate * 0.03), gap = int64_t(rate * 0.002), post = int64_t(rate * 0.02);
  if (startFrame - gap - pre < 0 || startFrame + post > file->length()) return false;
  auto before = readMono(*file, startFrame - gap - pre, pre);
  auto after = readMono(*file, startFrame, post);
  if (!before || !after) return false;
  const float a = rms(*after);
  if (!(a > 1e-5f)) return false;
  const float b = rms(*before);
  if (b < 1e-6f) return true;
  return a >= 2 * b;
}

double loopLevelStepDb(const std::string& path, int64_t startFrame, int64_t endFrame) {
  auto file = openQuietly(path);
  if (!file) return 0;
  const double rate = file->processingFormat().sampleRate;
  if (!(rate > 0)) return 0;
  const int64_t w = std::min((endFrame - startFrame) / 4, int64_t(rate * 0.05));
  if (w <= 128) return 0;
  auto head = readMono(*file, startFrame, w);
  auto tail = readMono(*file, endFrame - w, w);
  if (!head || !tail) return 0;
  const float h = rms(*head), t = rms(*tail);
  if (!(h > 1e-6f) || !(t > 1e-6f)) return 0;
  return 20 * std::log10(double(h) / double(t));
}

}  // namespace LoopCrossfade
