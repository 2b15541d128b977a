#include "probes/support/AnalysisProbeText.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/files/Folders.h"

namespace AnalysisProbeText {

std::optional<double> parseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || std::isnan(value)) return std::nullopt;
  return value;
}

std::string expandTilde(const std::string& path) {
  if (path == "~") return Folders::home();
  if (path.rfind("~/", 0) == 0) return Folders::home() + path.substr(1);
  return path;
}

}  // namespace AnalysisProbeText
