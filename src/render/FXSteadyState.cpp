#include "render/FXSteadyState.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "platform/files/Paths.h"
#include "platform/queues/Log.h"
#include "render/AudioSegmentExporter.h"
#include "state/AudioFileOpener.h"
#include "state/ExportProgress.h"

namespace FXSteadyState {
namespace {

constexpr uint32_t kChunk = 65536;
constexpr double kTargetDb = -80;
constexpr int64_t kLongestMeasured = 4000000;
constexpr int kWindow = 11;
// The acceptance ratio was a single-precision 4.8; widened, it lies just above 4.8.
constexpr double kWrapTarget = double(4.8f);

bool debugging() {
  const char* value = std::getenv("TAMBRELIX_FXSS_DEBUG");
  return value && std::string(value) == "1";
}

void deletePass(const std::string& cycle, const std::string& tiled, const std::string& processed) {
  if (tiled != cycle) std::remove(tiled.c_str());
  if (processed != tiled && processed != cycle) std::remove(processed.c_str());
}

struct Choice {
  int best = 0;
  double ratio = std::numeric_limits<double>::infinity();
};

// Lowest ratio wins; an equal one moves the choice to the later repetition.
Choice choose(const std::string& path, int64_t m, int from, int to, int fallback) {
  Choice choice{fallback, std::numeric_limits<double>::infinity()};
  for (int index = from; index <= to; ++index) {
    auto ratio = wrapRatio(path, m, index);
    if (!ratio) continue;
    if (*ratio < choice.ratio - 1e-9) {
      choice = {index, *ratio};
    } else if (*ratio == choice.ratio) {
      choice.best = index;
    }
  }
  return choice;
}

}  // namespace

Limits limits(double cycleSeconds) {
  Limits l;
  l.maxWarm = int(std::clamp(std::floor(60.0 / std::max(cycleSeconds, 0.001)), 1.0, 24.0));
  l.maxTotal = int(std::clamp(std::floor(150.0 / cycleSeconds), 1.0, 48.0));
  l.firstWarm = int(std::clamp(std::ceil(2.0 / cycleSeconds), 1.0, double(l.maxWarm)));
  return l;
}

int nextWarm(int current, double residual, int cap) {
  double c = current;
  double estimate = residual <= -1 ? std::ceil(kTargetDb / residual * c * 1.25) : 4 * c;
  double next = std::max(c + 1, std::min(8 * c, estimate));
  return int(std::min(next, double(cap)));
}

double residualDb(const std::string& path, int64_t cycleFrames, int lastIndex) {
  auto previous = AudioFileOpener::open(path);
  auto last = AudioFileOpener::open(path);
  std::optional<PcmBuffer> a, b;
  try {
    a.emplace(previous->processingFormat(), kChunk);
    b.emplace(last->processingFormat(), kChunk);
  } catch (const std::bad_alloc&) {
    throw RenderFailure("Could not allocate steady-state buffers");
  }
  if (cycleFrames <= 0) return -200;
  double energy = 0, difference = 0;
  const uint32_t channels = previous->processingFormat().channelCount;
  for (int64_t offset = 0; offset < cycleFrames;) {
    uint32_t want = uint32_t(std::min<int64_t>(cycleFrames - offset, kChunk));
    previous->setFramePosition(int64_t(lastIndex - 1) * cycleFrames + offset);
    last->setFramePosition(int64_t(lastIndex) * cycleFrames + offset);
    uint32_t n = std::min(previous->read(*a, want), last->read(*b, want));
    if (n == 0) break;
    for (uint32_t c = 0; c < channels; ++c) {
      const float* p = a->channel(c);
      const float* l = b->channel(c);
      for (uint32_t i = 0; i < n; ++i) {
        double d = double(l[i]) - double(p[i]);
        energy += double(l[i]) * double(l[i]);
        difference += d * d;
      }
    }
    offset += n;
  }
  if (energy < 1e-18) return -200;
  return 10 * std::log10(std::max(difference / energy, 1e-20));
}

std::optional<double> wrapRatio(const std::string& path, int64_t cycleFrames, int index) {
  if (cycleFrames < 5 || cycleFrames > kLongestMeasured) return std::nullopt;
  try {
    auto reader = AudioFileOpener::open(path);
    PcmBuffer buffer(reader->processingFormat(), uint32_t(cycleFrames));
    reader->setFramePosition(int64_t(index) * cycleFrames);
    if (reader->read(buffer, uint32_t(cycleFrames)) < uint32_t(cycleFrames)) return std::nullopt;
    const size_t n = size_t(cycleFrames);
    double worst = 0;
    std::vector<float> detail(n - 2);
    for (uint32_t c = 0; c < buffer.channelCount(); ++c) {
      const float* x = buffer.channel(c);
      for (size_t j = 0; j + 2 < n; ++j) detail[j] = std::fabs(x[j] + x[j + 2] - 2 * x[j + 1]);
      size_t at = std::min(detail.size() - 1, size_t(std::floor(double(detail.size()) * 0.999)));
      std::nth_element(detail.begin(), detail.begin() + std::ptrdiff_t(at), detail.end());
      float p = detail[at];
      if (p <= 1e-9f) continue;
      float jump = std::max(std::fabs(x[n - 2] + x[0] - 2 * x[n - 1]), std::fabs(x[n - 1] + x[1] - 2 * x[0]));
      worst = std::max(worst, double(jump / p));
    }
    return worst;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const AudioFileError&) {
    return std::nullopt;
  }
}

Outcome renderCycle(const std::string& cycleURL, const Process& process) {
  int64_t m = 0;
  double rate = 0;
  {
    auto cycle = AudioFileOpener::open(cycleURL);
    m = cycle->length();
    rate = cycle->processingFormat().sampleRate;
  }
  if (m < 1 || !(rate > 0)) throw RenderFailure("Empty loop cycle");
  const double t = double(m) / rate;
  const Limits limit = limits(t);

  int warm = limit.firstWarm;
  int passes = 0, anchor = 0, widenings = 0, previousWarm = warm;
  int64_t rendered = 0;
  double previousResidual = 0, bestSeam = std::numeric_limits<double>::infinity();
  bool first = true, growing = true, searching = false;

  for (;;) {
    ExportProgress::checkCancelled();
    ++passes;
    std::string tiled = AudioSegmentExporter::tile(cycleURL, warm + 1);
    std::string processed = process(tiled);
    rendered += m * (warm + 1);
    {
      auto reader = AudioFileOpener::openIfReadable(processed);
      if (!reader || reader->length() < m * (warm + 1)) {
        reader.reset();
        deletePass(cycleURL, tiled, processed);
        throw RenderFailure("Steady-state FX render came out short");
      }
    }
    const double h = residualDb(processed, m, warm);

    bool improving = true;
    if (first || searching || h <= kTargetDb) {
      improving = !searching;
    } else if (h > previousResidual - 3) {
      improving = false;
      growing = false;
      anchor = previousWarm;
    }
    if (debugging())
      Log::writef("TAMBRELIX: steady-state pass %d: warm %d cycles (%.1f s), residual %.1f dB%s", passes, warm,
                  warm * t, h, improving ? "" : " (stagnated)");

    auto finish = [&](int chosen, bool converged) {
      std::string url = AudioSegmentExporter::cropFrames(processed, int64_t(chosen) * m, m);
      deletePass(cycleURL, tiled, processed);
      if (!converged)
        Log::writef(
            "TAMBRELIX: FX loop is not periodic (residual %.1f dB after %d cycles, %d passes%s) - exporting "
            "the best-looping cycle (%d)",
            h, warm, passes, improving ? "" : ", plugin modulation is not tied to the loop length", chosen);
      return Outcome{chosen, !improving, url, warm, passes, h, converged, rendered, m};
    };

    if (h <= kTargetDb) return finish(warm, true);
    searching = !growing;

    int next = warm;
    if (growing) {
      if (warm >= limit.maxWarm || passes > 5) {
        int best = warm;
        if (m <= kLongestMeasured && warm >= 2) best = choose(processed, m, warm / 2, warm, warm).best;
        return finish(best, false);
      }
      next = nextWarm(warm, h, limit.maxWarm);
    } else {
      int k = warm - anchor + 1;
      if (k <= kWindow && warm < limit.maxTotal) {
        next = std::min(anchor + kWindow, limit.maxTotal);
      } else {
        Choice choice{warm, std::numeric_limits<double>::infinity()};
        if (m <= kLongestMeasured) choice = choose(processed, m, std::max(anchor, 1), std::max(warm, 1), warm);
        if (debugging())
          Log::writef("TAMBRELIX: steady-state candidates %d...%d: best cycle %d, seam %.1f x (target %.1f)", anchor,
                      warm, choice.best, choice.ratio, 4.8);
        if (choice.ratio <= kWrapTarget || warm >= limit.maxTotal || widenings > 2 || choice.ratio >= bestSeam - 1e-6)
          return finish(choice.best, false);
        bestSeam = choice.ratio;
        ++widenings;
        searching = true;
        next = std::min(anchor + 2 * k, limit.maxTotal);
      }
    }
    deletePass(cycleURL, tiled, processed);
    previousResidual = h;
    previousWarm = warm;
    first = false;
    warm = next;
  }
}

}  // namespace FXSteadyState
