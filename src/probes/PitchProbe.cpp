#include "probes/PitchProbe.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>

#include "analysis/AnalysisFile.h"
#include "analysis/KeyAnalyzer.h"
#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "probes/support/AnalysisProbeText.h"
#include "probes/support/ProbeSupport.h"

namespace PitchProbe {

namespace {

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::vector<float> firstChannel(const std::string& path) {
  auto file = AnalysisFile::open(path);
  if (!file) return {};
  const int64_t frames = std::min(static_cast<int64_t>(30 * file->sampleRate()), file->length());
  if (frames <= 0) return {};
  return file->readFirstChannel(0, frames).value_or(std::vector<float>{});
}

}  // namespace

std::vector<std::string> fileList(const std::string& path) {
  static const std::set<std::string> extensions = {"wav", "aif", "aiff", "mp3", "m4a", "caf", "flac"};
  if (!FileIO::isDirectory(path)) return {path};
  std::vector<std::string> files;
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(path, error), end;
  if (error) return {path};
  for (; it != end; it.increment(error)) {
    if (error) break;
    const std::string item = it->path().string();
    if (extensions.count(lowered(Paths::extension(item)))) files.push_back(item);
  }
  std::sort(files.begin(), files.end());
  return files;
}

int run(const std::vector<std::string>& arguments, const std::vector<std::string>& all) {
  const bool flat = std::find(all.begin() + 1, all.end(), "--flat") != all.end();
  for (const std::string& file : fileList(AnalysisProbeText::expandTilde(arguments.at(0)))) {
    const auto began = std::chrono::steady_clock::now();
    const KeyAnalyzer::SourcePitch pitch = KeyAnalyzer::analyzeSourcePitch(file);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    std::string cents;
    if (pitch.kind == KeyAnalyzer::SourcePitch::Kind::note) {
      cents = AnalysisProbeText::format(" %+.0f c", (pitch.midi - std::round(pitch.midi)) * 100.0);
    }
    double tonal = -1;
    if (flat) tonal = KeyAnalyzer::tonalPeakRatio(firstChannel(file), 48000);
    const std::string kind = KeyAnalyzer::SourcePitch::kindText(pitch.kind);
    // The em dash is three bytes but one character wide.
    std::string name = pitch.name();
    const size_t width = name == "\u2014" ? 1 : name.size();
    if (width < 5) name += std::string(5 - width, ' ');
    ProbeSupport::line(AnalysisProbeText::format("%-6s %s%s  luott %.2f  savel %.2f  %5.0f ms  %s", kind.c_str(),
                                                 name.c_str(), cents.c_str(), pitch.confidence, tonal, ms,
                                                 Paths::lastComponent(file).c_str()));
  }
  return 0;
}

}  // namespace PitchProbe
