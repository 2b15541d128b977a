/*
 * Times the steps of loading one audio file: opening it, computing its waveform peaks and
 * preparing the faded loop copy. Each step prints its own elapsed time, and the clock mark is
 * taken again before each of the later two. In dump mode the peaks are printed as JSON instead and
 * the timings are skipped. Only a failed open gives exit code 1.
 */
#include "probes/LoadProbe.h"

#include "audio/WaveformPeaks.h"
#include "audition/LoopFadePreparer.h"
#include "platform/files/Paths.h"
#include "platform/queues/Clock.h"
#include "probes/support/ProbeSupport.h"
#include "state/AudioFileOpener.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace LoadProbe {
namespace {

std::string ms(double since) {
  char text[32];
  std::snprintf(text, sizeof text, "%7.1f ms", (Clock::monotonicSeconds() - since) * 1000.0);
  return text;
}

}  // namespace

int run(const std::string& path, bool dump) {
  const double start = Clock::monotonicSeconds();
  std::unique_ptr<AudioFileReader> file;
  try {
    file = AudioFileOpener::open(path);
  } catch (const AudioFileError&) {
    ProbeSupport::line("avaus epaonnistui");
    return 1;
  }
  const std::string extension = Paths::extension(path);
  std::string lower = extension;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  // The comparison uses the lower-cased extension, so "WAV" matches a sniffed "wav", while the
  // message shows the extension as written. The notice is printed in dump mode too, ahead of the
  // JSON.
  if (auto sniffed = AudioFileOpener::sniffExtension(path); sniffed && *sniffed != lower) {
    ProbeSupport::line("HUOM: paate ." + extension + " mutta sisalto on ." + *sniffed + " - avattu sisallon mukaan");
  }
  if (dump) {
    auto peaks = WaveformPeaks::compute(path, 12000);
    try {
      ProbeSupport::line(peaks.toJSONObject().dump());
    } catch (const std::exception&) {
      // Text that cannot be encoded prints nothing.
    }
    return 0;
  }
  const auto& format = file->processingFormat();
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.1f", double(file->length()) / format.sampleRate);
  ProbeSupport::line("avaus (AVAudioFile):      " + ms(start) + "  " + ProbeSupport::decimalText(format.sampleRate) +
                     " Hz, " + std::to_string(format.channelCount) + " ch, " + duration + " s");

  double mark = Clock::monotonicSeconds();
  auto peaks = WaveformPeaks::compute(path, 12000);
  ProbeSupport::line("piikit (WaveformPeaks):   " + ms(mark) + "  " + std::to_string(peaks.pos.size()) + " kpl");

  mark = Clock::monotonicSeconds();
  // The dash stays if preparing the copy throws; the elapsed time is still printed and the probe
  // still returns 0.
  std::string faded = "-";
  try {
    faded = Paths::lastComponent(LoopFadePreparer::fadedFile(path, 0.0005, 0.0005, 0, 0));
  } catch (const std::exception&) {
  }
  ProbeSupport::line("faded-kopio (loop-tila):  " + ms(mark) + "  " + faded);
  return 0;
}

}  // namespace LoadProbe
