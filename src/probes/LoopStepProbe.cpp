#include "probes/LoopStepProbe.h"

#include "audio/LoopCrossfade.h"
#include "probes/support/AuditionPump.h"
#include "probes/support/ProbeSupport.h"
#include "state/AudioFileOpener.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace LoopStepProbe {

SeamLengths seamLengths(double stepDb, bool onHit, double start, double end) {
  if (std::fabs(stepDb) > 1.5) {
    double before = std::min((end - start) / 6, 0.4) * 1000;
    return {before, onHit ? 1.0 : before};
  }
  return {1, 1};
}

int run(const std::vector<std::string>& arguments) {
  auto start = AuditionPump::parseNumber(arguments.at(1));
  auto end = AuditionPump::parseNumber(arguments.at(2));
  // Unparsable times used to fall back to 0 and 1 s silently; a measurement of a region nobody
  // asked for is refused instead.
  if (!start || !end || !(*end > *start) || *start < 0) {
    ProbeSupport::line("kaytto: --loop-step-probe <tiedosto> <alku> <loppu>");
    return 2;
  }
  const std::string& path = arguments[0];
  double rate = 48000;
  try {
    rate = AudioFileOpener::open(path)->processingFormat().sampleRate;
  } catch (const std::exception&) {
  }
  const int64_t startFrame = int64_t(*start * rate), endFrame = int64_t(*end * rate);
  double step = LoopCrossfade::loopLevelStepDb(path, startFrame, endFrame);
  bool onHit = LoopCrossfade::regionStartsOnHit(path, startFrame);
  auto lengths = seamLengths(step, onHit, *start, *end);
  char text[256];
  std::snprintf(text, sizeof text, "tasoaskel %+.1f dB, alku iskulla=%s  sauma ennen %.0f ms -> nyt %.0f ms", step,
                onHit ? "kylla" : "ei", lengths.beforeMs, lengths.nowMs);
  ProbeSupport::line(text);
  return 0;
}

}  // namespace LoopStepProbe
