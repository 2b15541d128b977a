#pragma once
// Small text helpers of the analysis probes: printf-style lines and decimal arguments.
#include <optional>
#include <string>

#include "probes/support/ProbeSupport.h"

namespace AnalysisProbeText {

using ProbeSupport::format;
// A whole decimal number ("2", "-0.5", "1e3"); none for anything else.
std::optional<double> parseNumber(const std::string& text);
// Leading "~" expanded to the home folder.
std::string expandTilde(const std::string& path);

}  // namespace AnalysisProbeText
