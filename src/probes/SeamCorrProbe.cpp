#include "probes/SeamCorrProbe.h"

#include "audio/LoopCrossfade.h"
#include "probes/support/AuditionPump.h"
#include "probes/support/ProbeSupport.h"
#include "state/AudioFileOpener.h"

#include <algorithm>
#include <cstdio>

namespace SeamCorrProbe {

double equalGainWeight(float correlation) { return std::max(std::min(2 * (double(correlation) - 0.1), 1.0), 0.0); }

int run(const std::vector<std::string>& arguments) {
  auto start = AuditionPump::parseNumber(arguments.at(1));
  auto end = AuditionPump::parseNumber(arguments.at(2));
  auto fade = AuditionPump::parseNumber(arguments.at(3));
  if (!start || !end || !fade || *start < 0 || *end < 0 || *fade < 0 || *fade > 3600) {
    ProbeSupport::line("kaytto: --seam-corr <tiedosto> <alku> <loppu> <feidi>");
    return 2;
  }
  std::unique_ptr<AudioFileReader> file;
  try {
    file = AudioFileOpener::open(arguments[0]);
  } catch (const std::exception&) {
    ProbeSupport::line("avaus epaonnistui");
    return 1;
  }
  const double rate = file->processingFormat().sampleRate;
  const int64_t n = int64_t(*fade * rate);
  auto mono = [&](int64_t at) -> std::vector<float> {
    if (at < 0 || n <= 0) return {};
    int64_t count = std::min<int64_t>(n, file->length() - at);
    if (count <= 0) return {};
    return LoopCrossfade::readMono(*file, at, count).value_or(std::vector<float>{});
  };
  auto outgoing = mono(int64_t(*end * rate) - n);
  auto incoming = mono(int64_t(*start * rate) - n);
  float corr = LoopCrossfade::correlation(outgoing, incoming);
  char text[256];
  std::snprintf(text, sizeof text, "corr=%.3f  equal-gain-paino=%.2f  (0 = equal power, 1 = vakiojannite)", corr,
                equalGainWeight(corr));
  ProbeSupport::line(text);
  return 0;
}

}  // namespace SeamCorrProbe
