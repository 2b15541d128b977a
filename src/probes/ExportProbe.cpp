#include "probes/ExportProbe.h"

#include "audio/LoopMatchFinder.h"
#include "export/ExportRenderCache.h"
#include "export/SelectionRenderPipeline.h"
#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/media/AudioFileReader.h"
#include "probes/ProbeAudio.h"
#include "probes/support/ExportChecks.h"
#include "probes/support/ProbeArguments.h"
#include "probes/support/ProbeSupport.h"
#include "state/AudioFileOpener.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace ExportProbe {
namespace {

using namespace ProbeArguments;
using namespace ExportChecks;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::string renderCached(const SelectionExportJob& job) {
  return ProbeAudio::renderCache().render(ExportRenderCache::key(job, {}),
                                          [&] { return SelectionRenderPipeline::render(job, {}); });
}

int plain(const SelectionExportJob& job, const std::vector<std::string>& all) {
  std::string result;
  std::unique_ptr<AudioFileReader> reader;
  try {
    result = SelectionRenderPipeline::render(job, {});
    reader = AudioFileOpener::open(result);
  } catch (const std::exception& error) {
    std::printf("VIRHE: %s\n", error.what());
    return 1;
  }
  std::printf("nimi: %s\n", Paths::lastComponent(result).c_str());
  const SelectionExportJob held = job.heldInSource();
  std::printf("kesto %.3f s (odotus %.3f)\n", double(reader->length()) / reader->processingFormat().sampleRate,
              (held.endSeconds - held.startSeconds) * held.cycles);
  reader.reset();
  printFileFacts(result);
  auto keep = textAfter(all, "--keep");
  if (!(keep && ProbeSupport::devKeepFile(*keep, result, true)))
    FileIO::removeFile(result).ignore("clean-up of the probe's render");
  return 0;
}

int cancelled(const SelectionExportJob& job, const std::vector<std::string>& all) {
  return cancelRun([&] { return renderCached(job); }, ProbeAudio::renderCache(),
                   ExportRenderCache::key(job, {}).value_or(""), numberAfter(all, "--cancel-after").value_or(1.0));
}

int twice(const SelectionExportJob& job) {
  auto timed = [](const SelectionExportJob& j) -> std::pair<std::optional<std::string>, double> {
    auto start = Clock::now();
    try {
      std::string url = renderCached(j);
      return {url, seconds(start)};
    } catch (const std::exception&) {
      return {std::nullopt, seconds(start)};
    }
  };
  auto [r1, t1] = timed(job);
  auto [r2, t2] = timed(job);
  SelectionExportJob changed = job;
  changed.pitchCents += 1.0;
  changed.loopContext = false;
  auto [r3, t3] = timed(changed);
  return cacheVerdict(r1, t1, r2, t2, r3, t3);
}

}  // namespace

SelectionExportJob job(const std::vector<std::string>& arguments, const std::vector<std::string>& all) {
  SelectionExportJob job;
  job.sourceURL = arguments.size() > 0 ? arguments[0] : "";
  job.startSeconds = numberAt(arguments, 1, 0);
  job.endSeconds = numberAt(arguments, 2, 1.0);
  if (arguments.size() > 3) {
    auto cycles = parseNumber(arguments[3]);
    job.cycles = cycles && *cycles == std::trunc(*cycles) && *cycles >= 1 && *cycles <= 1000 ? int(*cycles) : 1;
  }
  if (hasFlag(all, "--matched")) {
    if (auto match = LoopMatchFinder::bestLoop(job.sourceURL, job.startSeconds, job.endSeconds)) {
      job.startSeconds = match->start;
      job.endSeconds = match->end;
    }
  }
  job.reverse = hasFlag(all, "--reverse");
  job.loopContext = hasFlag(all, "--loop");
  if (job.cycles > 1 || job.loopContext) job.loopFade = numberAfter(all, "--loopfade").value_or(0.025);
  job.mirror = hasFlag(all, "--mirror");
  job.fadeIn = job.fadeOut = hasFlag(all, "--nofade") ? 0 : 0.5;
  job.pitchCents = numberAfter(all, "--pitch").value_or(0);
  if (hasFlag(all, "--eq")) job.eq.bands[2].gain = 6.0;
  job.naming = "suffix";
  job.bitDepth = hasFlag(all, "--float") ? "float32" : "int24";
  job.sampleRate = hasFlag(all, "--48k") ? 48000 : 0;
  return job;
}

int run(const std::vector<std::string>& arguments, const std::vector<std::string>& all) {
  auto j = job(arguments, all);
  if (hasFlag(all, "--cancel")) return cancelled(j, all);
  if (hasFlag(all, "--twice")) return twice(j);
  return plain(j, all);
}

}  // namespace ExportProbe
