#include "probes/CompositionExportProbe.h"

#include "export/CompositionRenderPipeline.h"
#include "export/ExportRenderCache.h"
#include "export/SelectionRenderPipeline.h"
#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/PcmBuffer.h"
#include "probes/ProbeAudio.h"
#include "probes/support/ExportChecks.h"
#include "probes/support/ProbeArguments.h"
#include "probes/support/ProbeSupport.h"
#include "render/AudioSegmentExporter.h"
#include "state/AudioFileOpener.h"
#include "state/ExportProgress.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace CompositionExportProbe {
namespace {

using Clock = std::chrono::steady_clock;

// The element after the flag unless it is another flag.
std::optional<std::string> text(const std::vector<std::string>& all, const std::string& flag) {
  auto it = std::find(all.begin(), all.end(), flag);
  if (it == all.end() || it + 1 == all.end() || (it + 1)->rfind("--", 0) == 0) return std::nullopt;
  return *(it + 1);
}

CompositionExportJob makeJob(const std::vector<std::string>& all, const std::string& source, double pitch) {
  auto num = [&](const char* flag) { return ProbeArguments::numberAfter(all, flag); };
  ExportPlan::Sources sources;
  sources.fadeIn = sources.fadeOut = num("--fade").value_or(0);
  if (ProbeArguments::hasFlag(all, "--fx")) {
    sources.fxSnapshot = {PreviewPlayer::FXMode::insert, 1.0, std::nullopt};
    sources.fxSlots = {{text(all, "--fx").value_or("61756678.6d726576.6170706c"), std::nullopt, false, nullptr}};
  }
  sources.fxTail = ProbeArguments::hasFlag(all, "--tail");
  sources.pitchCents = pitch;
  sources.gainDb = num("--gain").value_or(0);
  if (ProbeArguments::hasFlag(all, "--eq")) sources.eq.bands[2].gain = 6.0;
  sources.naming = "suffix";
  sources.bitDepth = ProbeArguments::hasFlag(all, "--float") ? "float32" : "int24";
  sources.compositionFadeIn = sources.compositionFadeOut = num("--compfade").value_or(0);
  return CompositionExportJob::make(source, num("--start"), num("--end"), num("--cycles").value_or(1),
                                    ProbeArguments::hasFlag(all, "--slice"), sources);
}

std::string renderCached(const CompositionExportJob& job) {
  return ProbeAudio::renderCache().render(ExportRenderCache::key(job, {}),
                                          [&] { return CompositionRenderPipeline::render(job, {}); });
}

struct Timed {
  std::optional<std::string> file;
  double seconds = 0;
  std::optional<std::string> failure;
  int reports = 0;
};

Timed timed(const CompositionExportJob& job) {
  Timed out;
  auto start = Clock::now();
  try {
    out.file = ExportProgress::run([&](double) { ++out.reports; }, nullptr, [&] { return renderCached(job); });
  } catch (const std::exception& error) {
    out.failure = error.what();
  }
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return out;
}

std::vector<float> block(const std::string& path, int64_t at) {
  try {
    auto reader = AudioFileOpener::open(path);
    reader->setFramePosition(std::max<int64_t>(at, 0));
    PcmBuffer buffer(reader->processingFormat(), 4096);
    reader->read(buffer, 4096);
    return std::vector<float>(buffer.channel(0), buffer.channel(0) + buffer.frameLength());
  } catch (const std::exception&) {
    return {};
  }
}

double maxDiff(const std::vector<float>& a, const std::vector<float>& b) {
  size_t n = std::min(a.size(), b.size());
  if (n == 0) return 999;
  double worst = 0;
  for (size_t i = 0; i < n; ++i) worst = std::max(worst, double(std::fabs(a[i] - b[i])));
  return worst;
}

}  // namespace

