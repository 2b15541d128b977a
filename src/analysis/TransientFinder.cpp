/*
 * Finds the moments where sound sets in and gives them as times with relative strengths. Both
 * map() and onsets() read mono audio and pass it to detect(), which takes peaks of the spectral
 * flux, moves each to its attack with refine() and drops those that levelRises() rejects.
 * nearestTransient() then scores what onsets() returns. The results of map() are kept in a small
 * cache shared between threads; its lock is held for lookup and storing, not during the analysis.
 */
#include "analysis/TransientFinder.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "analysis/AnalysisFile.h"
#include "analysis/PowerSpectrum.h"
#include "platform/files/FileIO.h"

namespace TransientFinder {

namespace {

constexpr int kFft = 1024;
constexpr int kBins = kFft / 2;
constexpr size_t kCacheLimit = 8;

// Guards mapCache and mapCacheOrder together. Both must hold the same keys, the order list running
// from the oldest insertion to the newest; a cache hit does not move its key.
std::mutex mapLock;
std::map<std::string, std::vector<Onset>> mapCache;
std::vector<std::string> mapCacheOrder;

long long truncated(double value) { return static_cast<long long>(std::trunc(value)); }

float largestLevel(std::span<const float> x, long long from, long long to) {
  float peak = 0;
  for (long long i = std::max(0LL, from); i < to && i < static_cast<long long>(x.size()); ++i) {
    peak = std::max(peak, std::fabs(x[static_cast<size_t>(i)]));
  }
  return peak;
}

// Largest |x| over any range [from, to) of a fixed span in constant time (a sparse table):
// refining an onset asks for two windows at every candidate position.
class RangeMax {
 public:
  // Row k holds, at index i, the largest |x| of the 2^k samples starting at i. Each row comes from
  // the one below by joining two neighbouring halves, so building costs about n log n steps and as
  // much memory.
  RangeMax(std::span<const float> x, long long from, long long to) : from_(from) {
    const auto n = static_cast<size_t>(std::max(0LL, to - from));
    levels_.emplace_back(n);
    for (size_t i = 0; i < n; ++i) levels_[0][i] = std::fabs(x[static_cast<size_t>(from) + i]);
    for (size_t width = 2; width <= n; width *= 2) {
      // This reference points into levels_ and must not be used after the push_back below, which
      // may move the rows.
      const std::vector<float>& below = levels_.back();
      std::vector<float> level(n - width + 1);
      for (size_t i = 0; i < level.size(); ++i) level[i] = std::max(below[i], below[i + width / 2]);
      levels_.push_back(std::move(level));
    }
  }

  // Ranges lie inside the span; an empty range has level 0.
  float max(long long from, long long to) const {
    if (to <= from) return 0;
    const auto begin = static_cast<size_t>(from - from_);
    const auto count = static_cast<size_t>(to - from);
    // Picks the widest power of two that fits the range, then covers the range with two such
    // windows, one from each end. For count 5 the level is 2, so windows of 4 start at begin and
    // begin + 1; their overlap does no harm to a maximum.
    size_t level = 0;
    while ((size_t{2} << level) <= count) ++level;
    const std::vector<float>& row = levels_[level];
    return std::max(row[begin], row[begin + count - (size_t{1} << level)]);
  }

