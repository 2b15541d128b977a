/*
 * Starts a live listener, prints its note and level callbacks while the main queue runs for the
 * requested time, then stops and drains it. The callbacks are set before the start call, so early
 * reports are printed too. A failed or unanswered start is printed but changes neither the
 * listening time nor the exit code.
 */
#include "probes/KeyListenLiveProbe.h"

#include <algorithm>
#include <cmath>

#include "analysis/KeyListener.h"
#include "platform/queues/MainQueue.h"
#include "probes/support/AnalysisProbeText.h"
#include "probes/support/ProbeSupport.h"

using AnalysisProbeText::format;

namespace KeyListenLiveProbe {

int run(const std::vector<std::string>& arguments, const std::vector<std::string>& all) {
  double seconds = 5.0;
  if (!arguments.empty()) seconds = AnalysisProbeText::parseNumber(arguments[0]).value_or(5.0);
  const bool system = std::find(all.begin() + 1, all.end(), "system") != all.end();

  auto own = KeyListener::system();
  KeyListener& listener = *own;
  listener.onNote = [](std::optional<KeyListener::Note> note) {
    if (!note) {
      ProbeSupport::line("  savel -");
      return;
    }
    // The MIDI number is fractional: 440 Hz gives 69.00 and 880 Hz gives 81.00.
    ProbeSupport::line(format("  savel %.1f Hz (midi %.2f) selkeys %.2f taso %.1f", note->hz,
                              69 + 12 * std::log2(note->hz / 440), note->clarity, note->levelDb));
  };
  listener.debugLevels = [](double level, double analysed, std::optional<KeyAnalyzer::Result> estimate) {
    ProbeSupport::line(format("%5.2fs  taso %6.1f dBFS  %s %.2f", analysed, level,
                              estimate ? estimate->name().c_str() : "-", estimate ? estimate->confidence : 0.0));
  };
  // The outer optional stays empty until the start callback has answered; the inner one is empty
  // on success and otherwise holds the text to print.
  std::optional<std::optional<std::string>> status;
  auto started = [&status](std::optional<std::string> outcome) { status = std::move(outcome); };
  if (system) {
    listener.startSystem(started);
  } else {
    listener.start(started);
  }
  MainQueue::runUntil([&] { return status.has_value(); }, 30);
  ProbeSupport::line("kaynnistys: " + (status ? status->value_or("ok") : std::string("ei vastausta")));
  MainQueue::runFor(std::max(0.0, seconds));
  listener.stop();
  listener.drain();
  return 0;
}

}  // namespace KeyListenLiveProbe
