#include "probes/PeaksProbe.h"

#include "audio/WaveformPeaks.h"
#include "platform/queues/Clock.h"
#include "probes/support/ProbeSupport.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace PeaksProbe {

int run(const std::string& path) {
  for (int n : {4000, 12000, 24000}) {
    const double start = Clock::monotonicSeconds();
    auto peaks = WaveformPeaks::compute(path, n);
    const double computed = Clock::monotonicSeconds();
    size_t bytes = 0;
    try {
      bytes = peaks.toJSONObject().dump().size();
    } catch (const std::exception&) {
      bytes = 0;
    }
    const double encoded = Clock::monotonicSeconds();
    char text[128];
    std::snprintf(text, sizeof text, "%6d pistetta: laskenta %.1f ms, JSON %.1f ms, %d kt", n,
                  (computed - start) * 1000.0, (encoded - computed) * 1000.0, int(bytes / 1024));
    ProbeSupport::line(text);
  }
  return 0;
}

}  // namespace PeaksProbe
