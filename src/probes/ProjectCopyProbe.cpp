#include "probes/ProjectCopyProbe.h"

#include "bridge/NativeBridge.h"
#include "fx/FXChain.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/formats/Uuid.h"
#include "probes/ProbeAudio.h"
#include "probes/support/ProjectCopyProbe.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <optional>
#include <stdexcept>

namespace ProjectCopyProbe {
namespace {

struct Words {
  std::vector<std::string> positional;
  double pitch = 0;
  bool fx = false;
  bool legacy = false;
};

std::optional<double> decimal(const std::string& word) {
  // The whole word must be the number: strtod alone would skip leading blanks.
  if (word.empty() || std::isspace(static_cast<unsigned char>(word.front()))) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(word.c_str(), &end);
  if (end != word.c_str() + word.size()) return std::nullopt;
  return value;
}

Words parse(const std::vector<std::string>& arguments) {
  Words words;
  bool pitchSeen = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word == "--pitch") {
      if (!pitchSeen && i + 1 < arguments.size()) words.pitch = decimal(arguments[i + 1]).value_or(0);
      pitchSeen = true;
      ++i;
    } else if (word.rfind("--", 0) == 0) {
      words.fx = words.fx || word == "--fx";
      words.legacy = words.legacy || word == "--legacy";
    } else {
      words.positional.push_back(word);
    }
  }
  return words;
}

// Unreadable files count as absent, and two absent contents as equal.
bool sameBytes(const std::string& a, const std::string& b) { return FileIO::read(a) == FileIO::read(b); }

const char* yesNo(bool value) { return value ? "kylla" : "EI"; }

const std::vector<FXOfflineRenderer::Slot>& effectSlots() {
  static const std::vector<FXOfflineRenderer::Slot> slots = {
      {"61756678.64656c79.6170706c", std::nullopt, false, nullptr},
      {"61756678.6d726576.6170706c", std::nullopt, false, nullptr},
      {"61756678.64697374.6170706c", std::nullopt, false, nullptr},
  };
  return slots;
}

void legacyComparison(const std::string& wav, const Words& words) {
  const Audio source = read(wav);
  const double fullDuration = double(source.frames()) / source.sampleRate;
  std::printf("lahde: %lld kehysta, %lld Hz, %zu ch, alku nollia %lld\n", (long long)source.frames(),
              (long long)source.sampleRate, source.channels.size(), (long long)leadingZeros(source));
  auto stage = [](const std::string& name, const std::string& file) {
    Audio audio;
    try {
      audio = read(file);
    } catch (const std::exception&) {
      return;
    }
    const int64_t zeros = leadingZeros(audio);
    std::printf("  vaihe %-8s %lld kehysta, alku nollia %lld (%.1f ms)\n", name.c_str(), (long long)audio.frames(),
                (long long)zeros, double(zeros) / audio.sampleRate * 1000);
  };
  SelectionRenderPipeline::Context context;
  context.normalizeExports = NativeBridge::normalizeExportsEnabled;
  context.paramCurves = ProbeAudio::fxChain().paramCurves();
  const auto slots = words.fx ? effectSlots() : std::vector<FXOfflineRenderer::Slot>{};
  const std::string baked = legacyBake(wav, words.pitch, slots, fullDuration, stage, context);
  const Audio out = read(baked);
  const int64_t zeros = leadingZeros(out);
  std::printf(
      "VANHA renderointi: %lld kehysta (lahde %lld), %.0f Hz, alku nollia %lld (%.1f ms), tavuidentti "
      "lahteeseen: %s\n",
      (long long)out.frames(), (long long)source.frames(), out.sampleRate, (long long)zeros,
      double(zeros) / out.sampleRate * 1000, yesNo(sameBytes(baked, wav)));
}

}  // namespace

int32_t run(const std::vector<std::string>& arguments) {
  const Words words = parse(arguments);
  if (words.positional.empty() || words.positional.front().rfind('/', 0) != 0) {
    std::printf("kaytto: --project-copy-probe <abs wav> [--pitch ct] [--fx] [--legacy]\n");
    return 2;
  }
  const std::string wav = words.positional.front();
  TrackComposition composition;
  composition.pitchCents = words.pitch != 0 ? words.pitch : 800;
  composition.fxMode = "insert";
  composition.fxLevel = 1.0;

  std::string folder;
  auto fail = [&folder](const std::string& text) {
    std::printf("VIRHE: %s\n", text.c_str());
    if (!folder.empty()) FileIO::removeTree(folder).ignore("clean-up before giving up");
    return 1;
  };
  try {
    std::string error;
    const auto base = Folders::temporaryBase(&error);
    if (!base) throw std::runtime_error(error.empty() ? "no temporary folder" : error);
    const std::string wanted = Paths::join(*base, "tambrelix-project-copy-probe-" + Uuid::make().substr(0, 8));
    if (auto failure = FileIO::createDirectories(wanted)) throw std::runtime_error(*failure);
    folder = wanted;

    std::map<std::string, TrackComposition> compositions{{wav, composition}};
    const auto outcome = ProjectCopyProbe::copyWithCompositions(wav, folder, compositions);
    if (!outcome.created) {
      std::printf("VIRHE: ei luotu\n");
      return 1;
    }
    const std::string& created = *outcome.created;
    const bool identical = sameBytes(created, wav);
    const auto found = compositions.find(created);
    const auto followed = found == compositions.end() ? std::nullopt : std::optional(found->second);
    std::printf("kopio: %s  tavuidentti: %s  kompositio seurasi: %s\n", Paths::lastComponent(created).c_str(),
                yesNo(identical), yesNo(followed && *followed == composition));
    if (words.legacy) legacyComparison(wav, words);
    FileIO::removeTree(folder).ignore("clean-up of the probe's temporary files");
    return identical ? 0 : 1;
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

}  // namespace ProjectCopyProbe
