#include "probes/support/ExportChecks.h"

#include "export/ExportRenderCache.h"
#include "library/EmbeddedDescription.h"
#include "platform/media/AudioFileReader.h"
#include "platform/queues/GlobalQueue.h"
#include "state/AudioFileOpener.h"
#include "state/ExportProgress.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace ExportChecks {
namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

}  // namespace

void printFileFacts(const std::string& file) {
  std::printf("bext: %s\n", EmbeddedDescription::read(file).c_str());
  try {
    auto reader = AudioFileOpener::open(file);
    const auto& format = reader->fileFormat();
    std::string bits = format.linearPcmBitDepth ? std::to_string(*format.linearPcmBitDepth) : "?";
    std::printf("muoto: %.1f Hz, %s bit, float=%d\n", format.sampleRate, bits.c_str(), format.isFloat ? 1 : 0);
  } catch (const std::exception&) {
    std::printf("muoto: ?\n");
  }
}

int cancelRun(const std::function<std::string()>& render, ExportRenderCache& cache, const std::string& key,
              double delaySeconds) {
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
  if (cache.state(key).kind == ExportRenderCache::State::Kind::none) {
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

}  // namespace ExportChecks