 private:
  long long from_;
  std::vector<std::vector<float>> levels_;
};

// The modification time is part of the key, so a file changed on disk misses the cache and is
// analysed again. Its former entry stays until it is evicted. A time that cannot be read counts as
// 0.
std::string cacheKey(const std::string& path) {
  const double modified = FileIO::modificationTime(path).value_or(0.0);
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", modified);
  return path + "|" + text;
}

}  // namespace

std::vector<float> spectralFlux(std::span<const float> x, int hop) {
  if (x.size() < static_cast<size_t>(kFft) || hop <= 0) return {};
  PowerSpectrum spectrum(kFft);
  if (!spectrum.valid()) return {};
  // Counts only frames that fit whole: 2048 samples with a hop of 128 give 1024 / 128 + 1 = 9.
  const size_t frames = (x.size() - kFft) / static_cast<size_t>(hop) + 1;
  std::vector<float> flux(frames, 0.0f);
  // Spectra of the last three frames, reused in turn.
  std::vector<std::vector<float>> ring(3, std::vector<float>(kBins));
  for (size_t i = 0; i < frames; ++i) {
    std::vector<float>& current = ring[i % 3];
    spectrum.power(x.data() + i * static_cast<size_t>(hop), current.data());
    // The first two frames have nothing two frames back to compare with, so their flux stays 0.
    // From i = 2 on, the three slots still hold that earlier spectrum.
    if (i < 2) continue;
    const std::vector<float>& earlier = ring[(i - 2) % 3];
    float sum = 0;
    for (int k = 0; k < kBins; ++k) {
      // The reference is the strongest of up to five neighbouring bins two frames earlier. A tone
      // that drifts by a bin or two therefore adds little flux, while energy new to that region
      // counts in full.
      float reference = 0;
      for (int j = std::max(0, k - 2); j <= std::min(kBins - 1, k + 2); ++j) {
        reference = std::max(reference, earlier[static_cast<size_t>(j)]);
      }
      sum += std::max(0.0f, current[static_cast<size_t>(k)] - reference);
    }
    flux[i] = std::sqrt(sum) / static_cast<float>(kFft);
  }
  return flux;
}

// Moves a detection from its frame start a to the attack itself. For each candidate it takes the
// peak of the 3 ms after it minus the peak of the 10 ms before it; at 48000 Hz that is 144 and 480
// samples, in steps of 8. When no candidate fits or none shows a rise, the middle of the
// 1024-sample frame, a + 512, stands in.
long long refine(std::span<const float> x, long long a, double r) {
  const auto length = static_cast<long long>(x.size());
  const long long after = std::max(1LL, truncated(r * 0.003));
  const long long before = std::max(1LL, truncated(r * 0.01));
  const long long step = std::max(1LL, truncated(r / 48000.0 * 8.0));
  // These bounds keep both windows inside the signal, which RangeMax relies on because it does not
  // check its ranges.
  const long long start = std::max(a - 256, before);
  const long long end = std::min(a + 1024, length - after);
  if (start >= end) return std::max(0LL, std::min(a + 512, length - 1));

  // Every window lies inside the signal here, so the maxima come from one table of the span.
  const RangeMax levels(x, start - before, end - 1 + after);
  auto rise = [&](long long p) { return levels.max(p, p + after) - levels.max(p - before, p); };
  float best = 0;
  for (long long p = start; p < end; p += step) best = std::max(best, rise(p));
  if (!(best > 0)) return a + 512;
  // Takes the earliest position with 90% of the best rise, not the best one itself, so the result
  // sits at the front of the attack. With a best rise of 0.5, the first position reaching 0.45
  // wins.
  const float wanted = 0.9f * best;
  for (long long p = start; p < end; p += step) {
    if (rise(p) >= wanted) return p;
  }
  return a + 512;
}

// Compares the peak from 40 ms to 3 ms before s with the peak of the 15 ms from s on, which must
// be at least 1.1 times as high: 0.5 before needs about 0.55 after. The 3 ms just before s are
// left out, so the start of the attack does not count as earlier level. Where there is too little
// signal to compare, the onset is kept.
bool levelRises(std::span<const float> x, long long s, double r) {
  const auto length = static_cast<long long>(x.size());
  const long long gapEnd = s - truncated(r * 0.003);
  if (gapEnd < 1) return true;
  if (s >= length) return true;
  const long long afterEnd = std::min(s + truncated(r * 0.015), length);
  long long beforeStart = s - truncated(r * 0.04);
  // Near the start of the signal the earlier window is cut to begin at 0 instead of being given
  // up.
  if (beforeStart < 0) {
    if (s >= afterEnd) return true;
    beforeStart = 0;
  } else if (s >= afterEnd || beforeStart >= gapEnd) {
    return true;
  }
  return 1.1f * largestLevel(x, beforeStart, gapEnd) <= largestLevel(x, s, afterEnd);
}

std::vector<Detection> detect(std::span<const float> x, double r) {
  const int hop = static_cast<int>(std::max(64LL, truncated(r / 375.0)));
  const std::vector<float> flux = spectralFlux(x, hop);
  if (flux.size() < 4) return {};
  const auto frames = static_cast<long long>(flux.size());
  // Peaks must stand out over about 25 ms on either side. At 48000 Hz the hop is 128, so this is
  // 1200 / 128 = 9 frames.
  const long long nb = std::max(1LL, truncated(r * 0.025) / hop);
  std::vector<Detection> detections;
  for (long long i = 1; i < frames; ++i) {
    const float f = flux[static_cast<size_t>(i)];
    // Written as a negated comparison so that a NaN flux is skipped too.
    if (!(f > 1e-4f)) continue;
    // Of equal values within the neighbourhood the earliest wins. Comparing with every earlier
    // frame instead would drop each exact repeat of a hit (a digitally looped beat).
    bool peak = true;
    for (long long l = std::max(0LL, i - nb); l <= std::min(i + nb, frames - 1) && peak; ++l) {
      const float other = flux[static_cast<size_t>(l)];
      if (l != i && (other > f || (l < i && other == f))) peak = false;
    }
    if (!peak) continue;
    const long long s = refine(x, i * hop, r);
    if (levelRises(x, s, r)) detections.push_back({s, f});
  }
  return detections;
}

std::optional<std::vector<Onset>> map(const std::string& path) {
  const std::string key = cacheKey(path);
  {
    std::lock_guard<std::mutex> guard(mapLock);
    auto hit = mapCache.find(key);
    if (hit != mapCache.end()) return hit->second;
  }
  auto file = AnalysisFile::open(path);
  if (!file) return std::nullopt;
  const double r = file->sampleRate();
  if (!(r > 0) || file->channelCount() <= 0) return std::nullopt;

  // Positions here are in samples of the file's own rate; the limit is 1200 seconds or the file's
  // end, whichever comes first.
  const long long limit = std::min(static_cast<long long>(file->length()), truncated(r * 1200.0));
  const long long window = truncated(r * 30.0);
  const long long context = truncated(r * 0.2);
  std::vector<Onset> found;
  if (limit >= 1 && window > 0) {
    for (long long w = 0;; w += window) {
      // Windows of 30 s are read with 0.2 s more on either side, so onsets near a border still
      // have their surroundings. The second window reads 29.8 to 60.2 s.
      const long long readStart = std::max(w - context, 0LL);
      const long long readEnd = std::min(w + window + context, limit);
      const long long n = readEnd - readStart;
      if (n < 2049) break;
      auto mono = file->readMono(readStart, n);
      if (!mono) break;
      for (const Detection& d : detect(*mono, r)) {
        const long long at = readStart + d.sample;
        // Keeps only what falls in the window proper, 30 to 60 s for the second one. Without this
        // test, onsets in the overlap would be reported by both neighbours.
        if (at >= w && at < w + window) found.push_back({static_cast<double>(at) / r, d.flux});
      }
      if (w + window >= limit) break;
    }
  }
  float strongest = 0;
  // Strengths are scaled after all windows are done, so they compare across the whole analysed
  // stretch and not within one window.
  for (const Onset& onset : found) strongest = std::max(strongest, onset.strength);
  if (found.empty() || !(strongest > 1e-4f)) {
    found.clear();
  } else {
    for (Onset& onset : found) onset.strength /= strongest;
  }

  std::lock_guard<std::mutex> guard(mapLock);
  // Two maps of one file can race here; keeping each key once keeps the limit exact.
  if (mapCache.count(key) == 0) {
    if (mapCacheOrder.size() >= kCacheLimit) {
      mapCache.erase(mapCacheOrder.front());
      mapCacheOrder.erase(mapCacheOrder.begin());
    }
    mapCacheOrder.push_back(key);
  }
  mapCache[key] = found;
  return found;
}

std::optional<std::vector<Onset>> onsets(const std::string& path, double t, double radius, double context) {
  auto file = AnalysisFile::open(path);
  if (!file) return std::nullopt;
  const double r = file->sampleRate();
  const long long length = file->length();
  if (!(r > 0) || file->channelCount() <= 0 || length <= 2048) return std::nullopt;

  // At least 0.1 s beyond the radius is read, even when the caller asks for less context.
  const double half = std::max(context, radius + 0.1);
  const long long readStart = std::max(0LL, truncated((t - half) * r));
  const long long readEnd = std::min(length, truncated((t + half) * r));
  const long long n = readEnd - readStart;
  if (n <= 2048) return std::nullopt;
  auto mono = file->readMono(readStart, n);
  if (!mono) return std::nullopt;
  const std::vector<Detection> detections = detect(*mono, r);
  // The strongest detection is sought in everything read, before the radius is applied. A faint
  // onset near t thus stays faint beside a loud one that lies outside the radius.
  float strongest = 0;
  for (const Detection& d : detections) strongest = std::max(strongest, d.flux);
  std::vector<Onset> result;
  // An empty list means the audio was analysed and held no onset; nullopt is kept for audio that
  // could not be read or was too short.
  if (detections.empty() || !(strongest > 1e-4f)) return result;

  // The centre is t relative to the first sample read, which is not always the middle. With a half
  // width of 1.5 s, t = 10 puts it 1.5 s in, but t = 0.5 puts it 0.5 s in because the read starts
  // at 0.
  const long long centre = truncated((t - static_cast<double>(readStart) / r) * r);
  const long long tolerance = truncated(radius * r) + 1024;
  for (const Detection& d : detections) {
    if (std::llabs(d.sample - centre) <= tolerance) {
      result.push_back({static_cast<double>(readStart + d.sample) / r, d.flux / strongest});
    }
  }
  return result;
}

std::optional<double> nearestTransient(const std::string& path, double t, double sensitivity) {
  // std::clamp would let NaN through, so it is caught first.
  const double s = std::isnan(sensitivity) ? 0.0 : std::clamp(sensitivity, 0.0, 1.0);
  // More sensitivity searches wider but asks for stronger onsets: 0 gives 0.06 s and a strength of
  // 0.05, 1 gives 0.25 s and 0.35.
  const double radius = 0.06 + 0.19 * s;
  const float minimum = 0.05f + 0.3f * static_cast<float>(s);
  auto found = onsets(path, t, radius, 1.5);
  if (!found) return std::nullopt;
  double bestScore = 0;
  std::optional<double> choice;
  for (const Onset& onset : *found) {
    const double offset = std::fabs(onset.seconds - t);
    // The radius is applied again because onsets() lets through up to 1024 samples more.
    if (onset.strength < minimum || offset > radius) continue;
    // Distance costs up to half the score. An onset of strength 0.8 at the edge of the radius
    // scores 0.4 and loses to one of 0.5 right at t.
    const double score = onset.strength * (1.0 - 0.5 * offset / radius);
    if (score > bestScore) {
      bestScore = score;
      choice = onset.seconds;
    }
  }
  return choice;
}

std::vector<std::string> cachedMapKeys() {
  std::lock_guard<std::mutex> guard(mapLock);
  return mapCacheOrder;
}

void clearMapCache() {
  std::lock_guard<std::mutex> guard(mapLock);
  // Both containers are emptied under the same lock, since a key left in just one of them would
  // break the eviction in map().
  mapCache.clear();
  mapCacheOrder.clear();
}

}  // namespace TransientFinder
