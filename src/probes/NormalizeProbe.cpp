#include "probes/NormalizeProbe.h"

#include "probes/support/ProbeSupport.h"
#include "render/NormalizeRenderer.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace NormalizeProbe {

namespace {

constexpr float kTarget = 0.8912509f;
constexpr float kCeilingPass = kTarget * 1.0001f;

std::string dbfs(float peak) {
  return peak > 0 ? ProbeSupport::format("%.2f dBFS", double(20.0f * std::log10(peak))) : std::string("-inf");
}

}  // namespace

double gainDb(float peak) {
  if (!(peak > 0.00001f)) return 0;
  return std::min(20.0 * std::log10(double(kTarget) / double(peak)), 24.0);
}

int run(const std::vector<std::string>& arguments) {
  using ProbeSupport::line;
  if (arguments.empty()) {
    line("usage: --normalize-probe <wav>");
    return 0;
  }
  const std::string source = arguments[0];
  auto peak = NormalizeRenderer::samplePeak(source, true);
  if (!peak) {
    line("FAIL: cannot read " + source);
    return 0;
  }
  auto again = NormalizeRenderer::samplePeak(source, true);
  if (!again) {
    line("FAIL: gain computation");
    return 0;
  }
  const double gain = gainDb(*again);
  line("source peak: " + dbfs(*peak) + "  gain: " + ProbeSupport::format("%+.2f dB", gain));
  std::string capped;
  try {
    const std::string scaled = std::fabs(gain) > 0.001
                                   ? NormalizeRenderer::scaled(source, float(std::pow(10.0, gain / 20.0)), "norm")
                                   : source;
    capped = NormalizeRenderer::capPeak(scaled, kTarget);
  } catch (const std::exception& e) {
    line(std::string("FAIL: ") + e.what());
    return 0;
  }
  auto out = NormalizeRenderer::samplePeak(capped, true);
  if (!out) {
    line("FAIL: cannot read output");
    return 0;
  }
  line("output peak: " + dbfs(*out) + "  target: " + dbfs(kTarget) +
       "  ceiling-ok: " + (*out <= kCeilingPass ? "PASS" : "FAIL"));
  return 0;
}

}  // namespace NormalizeProbe
