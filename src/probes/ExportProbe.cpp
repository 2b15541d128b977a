#include "probes/ExportProbe.h"

#include "audio/LoopMatchFinder.h"
#include "export/ExportRenderCache.h"
#include "export/SelectionRenderPipeline.h"
#include "library/EmbeddedDescription.h"
#include "platform/media/AudioFileReader.h"
#include "platform/os/FileIO.h"
#include "platform/os/GlobalQueue.h"
#include "platform/os/Paths.h"
#include "probes/ProbeSupport.h"
#include "state/ExportProgress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace ExportProbe {
namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::string renderCached(const SelectionExportJob& job) {
  return ExportRenderCache::shared().render(ExportRenderCache::key(job, {}),
                                            [&] { return SelectionRenderPipeline::render(job, {}); });
}

int plain(const SelectionExportJob& job, const std::vector<std::string>& all) {
  std::string result;
  std::unique_ptr<AudioFileReader> reader;
  try {
    result = SelectionRenderPipeline::render(job, {});
    reader = AudioFileReader::open(result);
  } catch (const std::exception& error) {
    std::printf("VIRHE: %s\n", error.what());
    return 1;
  }
  std::printf("nimi: %s\n", Paths::lastComponent(result).c_str());
  std::printf("kesto %.3f s (odotus %.3f)\n", double(reader->length()) / reader->processingFormat().sampleRate,
              (job.endSeconds - job.startSeconds) * job.cycles);
  reader.reset();
  printFileFacts(result);
  auto keep = textAfter(all, "--keep");
  if (!(keep && ProbeSupport::devKeepFile(*keep, result, true))) FileIO::removeFile(result);
  return 0;
}

int cancelled(const SelectionExportJob& job, const std::vector<std::string>& all) {
  return cancelRun([&] { return renderCached(job); }, ExportRenderCache::key(job, {}).value_or(""),
                   numberAfter(all, "--cancel-after").value_or(1.0));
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

bool hasFlag(const std::vector<std::string>& all, const std::string& flag) {
  return std::find(all.begin(), all.end(), flag) != all.end();
}

std::optional<double> parseNumber(const std::string& text) {
  try {
    size_t used = 0;
    double value = std::stod(text, &used);
    if (used != text.size()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

double numberAt(const std::vector<std::string>& arguments, size_t index, double fallback) {
  return index < arguments.size() ? parseNumber(arguments[index]).value_or(fallback) : fallback;
}

std::optional<std::string> textAfter(const std::vector<std::string>& all, const std::string& flag) {
  auto it = std::find(all.begin(), all.end(), flag);
  if (it == all.end() || it + 1 == all.end()) return std::nullopt;
  return *(it + 1);
}

std::optional<double> numberAfter(const std::vector<std::string>& all, const std::string& flag) {
  auto text = textAfter(all, flag);
  return text ? parseNumber(*text) : std::nullopt;
}

void printFileFacts(const std::string& file) {
  std::printf("bext: %s\n", EmbeddedDescription::read(file).c_str());
  try {
    auto reader = AudioFileReader::open(file);
    const auto& format = reader->fileFormat();
    std::string bits = format.linearPcmBitDepth ? std::to_string(*format.linearPcmBitDepth) : "?";
    std::printf("muoto: %.1f Hz, %s bit, float=%d\n", format.sampleRate, bits.c_str(), format.isFloat ? 1 : 0);
  } catch (const std::exception&) {
    std::printf("muoto: ?\n");
  }
}

int cancelRun(const std::function<std::string()>& render, const std::string& key, double delaySeconds) {
  auto flag = std::make_shared<ExportProgress::CancelFlag>();
  // No delay cancels before the render starts: a timer thread could lose the race to a short render.
  if (!(delaySeconds > 0)) {
    flag->cancel();
  } else {
    GlobalQueue::async(GlobalQueue::Priority::userInitiated, [flag, delaySeconds] {
      std::this_thread::sleep_for(std::chrono::duration<double>(delaySeconds));
      flag->cancel();
    });
  }
  auto start = Clock::now();
  try {
    ExportProgress::run([](double) {}, flag, render);
    std::printf("VIRHE: keskeytys ei tehonnut\n");
    return 1;
  } catch (const ExportProgress::Cancelled&) {
    std::printf("keskeytetty %.2f s kohdalla\n", seconds(start));
  } catch (const std::exception& error) {
    std::printf("VIRHE: %s\n", error.what());
    return 1;
  }
  if (ExportRenderCache::shared().state(key).kind == ExportRenderCache::State::Kind::none) {
    std::printf("valimuisti tyhja: kylla\n");
    return 0;
  }
  std::printf("VIRHE: keskeytetty tyo jai valimuistiin\n");
  return 1;
}

int cacheVerdict(const std::optional<std::string>& r1, double t1, const std::optional<std::string>& r2, double t2,
                 const std::optional<std::string>& r3, double t3) {
  std::printf("1. %.2f s  2. %.2f s (sama tiedosto: %s)  muutettu: %.2f s (eri tiedosto: %s)\n", t1, t2,
              r1 == r2 ? "kylla" : "EI", t3, r3 != r1 ? "kylla" : "EI");
  return r1 && r2 == r1 && r3 && r3 != r1 ? 0 : 1;
}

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
