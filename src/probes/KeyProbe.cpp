/*
 * Runs the whole-file key analysis on the first argument, which must be present, and prints the
 * file name with the key and its confidence. A file without a result gets its own message and
 * still exits with 0.
 */
#include "probes/KeyProbe.h"

#include "analysis/KeyAnalyzer.h"
#include "platform/files/Paths.h"
#include "probes/support/AnalysisProbeText.h"
#include "probes/support/ProbeSupport.h"

namespace KeyProbe {

int run(const std::vector<std::string>& arguments, const std::vector<std::string>&) {
  const std::string path = AnalysisProbeText::expandTilde(arguments.at(0));
  const std::string name = Paths::lastComponent(path);
  if (auto key = KeyAnalyzer::analyzeFile(path)) {
    ProbeSupport::line(name + ": " + key->name() + AnalysisProbeText::format("  confidence %.2f", key->confidence));
  } else {
    ProbeSupport::line(name + ": ei tulosta (tyhja/lukukelvoton)");
  }
  return 0;
}

}  // namespace KeyProbe
