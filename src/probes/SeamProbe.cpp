#include "probes/SeamProbe.h"

#include "platform/files/Paths.h"
#include "probes/support/AuditionPump.h"
#include "probes/support/ProbeSupport.h"
#include "probes/support/SignalMeasures.h"
#include "render/SeamlessLoopExporter.h"
#include "state/AudioFileOpener.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace SeamProbe {

namespace {

using ProbeSupport::format;

}  // namespace

void analyze(const std::string& path) {
  using ProbeSupport::line;
  auto file = AudioFileOpener::open(path);
  const double sr = file->processingFormat().sampleRate;
  const uint32_t c = file->processingFormat().channelCount;
  std::vector<float> mono;
  mono.reserve(size_t(std::max<int64_t>(file->length(), 0)));
  PcmBuffer buffer(file->processingFormat(), 65536);
  while (file->framePosition() < file->length()) {
    uint32_t got = file->read(buffer, 65536);
    if (got == 0 || c == 0) break;
    for (uint32_t i = 0; i < got; ++i) {
      float sum = 0;
      for (uint32_t ch = 0; ch < c; ++ch) sum += buffer.channel(ch)[i];
      mono.push_back(sum / float(c));
    }
  }
  const size_t n = mono.size();
  const size_t g = size_t(sr * 0.05);
  const size_t win = size_t(sr * 0.03);
  // Too short for 50 ms on each side of the wrap: nothing here would be a measurement.
  if (n <= 1024 || n < 2 * g || win == 0) {
    line(format("liian lyhyt looppi mittaukseen (%zu naytetta)", n));
    return;
  }
  line("tiedosto: " + Paths::lastComponent(path) + "  kesto " + format("%.3f", double(n) / sr) + " s");
  line(format("liitoshyppy |loppu-alku| = %.5f", std::fabs(mono[n - 1] - mono[0])));
  const size_t m = std::min(n / 2, size_t(sr * 0.6));
  std::vector<float> stretch(mono.end() - long(m), mono.end());
  stretch.insert(stretch.end(), mono.begin(), mono.begin() + long(m));
  std::vector<float> windows;
  for (size_t w = 0; w + win <= 2 * m; w += win)
    windows.push_back(SignalMeasures::rms(stretch, int64_t(w), int64_t(w + win)));
  std::vector<float> sorted = windows;
  std::sort(sorted.begin(), sorted.end());
  float reference = sorted.empty() ? 0 : sorted[sorted.size() / 2];
  reference = std::max(reference, 0.000000001f);
  const long k = long(m / win);
  line(
      format("referenssi-RMS (mediaani) = %.4f  ikkuna 30 ms, kierto ikkunoiden %ld/%ld valissa", reference, k - 1, k));
  const float endRMS = SignalMeasures::rms(stretch, int64_t(m - g), int64_t(m));
  const float startRMS = SignalMeasures::rms(stretch, int64_t(m), int64_t(m + g));
  float ratio = startRMS / std::max(endRMS, 0.000000001f);
  double db = 20 * std::log10(double(ratio));
  line(format("tasoaskel kiertossa: loppu-RMS %.4f -> alku-RMS %.4f  (suhde %.2f, %+.1f dB)", endRMS, startRMS, ratio,
              db));
  float dip = 1, peak = 1;
  for (long i = 0; i < long(windows.size()); ++i) {
    float P = windows[size_t(i)] / reference;
    peak = std::max(peak, P);
    dip = std::min(dip, P);
    if (k - 8 <= i && i <= k + 8) {
      std::string bars(size_t(std::min(std::max(int(P * 30), 0), 60)), '#');
      line(format("  %3ld  %.3f  %s%s", i, P, bars.c_str(), i == k ? " <-- KIERTO" : ""));
    }
  }
  line(format("pahin kuoppa %.3f (%.1f %%)  pahin piikki %.3f", dip, dip * 100, peak));
  const float median = std::max(SignalMeasures::stepSpread(SignalMeasures::steps(stretch)).median, 0.0000001f);
  const auto step = SignalMeasures::largestStep(stretch, 0, int64_t(2 * m));
  const float largest = step.size;
  // A stretch without a step reports its start.
  const int64_t b = largest > 0 ? step.at : 0;
  line(format("suurin naytehyppy %.5f (%.0f x mediaani %.6f) kohdassa %+.3f s kiertoa", largest, largest / median,
              median, (double(b) - double(m)) / sr));
}

int run(const std::vector<std::string>& arguments) {
  using ProbeSupport::line;
  if (arguments.size() < 5) {
    line("kaytto: --seam-probe <wav> <startSec> <endSec> <fadeSec> <mirror 0|1>");
    return 2;
  }
  auto start = AuditionPump::parseNumber(arguments[1]);
  auto end = AuditionPump::parseNumber(arguments[2]);
  auto fade = AuditionPump::parseNumber(arguments[3]);
  if (!start || !end || !fade) {
    line("virheelliset parametrit");
    return 2;
  }
  const bool mirror = arguments[4] == "1";
  try {
    std::string loop = SeamlessLoopExporter::exportSeamlessLoop(std::filesystem::absolute(arguments[0]).string(),
                                                                *start, *end, *fade, mirror, false);
    analyze(loop);
  } catch (const std::exception& e) {
    line(std::string("VIRHE: ") + e.what());
    return 1;
  }
  return 0;
}

}  // namespace SeamProbe
