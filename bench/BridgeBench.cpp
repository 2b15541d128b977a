// The bridge's two hot paths on their own: "libraryQuery" with a 3-character search on a library
// of 200,000 rows, through the real reception and including the reply's JSON encoding, and the
// 1/30 s position timer while a preview plays on the null device (main-thread CPU time).
// References measured in the same run: the database's count and page alone for the same
// searches, and the main thread idling the same time without the timer.
// Goals: libraryQuery p99 < 20 ms; position timer < 2 % of one core.
#include "BenchNames.h"
#include "BenchSupport.h"
#include "audio/AudioEngine.h"
#include "audition/PreviewPlayer.h"
#include "bridge/NativeBridge.h"
#include "bridge/PreviewHandlers.h"
#include "library/LibraryDatabase.h"
#include "platform/media/AudioFileWriter.h"
#include "platform/os/MainQueue.h"

#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

const char* const words[] = {"kick",   "snare",    "hat",   "clap",   "crash",  "ride",    "tom",   "perc",
                             "bass",   "lead",     "pad",   "pluck",  "vocal",  "chop",    "riser", "impact",
                             "whoosh", "ambience", "foley", "door",   "glass",  "metal",   "water", "wind",
                             "crowd",  "engine",   "rain",  "fire",   "drone",  "texture", "loop",  "tape",
                             "vinyl",  "synth",    "piano", "guitar", "strings"};

class DiscardingWebView : public WebView {
 public:
  void evaluateScript(const std::string& script) override { bytes += script.size(); }
  size_t bytes = 0;
};

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  MainQueue::adoptCurrentThread();
  const int64_t count = argc > 1 ? std::atoll(argv[1]) : 200000;
  BenchNames::TemporaryFolder temporary;  // under TMPDIR, removed with the database's -wal and -shm
  const std::string folder = temporary.path();
  if (folder.empty()) {
    std::puts("BridgeBench: no temporary folder");
    return 1;
  }
  auto db = LibraryDatabase::atFile(folder + "/library.sqlite");
  db->addFolder("Bench", "/bench");
  std::mt19937 g(5);
  const size_t n = sizeof words / sizeof *words;
  std::vector<LibraryDatabase::Row> batch;
  for (int64_t i = 0; i < count; ++i) {
    LibraryDatabase::Row row;
    row.name = std::string(words[g() % n]) + " " + words[g() % n] + " " + std::to_string(g() % 100) + ".wav";
    row.folderName = "Bench";
    row.path = "/bench/" + std::to_string(i / 500) + "/" + std::to_string(i) + " " + row.name;
    row.format = "WAV";
    row.sizeBytes = int64_t(g() % 5000000) + 1000;
    row.duration = double(g() % 6000) / 100.0;
    row.sampleRate = 44100;
    row.metadataLoaded = true;
    batch.push_back(std::move(row));
    if (batch.size() == 5000 || i + 1 == count) {
      db->insert(batch);
      batch.clear();
    }
  }

  AudioGraph::Options options;
  options.useDevices = false;
  AudioEngine engine(options);
  BridgeServices services;
  services.library = db.get();
  services.audioEngine = &engine;
  AllowedRoots roots;
  roots.add(folder);
  std::string page = folder + "/index.html";
  std::ofstream(page) << "<html></html>";
  SettingsStore settings(folder + "/settings.json");
  auto bridge = NativeBridge::create(roots, settings, services, page, folder + "/compositions.json");
  auto view = std::make_shared<DiscardingWebView>();
  bridge->setWebView(view);

  // 3-character searches: starts of the words, as typed.
  std::vector<std::string> searches;
  for (const char* word : words) searches.push_back(std::string(word).substr(0, 3));
  std::vector<double> bridgeTimes, databaseTimes;
  for (int round = 0; round < 5; ++round)
    for (const auto& search : searches) {
      nlohmann::json body = nlohmann::json::array({{{"search", search}}});
      size_t encoded = 0;
      bridgeTimes.push_back(BenchSupport::bestOf(1, [&] {
        bool answered = false;
        bridge->receive(PageMessage{"libraryQuery", body, true, "file://" + page},
                        PageReply([&](const std::optional<nlohmann::json>& result, const std::optional<std::string>&) {
                          encoded = result ? result->dump().size() : 0;
                          answered = true;
                        }));
        MainQueue::runUntil([&] { return answered; }, 60);
      }));
      LibraryDatabase::Query q;
      q.search = search;
      databaseTimes.push_back(BenchSupport::bestOf(1, [&] {
        db->count(q, 10000);
        db->page(q);
      }));
      if (encoded == 0) std::puts("libraryQuery: no reply");
    }
  std::printf("libraryQuery, 3-character search, %lld rows: p50 %6.2f ms  p99 %6.2f ms (goal p99 < 20 ms)\n",
              static_cast<long long>(count), BenchSupport::percentile(bridgeTimes, 0.5) * 1000,
              BenchSupport::percentile(bridgeTimes, 0.99) * 1000);
  std::printf("database count and page alone (reference): p50 %6.2f ms  p99 %6.2f ms\n",
              BenchSupport::percentile(databaseTimes, 0.5) * 1000,
              BenchSupport::percentile(databaseTimes, 0.99) * 1000);

  // A 60 s sound playing while the timer runs.
  std::string sound = folder + "/tone.wav";
  {
    AudioWriterSettings writerSettings{AudioFileType::wav, 44100, 2, SampleEncoding::int24, std::nullopt};
    auto writer = AudioFileWriter::create(sound, writerSettings);
    std::vector<float> left(44100), right(44100);
    for (size_t i = 0; i < left.size(); ++i)
      left[i] = right[i] = 0.2f * float(std::sin(2 * M_PI * 440 * double(i) / 44100));
    const float* channels[] = {left.data(), right.data()};
    for (int s = 0; s < 60; ++s) writer->write(channels, uint32_t(left.size()));
    writer->close();
  }
  auto measure = [&](bool timer) {
    if (timer) PreviewHandlers::startPositionTimer(*bridge);
    double cpu0 = threadCpuSeconds();
    auto began = std::chrono::steady_clock::now();
    MainQueue::runFor(5.0);
    return (threadCpuSeconds() - cpu0) / BenchSupport::seconds(began);
  };
  bridge->previewPlayer().load(sound, true);
  const double idle = measure(false);
  const size_t before = view->bytes;
  const double ticking = measure(true);
  std::printf(
      "main thread while a preview plays: %.3f %% of a core with the position timer, %.3f %% without "
      "(reference); timer share %.3f %% (goal < 2 %%), %zu event bytes\n",
      ticking * 100, idle * 100, (ticking - idle) * 100, view->bytes - before);
  bridge.reset();
  db.reset();
  return 0;
}
