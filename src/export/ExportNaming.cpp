#include "export/ExportNaming.h"

#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/formats/Unicode.h"
#include "platform/formats/Uuid.h"
#include "render/BextWriter.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>

#include <unistd.h>

namespace ExportNaming {
namespace {

const char* const kEmDash = "\u2014";
const char* const kEnDash = "\u2013";
const char* const kTimes = "\u00d7";
const char* const kMiddleDot = "\u00b7";

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

std::string withCount(std::string text, int cycles) {
  if (cycles >= 2) text += std::string(" ") + kTimes + std::to_string(cycles);
  return text;
}

struct OwnFolders {
  std::mutex mutex;
  std::set<std::string> folders;
};
OwnFolders& ownFolders() {
  static OwnFolders instance;
  return instance;
}

std::string lowercaseAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

}  // namespace

std::string timeLabel(double seconds) {
  if (seconds < 60) return format("%.1fs", seconds);
  long long whole = std::llround(seconds);
  char text[64];
  std::snprintf(text, sizeof text, "%lldm%02llds", whole / 60, whole % 60);
  return text;
}

std::string rangeLabel(double startSeconds, double endSeconds) {
  return timeLabel(startSeconds) + kEnDash + timeLabel(endSeconds);
}

std::optional<std::string> selectionSuffix(const SelectionExportJob& job) {
  if (job.suffixOverride) return job.suffixOverride;
  if (job.naming == "original") return std::nullopt;
  if (job.reverse) return withCount("reverse loop", job.cycles);
  if (job.isLoopBake()) return withCount("loop", job.cycles);
  return rangeLabel(job.startSeconds, job.endSeconds);
}

std::optional<std::string> compositionSuffix(const CompositionExportJob& job) {
  if (job.naming == "original") return std::nullopt;
  if (!job.region) return "composition";
  if (job.sliceOnly) return withCount(rangeLabel(job.region->first, job.region->second), job.cycles);
  return withCount("composition", job.cycles);
}

namespace {
void appendProcessing(std::vector<std::string>& parts, double pitchCents, double gainDb, size_t slots) {
  if (pitchCents != 0) parts.push_back(format("pitch %+.0f ct", pitchCents));
  if (gainDb != 0) parts.push_back(format("gain %+.1f dB", gainDb));
  if (slots > 0) parts.push_back("FX " + std::to_string(slots) + " slot(s)");
}
}  // namespace

std::vector<std::string> compositionDescription(const CompositionExportJob& job) {
  std::vector<std::string> parts = {"TAMBRELIX export of " + Paths::lastComponent(job.sourceURL)};
  if (!job.region) {
    parts.push_back("composition");
  } else {
    parts.push_back(std::string(job.sliceOnly ? "clip " : "composition ") +
                    rangeLabel(job.region->first, job.region->second));
    if (job.cycles >= 2) parts.push_back(kTimes + std::to_string(job.cycles));
  }
  appendProcessing(parts, job.pitchCents, job.gainDb, job.fxSlots.size());
  return parts;
}

std::vector<std::string> selectionDescription(const SelectionExportJob& job, int cycles) {
  std::vector<std::string> parts;
  parts.push_back("TAMBRELIX export of " + Paths::lastComponent(job.sourceURL) + " " +
                  rangeLabel(job.startSeconds, job.endSeconds));
  if (job.reverse)
    parts.push_back("reverse loop");
  else if (job.loopFade > 0 || job.mirror || job.seamFromEnd || job.cycles >= 2)
    parts.push_back("seamless loop");
  else if (job.loopContext)
    parts.push_back("loop");
  if (cycles >= 2) parts.push_back(kTimes + std::to_string(cycles));
  appendProcessing(parts, job.pitchCents, job.gainDb, job.fxSlots.size());
  return parts;
}

std::string prettyExportURL(const std::string& file, const std::string& baseName,
                            const std::optional<std::string>& suffix) {
  std::string extension = Paths::extension(file);
  if (extension.empty()) extension = "wav";
  const std::string suffixText = suffix ? std::string(" ") + kEmDash + " " + *suffix : std::string();

  std::string folder = Paths::join(Paths::parent(file), "x-" + lowercaseAscii(Uuid::make().substr(0, 8)));
  if (FileIO::createDirectories(folder)) {
    folder = Paths::parent(file);
  } else {
    auto& own = ownFolders();
    std::lock_guard lock(own.mutex);
    own.folders.insert(Paths::standardized(folder));
  }
  long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (limit <= 0) limit = 255;
  for (int n = 1; n <= 200; ++n) {
    const std::string tail = suffixText + (n > 1 ? " " + std::to_string(n) : std::string()) + "." + extension;
    // A long source name gives way so that the suffix, number and extension are kept.
    const size_t room = size_t(limit) > tail.size() ? size_t(limit) - tail.size() : 0;
    std::string name = Paths::prefixWithinBytes(baseName, room) + tail;
    std::string candidate = Paths::join(folder, name);
    if (FileIO::existsNoFollow(candidate)) continue;
    if (FileIO::renameNoReplace(file, candidate)) {
      if (FileIO::existsNoFollow(candidate)) continue;  // taken meanwhile
      return file;
    }
    return candidate;
  }
  return file;
}

bool isOwnExportFolder(const std::string& folder) {
  auto& own = ownFolders();
  std::lock_guard lock(own.mutex);
  return own.folders.count(Paths::standardized(folder)) > 0;
}

void stampExportBext(const std::string& file, const std::string& sourceURL, const std::vector<std::string>& what) {
  if (lowercaseAscii(Paths::extension(file)) != "wav") return;
  {
    std::ifstream in(file, std::ios::binary);
    char header[13] = {};
    if (!in.read(header, sizeof header) || !BextWriter::isRIFFWave(std::string_view(header, sizeof header))) return;
  }
  std::string description;
  for (const auto& part : what) {
    if (!description.empty()) description += std::string(" ") + kMiddleDot + " ";
    description += part;
  }
  if (description.size() >= 251) description = Unicode::repairedUtf8(description.substr(0, 250));

  auto source = BextWriter::existingFieldsOfFile(sourceURL);
  BextWriter::Fields fields;
  fields.description = description;
  fields.originator = source ? source->originator : "TAMBRELIX";
  fields.originatorReference = source ? source->originatorReference : "";
  fields.codingHistory = (source ? source->codingHistory : "") + "A=PCM,F=export,T=TAMBRELIX\r\n";

  std::string temp = Paths::join(Paths::parent(file), ".bext-" + Uuid::make().substr(0, 8) + ".wav");
  try {
    BextWriter::writeWaveFile(file, fields, temp);
    if (std::rename(temp.c_str(), file.c_str()) != 0)
      FileIO::removeFile(temp).ignore("the file is left unstamped; the temporary may already be gone");
  } catch (const std::exception&) {
    FileIO::removeFile(temp).ignore("the stamp is best effort; the temporary may never have been made");
  }
}

void stampExportBext(const std::string& file, const SelectionExportJob& job, int cycles) {
  stampExportBext(file, job.sourceURL, selectionDescription(job, cycles));
}

void stampCompositionBext(const std::string& file, const CompositionExportJob& job) {
  stampExportBext(file, job.sourceURL, compositionDescription(job));
}

}  // namespace ExportNaming