int run(const std::vector<std::string>& all) {
  auto it = std::find(all.begin(), all.end(), "--composition-probe");
  std::string source = it != all.end() && it + 1 != all.end() ? *(it + 1) : "";
  double pitch = ProbeArguments::numberAfter(all, "--pitch").value_or(0);
  auto job = makeJob(all, source, pitch);
  CompositionRenderer::Result raw;
  try {
    raw = CompositionRenderer::render(source, job.plan());
  } catch (const std::exception& error) {
    std::printf("VIRHE: %s\n", error.what());
    return 1;
  }
  std::printf("koonti: %lld kehysta (%.3f s), %d palaa, %.0f Hz\n", (long long)raw.totalFrames,
              double(raw.totalFrames) / raw.sampleRate, int(raw.spans.size()), raw.sampleRate);

  if (ProbeArguments::hasFlag(all, "--cancel"))
    return ExportChecks::cancelRun([&] { return renderCached(job); }, ProbeAudio::renderCache(),
                                   ExportRenderCache::key(job, {}).value_or(""),
                                   ProbeArguments::numberAfter(all, "--cancel-after").value_or(1.0));
  if (ProbeArguments::hasFlag(all, "--twice")) {
    auto r1 = timed(job);
    auto r2 = timed(job);
    auto r3 = timed(makeJob(all, source, pitch + 1.0));
    if (r1.failure) std::printf("1. ajo: %s\n", r1.failure->c_str());
    return ExportChecks::cacheVerdict(r1.file, r1.seconds, r2.file, r2.seconds, r3.file, r3.seconds);
  }

  auto result = timed(job);
  if (result.failure) {
    std::printf("TARKISTUS: HYLATTY (%.2f s) - %s\n", result.seconds, result.failure->c_str());
    return 1;
  }
  int64_t length = 0;
  double rate = 0;
  try {
    auto reader = AudioFileOpener::open(result.file.value_or(""));
    length = reader->length();
    rate = reader->processingFormat().sampleRate;
  } catch (const std::exception&) {
    std::printf("VIRHE: tulosta ei voi lukea\n");
    return 1;
  }
  std::printf("nimi: %s\n", Paths::lastComponent(*result.file).c_str());
  std::printf("kesto %.2f s, edistymisraportteja %d\n", result.seconds, result.reports);
  int64_t diff = length - raw.totalFrames;
  char difference[96] = "";
  if (diff != 0)
    std::snprintf(difference, sizeof difference, " (ero %+lld kehysta = %+.3f s)", (long long)diff,
                  double(diff) / rate);
  std::printf("tulos: %lld kehysta (%.3f s) %s koonti%s\n", (long long)length, double(length) / rate,
              diff == 0 ? "==" : "!=", difference);
  ExportChecks::printFileFacts(*result.file);
  std::printf("TARKISTUS: OK\n");
  if (auto keep = text(all, "--keep")) ProbeSupport::devKeepFile(*keep, *result.file, false);
  if (auto keepRaw = text(all, "--keep-raw")) {
    std::string kept = raw.url;
    int64_t cycles = std::max(job.cycles, 1);
    if (cycles >= 2 && int64_t(raw.spans.size()) == cycles && raw.totalFrames % cycles == 0) {
      try {
        kept = AudioSegmentExporter::cropFrames(raw.url, 0, raw.totalFrames / cycles);
      } catch (const std::exception&) {
        kept = raw.url;
      }
    }
    ProbeSupport::devKeepFile(*keepRaw, kept, false);
  }
  return 0;
}

int leadIn(const std::vector<std::string>& arguments) {
  auto number = [&](size_t index, double fallback) { return ProbeArguments::numberAt(arguments, index, fallback); };
  SelectionExportJob loop;
  loop.sourceURL = arguments.empty() ? "" : arguments[0];
  loop.startSeconds = number(1, 0);
  loop.endSeconds = number(2, 1.0);
  loop.loopFade = 0.025;
  loop.naming = "suffix";
  loop.bitDepth = "float32";
  auto lead = SelectionExportJob::leadInJob(loop);
  if (!lead) {
    std::printf("VIRHE: leadInJob nil\n");
    return 1;
  }
  std::string loopFile, leadFile;
  try {
    loopFile = SelectionRenderPipeline::render(loop, {});
    leadFile = SelectionRenderPipeline::render(*lead, {});
  } catch (const std::exception& error) {
    std::printf("VIRHE: %s\n", error.what());
    return 1;
  }
  std::printf("lead: %s  loop: %s\n", Paths::lastComponent(leadFile).c_str(), Paths::lastComponent(loopFile).c_str());
  auto removeBoth = [&] {
    FileIO::removeFile(leadFile).ignore("clean-up of the probe's temporary files");
    FileIO::removeFile(loopFile).ignore("clean-up of the probe's temporary files");
  };
  int64_t leadLength = 0;
  double rate = 0;
  try {
    rate = AudioFileOpener::open(loop.sourceURL)->processingFormat().sampleRate;
    leadLength = AudioFileOpener::open(leadFile)->length();
    AudioFileOpener::open(loopFile);
  } catch (const std::exception& error) {
    removeBoth();
    std::printf("VIRHE: %s\n", error.what());
    return 1;
  }
  int64_t s = int64_t(loop.startSeconds * rate);
  bool lengthOk = std::llabs(leadLength - s) < 2;
  std::printf("lead kesto %d frames (odotus %d) %s\n", int(leadLength), int(s), lengthOk ? "PASS" : "FAIL");
  double tail = maxDiff(block(leadFile, leadLength - 4096), block(loop.sourceURL, s - 4096));
  double head = maxDiff(block(loopFile, 0), block(loop.sourceURL, s));
  const double limit = double(1e-4f);
  std::printf("lead hanta vs lahde: max poikkeama %.6f %s\n", tail, tail < limit ? "PASS" : "FAIL");
  std::printf("loop alku vs lahde:  max poikkeama %.6f %s\n", head, head < limit ? "PASS" : "FAIL");
  bool pass = lengthOk && std::max(tail, head) < limit;
  removeBoth();
  std::printf(pass ? "=== ALL PASS ===\n" : "=== FAIL ===\n");
  return pass ? 0 : 1;
}

}  // namespace CompositionExportProbe
