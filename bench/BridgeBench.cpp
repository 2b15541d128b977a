// The bridge's two hot paths on their own: "libraryQuery" with a 3-character search on a library
// of 200,000 rows, through the real reception and including the reply's JSON encoding, and the
// 1/30 s position timer while a preview plays on the null device (main-thread CPU time).
// References measured in the same run: the sqlite3 shell answering the same count and first page
// from the same database file through a pipe, and the main thread idling the same time without
// the timer.
// Goals: libraryQuery p99 < 20 ms; position timer < 2 % of one core.
#include "BenchNames.h"
#include "BenchSupport.h"
#include "audio/AudioEngine.h"
#include "audition/PreviewPlayer.h"
#include "bridge/NativeBridge.h"
#include "bridge/audition/PreviewHandlers.h"
#include "library/LibraryDatabase.h"
#include "library/NameOrder.h"
#include "platform/media/AudioFileWriter.h"
#include "platform/queues/MainQueue.h"
#include "support/TestServiceSet.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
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

// The sqlite3 shell on the benchmark's database, kept open and asked through pipes the way a
// process beside the application would be.
class SqliteShell {
 public:
  explicit SqliteShell(const std::string& database) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> command = {"sqlite3", "-batch", "-readonly", database};
    std::vector<char*> argv;
    for (auto& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "sqlite3", &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (!pid_) end();
  }
  ~SqliteShell() { end(); }
  SqliteShell(const SqliteShell&) = delete;
  SqliteShell& operator=(const SqliteShell&) = delete;

  // Runs the statements and reads their whole answer, or none when the shell is gone or silent
  // for 60 s.
  std::optional<std::string> ask(const std::string& statements) {
    if (!pid_) return std::nullopt;
    const std::string text = statements + "\nSELECT '" + endMark + "';\n";
    for (size_t written = 0; written < text.size();) {
      const ssize_t n = write(input_, text.data() + written, text.size() - written);
      if (n <= 0) return std::nullopt;
      written += size_t(n);
    }
    std::string answer;
    const std::string end = std::string(endMark) + "\n";
    while (answer.size() < end.size() || answer.compare(answer.size() - end.size(), end.size(), end) != 0) {
      pollfd p{output_, POLLIN, 0};
      if (poll(&p, 1, 60000) <= 0) return std::nullopt;
      char buffer[65536];
      const ssize_t n = read(output_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      answer.append(buffer, size_t(n));
    }
    answer.resize(answer.size() - end.size());
    return answer;
  }

 private:
  static constexpr const char* endMark = "-- end of answer --";
  void end() {
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
    input_ = output_ = -1;
    if (pid_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }
  pid_t pid_ = 0;
  int input_ = -1, output_ = -1;
};

// The count (capped where the page caps it) and the first page of 200 rows in name order, for
// a search of one word of three or more characters, as SQL for the shell.
std::string searchStatements(const std::string& word) {
  const std::string match = "'\"" + word + "\"'";
  return "SELECT min(COUNT(*), 10000) FROM (SELECT 1 FROM files_fts WHERE files_fts MATCH " + match +
         " LIMIT 10001);\n"
         "SELECT path, folder_name, name, format, size_bytes, duration, sample_rate, bit_depth, channels,"
         " modified_at, meta_state, description, favorite FROM files WHERE rowid IN (SELECT rowid FROM files_fts"
         " WHERE files_fts MATCH " +
         match + ") ORDER BY " + NameOrder::terms(true) + " LIMIT 200;";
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

  TestServiceSet serviceSet;
  serviceSet.engineOptions.useDevices = false;
  serviceSet.use(*db);
  BridgeServices services;
  AllowedRoots roots;
  roots.add(folder);
  std::string page = folder + "/index.html";
  std::ofstream(page) << "<html></html>";
  SettingsStore settings(folder + "/settings.json");
  auto bridge = NativeBridge::create(serviceSet, roots, settings, services, page, folder + "/compositions.json");
  auto view = std::make_shared<DiscardingWebView>();
  bridge->setWebView(view);

  // 3-character searches: starts of the words, as typed.
  std::vector<std::string> searches;
  for (const char* word : words) searches.push_back(std::string(word).substr(0, 3));
  std::vector<double> bridgeTimes, shellTimes;
  SqliteShell shell(folder + "/library.sqlite");
  bool shellAnswered = true;
  for (int round = 0; round < 5; ++round)
    for (const auto& search : searches) {
      nlohmann::json body = nlohmann::json::array({{{"search", search}}});
      size_t encoded = 0;
      bridgeTimes.push_back(BenchSupport::bestOf(1, [&] {
        bool answered = false;
        bridge->receive(PageMessage{"libraryQuery", body, true, "file://" + page, nullptr},
                        PageReply([&](const std::optional<nlohmann::json>& result, const std::optional<std::string>&) {
                          encoded = result ? result->dump().size() : 0;
                          answered = true;
                        }));
        MainQueue::runUntil([&] { return answered; }, 60);
      }));
      const auto began = std::chrono::steady_clock::now();
      const auto answer = shell.ask(searchStatements(search));
      shellTimes.push_back(BenchSupport::seconds(began));
      shellAnswered = answer.has_value() && shellAnswered;
      // The reference must answer the same question: its count is the library's own.
      if (round == 0 && answer) {
        LibraryDatabase::Query q;
        q.search = search;
        const std::string expected = std::to_string(db->count(q, 10000).value);
        const std::string counted = answer->substr(0, answer->find('\n'));
        if (counted != expected)
          std::printf("sqlite3 shell counts %s rows for \"%s\", the library %s\n", counted.c_str(), search.c_str(),
                      expected.c_str());
      }
      if (encoded == 0) std::puts("libraryQuery: no reply");
    }
  std::printf(
      "libraryQuery, 3-character search, %lld rows: p50 %6.2f ms  p99 %6.2f ms  first %6.2f ms (goal p99 < 20 ms)\n",
      static_cast<long long>(count), BenchSupport::percentile(bridgeTimes, 0.5) * 1000,
      BenchSupport::percentile(bridgeTimes, 0.99) * 1000, bridgeTimes.front() * 1000);
  if (shellAnswered)
    std::printf(
        "sqlite3 shell, same count and page through a pipe (reference): p50 %6.2f ms  p99 %6.2f ms  first %6.2f ms\n",
        BenchSupport::percentile(shellTimes, 0.5) * 1000, BenchSupport::percentile(shellTimes, 0.99) * 1000,
        shellTimes.front() * 1000);
  else
    std::puts("sqlite3 shell (reference): not available");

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
