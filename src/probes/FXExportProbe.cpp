#include "probes/FXExportProbe.h"

#include "export/SelectionRenderPipeline.h"
#include "fx/FXStateCoding.h"
#include "platform/files/FileIO.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/PcmBuffer.h"
#include "probes/support/ProbeArguments.h"
#include "probes/support/ProbeSupport.h"
#include "render/ExportVerifier.h"
#include "render/SeamlessLoopExporter.h"
#include "state/AudioFileOpener.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace FXExportProbe {
namespace {

const char* const kMatrixReverb = "61756678.6d726576.6170706c";

using ProbeArguments::numberAt;
using ProbeArguments::textAfter;

// The slot's stored state with the listed "address=value" parameters set; none when the plug-in
// does not load.
std::optional<std::string> presetState(const std::string& identifier, const std::string& list) {
  std::shared_ptr<PluginInstance> unit;
  try {
    unit = FXOfflineRenderer::instantiateSynchronously({identifier, std::nullopt, false, nullptr});
  } catch (const std::exception&) {
    return std::nullopt;
  }
  size_t from = 0;
  while (from <= list.size()) {
    size_t comma = list.find(',', from);
    std::string item = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    from = comma == std::string::npos ? list.size() + 1 : comma + 1;
    size_t equals = item.find('=');
    if (equals == std::string::npos || item.find('=', equals + 1) != std::string::npos) continue;
    std::string address = item.substr(0, equals), value = item.substr(equals + 1);
    if (address.empty() || address.find_first_not_of("0123456789") != std::string::npos || address.size() > 10)
      continue;
    unsigned long long parsedAddress = std::stoull(address);
    if (parsedAddress > 0xFFFFFFFFull) continue;
    double parsedValue = ProbeArguments::parseNumber(value).value_or(NAN);
    if (std::isnan(parsedValue)) continue;
    if (!unit->setParameterValue(parsedAddress, float(parsedValue)))
      std::printf("varoitus: parametri %llu -> %d\n", parsedAddress, -1);
  }
  return FXStateCoding::encode(unit->fullState());
}

std::string db(double peak) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dB", 20 * std::log10(std::max(peak, 1e-9)));
  return text;
}

}  // namespace

