/*
 * Fingerprints every file named on the command line, then prints one line per readable file with
 * up to three other files at the smallest distance from it. All fingerprints are gathered first,
 * because each file is compared with the whole set. The closing line gives the median and longest
 * fingerprinting time and how many files succeeded, and the status is 0 even when some files
 * failed.
 */
#include "probes/SimilarProbe.h"

#include <algorithm>
#include <chrono>

#include "analysis/SoundSimilarity.h"
#include "platform/files/Paths.h"
#include "probes/support/AnalysisProbeText.h"
#include "probes/support/ProbeSupport.h"

namespace SimilarProbe {

namespace {

std::string cutAndPad(const std::string& text, size_t width, bool pad) {
  std::string out = text.substr(0, std::min(width, text.size()));
  if (pad && out.size() < width) out += std::string(width - out.size(), ' ');
  return out;
}

}  // namespace

std::pair<double, double> medianAndMaximum(std::vector<double> timings) {
  if (timings.empty()) return {0, 0};
  std::sort(timings.begin(), timings.end());
  // Index size / 2 picks the upper middle value: 10, 20, 30, 40 gives 30, not 25.
  return {timings[timings.size() / 2], timings.back()};
}

int run(const std::vector<std::string>& arguments, const std::vector<std::string>&) {
  struct Entry {
    std::string name;
    SoundSimilarity::Fingerprint print;
  };
  std::vector<Entry> entries;
  std::vector<double> timings;
  for (const std::string& path : arguments) {
    const auto began = std::chrono::steady_clock::now();
    auto print = SoundSimilarity::fingerprint(path);
    // Recorded before the result is looked at, so files that give no fingerprint still count in
    // the timing figures.
    timings.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
    if (print) entries.push_back({Paths::lastComponent(path), std::move(*print)});
  }
  for (const Entry& entry : entries) {
    // The pointers into entries hold because that vector no longer grows at this point.
    std::vector<std::pair<float, const Entry*>> others;
    for (const Entry& other : entries) {
      // Entries are told apart by last path component, so an entry skips itself and any other of
      // the same name.
      if (other.name != entry.name) others.push_back({SoundSimilarity::distance(entry.print, other.print), &other});
    }
    // Stable, so neighbours at equal distance stay in command-line order.
    std::stable_sort(others.begin(), others.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string text = cutAndPad(entry.name, 34, true) + " -> ";
    for (size_t i = 0; i < others.size() && i < 3; ++i) {
      if (i > 0) text += " | ";
      text += cutAndPad(others[i].second->name, 26, false) + AnalysisProbeText::format(" (%.2f)", others[i].first);
    }
    ProbeSupport::line(text);
  }
  const auto [median, maximum] = medianAndMaximum(timings);
  ProbeSupport::line(AnalysisProbeText::format("jalki: mediaani %.0f ms, max %.0f ms, %d/%d onnistui", median, maximum,
                                               static_cast<int>(entries.size()), static_cast<int>(arguments.size())));
  return 0;
}

}  // namespace SimilarProbe