int run(const std::vector<std::string>& arguments, const std::vector<std::string>& all) {
  auto number = [&](const char* flag) { return ProbeArguments::numberAfter(all, flag); };
  auto has = [&](const char* flag) { return ProbeArguments::hasFlag(all, flag); };
  std::string identifier =
      arguments.size() > 6 && arguments[6].rfind("--", 0) != 0 ? arguments[6] : std::string(kMatrixReverb);
  int cycles = 1;
  if (auto n = number("--cycles"); n && *n == std::trunc(*n) && *n >= 1 && *n <= 1000) cycles = int(*n);

  SelectionExportJob job;
  job.sourceURL = arguments.empty() ? "" : arguments[0];
  job.startSeconds = numberAt(arguments, 1, 0);
  job.endSeconds = numberAt(arguments, 2, 1.0);
  job.reverse = has("--reverse");
  job.loopFade = number("--loopfade").value_or(cycles > 1 ? 0.025 : 0);
  job.mirror = has("--mirror");
  job.seamFromEnd = has("--seamend");
  job.fadeIn = numberAt(arguments, 3, 0);
  job.fadeOut = numberAt(arguments, 4, 0);
  job.fxSnapshot = {PreviewPlayer::FXMode::insert, 1.0, std::nullopt};
  std::optional<std::string> state;
  if (auto list = textAfter(all, "--fxparam")) state = presetState(identifier, *list);
  job.fxSlots = {{identifier, state, false, nullptr}};
  job.fxTail = arguments.size() > 5 && arguments[5] == "1";
  job.pitchCents = number("--pitch").value_or(0);
  if (has("--eq")) job.eq.bands[2].gain = 6.0;
  job.cycles = cycles;
  job.naming = "suffix";
  job.bitDepth = has("--int24") ? "int24" : "float32";
  job.compositionFadeIn = number("--compfadein").value_or(0);
  job.compositionFadeOut = number("--compfadeout").value_or(0);
  job.skipVerify = has("--noverify");
  job.loopContext = has("--loop");

  SelectionRenderPipeline::Context context;
  context.normalizeExports = has("--normalize");
  SeamlessLoopExporter::applySeamFX = false;
  SelectionRenderPipeline::legacyFXLoop = has("--legacy-fx");
  if (auto seamIdentifier = textAfter(all, "--seamfx")) {
    SeamlessLoopExporter::overrideSeamSlots =
        std::vector<FXOfflineRenderer::Slot>{{*seamIdentifier, std::nullopt, false, nullptr}};
  }
  struct Defaults {
    ~Defaults() {
      SeamlessLoopExporter::applySeamFX = true;
      SeamlessLoopExporter::overrideSeamSlots.reset();
      SelectionRenderPipeline::legacyFXLoop = false;
    }
  } restoreDefaults;

  auto began = std::chrono::steady_clock::now();
  std::string result;
  try {
    result = SelectionRenderPipeline::render(job, context);
  } catch (const std::exception& error) {
    std::printf("VIRHE: %s\n", error.what());
    return 1;
  }
  double renderSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  if (auto keep = textAfter(all, "--keep")) ProbeSupport::devKeepFile(*keep, result, false);

  std::vector<std::vector<float>> samples;
  double rate = 0;
  try {
    auto reader = AudioFileOpener::open(result);
    rate = reader->processingFormat().sampleRate;
    PcmBuffer buffer(reader->processingFormat(), 16384);
    samples.resize(reader->processingFormat().channelCount);
    while (uint32_t n = reader->read(buffer))
      for (size_t c = 0; c < samples.size(); ++c)
        samples[c].insert(samples[c].end(), buffer.channel(uint32_t(c)), buffer.channel(uint32_t(c)) + n);
  } catch (const std::exception& error) {
    std::printf("VIRHE: %s\n", error.what());
    return 1;
  }

  if (job.isLoopBake() || job.reverse || job.loopContext) {
    if (auto scan = ExportVerifier::scan(result, std::max(cycles, 1), true)) {
      std::printf("sauma %.2f x p99.9 (kierrosrajat + loppu->alku), render %.2f s%s%s\n", scan->seamRatio,
                  renderSeconds, job.skipVerify ? ", verifier OHITETTU" : "",
                  SelectionRenderPipeline::legacyFXLoop ? ", LEGACY-FX" : "");
    }
    if (auto outcome = SelectionRenderPipeline::lastFXLoopOutcome()) {
      double r = std::max(rate, 1.0);
      std::printf(
          "tasapainotila: lammitys %d kierrosta, %d passia, jaannos %.1f dB (raja %.0f), %s, FX ajettu %.1f s audiota "
          "(kierros %.3f s)\n",
          outcome->warmCycles, outcome->passes, outcome->residualDb, -80.0,
          outcome->converged ? "konvergoitui" : "EI konvergoitunut", double(outcome->renderedFrames) / r,
          double(outcome->cycleFrames) / r);
    }
  }

  const int64_t frames = samples.empty() ? 0 : int64_t(samples[0].size());
  int64_t onset = -1;
  for (int64_t i = 0; i < frames && onset < 0; ++i)
    for (const auto& channel : samples)
      if (std::fabs(channel[size_t(i)]) > 0.00316f) {
        onset = i;
        break;
      }
  const int64_t sel = int64_t((job.endSeconds - job.startSeconds) * rate);
  const int64_t w = int64_t(0.03 * rate);
  auto peak = [&](int64_t from, int64_t to) {
    double best = 0;
    for (int64_t i = std::max<int64_t>(from, 0); i < std::min(to, frames); ++i)
      for (const auto& channel : samples) best = std::max(best, double(std::fabs(channel[size_t(i)])));
    return best;
  };
  std::printf("kesto %.3f s (valinta %.3f s), alku %.1f ms\n", double(frames) / rate, job.endSeconds - job.startSeconds,
              double(onset) / rate * 1000);
  std::printf("valinnan viimeiset 30 ms: %s, sen jalkeen 30 ms: %s, tiedoston viimeiset 30 ms: %s\n",
              db(peak(sel - w, sel)).c_str(), db(peak(sel, sel + w)).c_str(), db(peak(frames - w, frames)).c_str());
  FileIO::removeFile(result).ignore("clean-up of the probe's temporary files");
  return 0;
}

}  // namespace FXExportProbe
