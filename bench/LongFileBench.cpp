// A 2-hour M4A made in the run, opened as the player opens it (the player's reader, the peaks
// task on its own thread, the declick reader of each start): time to first audio, a seek to the
// middle, the longest the calling thread is held at once, peak RSS and the most temporary disk
// in use at once. Beside it the same file as MP3 and ffmpeg's own decode of the whole M4A.
#include "BenchSupport.h"
#include "audio/LoopCrossfade.h"
#include "audio/WaveformPeaks.h"
#include "platform/graph/AudioGraph.h"
#include "platform/graph/PlayerNode.h"
#include "platform/os/FileIO.h"
#include "platform/os/Folders.h"
#include "platform/os/Paths.h"
#include "state/AudioFileOpener.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

constexpr double kRate = 44100;
constexpr int kMinutes = 120;
constexpr uint32_t kChunk = 6615;  // the player's 0.15 s
constexpr uint32_t kBlock = 512;

// Bytes of unlinked regular files this process holds open: the decode spools.
int64_t spoolBytes() {
  int64_t total = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return 0;
  while (auto* entry = readdir(dir)) {
    struct stat st;
    if (fstatat(dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0)
      total += int64_t(st.st_blocks) * 512;
  }
  closedir(dir);
  return total;
}

class DiskSampler {
 public:
  DiskSampler()
      : thread_([this] {
          while (!stop_) {
            peak_ = std::max<int64_t>(peak_, spoolBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~DiskSampler() { finish(); }
  int64_t finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> peak_{0};
  std::thread thread_;
};

bool audible(const PcmBuffer& buffer) {
  for (uint32_t c = 0; c < buffer.channelCount(); ++c)
    for (uint32_t i = 0; i < buffer.frameLength(); ++i)
      if (buffer.channel(c)[i] != 0) return true;
  return false;
}

struct Figures {
  double held = 0;        // the calling thread inside open and scheduling
  double firstAudio = 0;  // until the first audible block
  double seekHeld = 0;
  double seek = 0;      // to the middle, soon after opening: past what is decoded
  double seekBack = 0;  // then to 0:10:00, decoded by then
  double peaks = 0;     // until the peaks task is done
  int64_t disk = 0;
  double rss = 0;  // the process's peak so far, MB
};

// Renders until a block has sound; the offline player waits for data it lacks.
void renderUntilAudible(AudioGraph& graph, PcmBuffer& out) {
  for (int i = 0; i < 100000; ++i) {
    graph.renderOffline(kBlock, out);
    if (audible(out)) return;
  }
}

// Starts a run as the player does: until its first chunk is decoded it checks again every
// millisecond from the main queue; then the declick reader reads that chunk and the rest is
// queued. The longest single hold of the calling thread.
double start(PlayerNode& player, AudioFileReader& reader, const std::string& path, int64_t from) {
  double held = 0;
  auto step = [&](const auto& work) {
    const auto began = std::chrono::steady_clock::now();
    work();
    held = std::max(held, BenchSupport::seconds(began));
  };
  bool ready = false;
  for (;;) {
    step([&] {
      reader.setFramePosition(from);
      ready = reader.framesReady() >= kChunk;
    });
    if (ready) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  step([&] {
    if (auto declick = AudioFileOpener::openIfReadable(path)) {
      PcmBuffer first(reader.processingFormat(), kChunk);
      LoopCrossfade::readExact(*declick, from, first, kChunk);
    }
    for (int i = 1; i < 6; ++i) player.scheduleSegment(reader, from + int64_t(i) * kChunk, kChunk);
    player.play();
  });
  return held;
}

std::optional<Figures> openAndPlay(const std::string& path) {
  Figures f;
  DiskSampler disk;
  AudioGraph::Options options;
  options.useDevices = false;
  AudioGraph graph(options);
  graph.enableManualRenderingMode(AudioFormat::standard(kRate, 2), kBlock);
  auto player = std::make_shared<PlayerNode>();
  graph.attach(player);
  graph.connect(player, graph.mainMixerNode(), AudioFormat::standard(kRate, 2));
  graph.start();
  PcmBuffer out(AudioFormat::standard(kRate, 2), kBlock);

  const auto began = std::chrono::steady_clock::now();
  auto reader = AudioFileOpener::openIfReadable(path);
  if (!reader) return std::nullopt;
  const double opening = BenchSupport::seconds(began);
  std::thread peaks([&] {
    WaveformPeaks::compute(path, 12000);
    f.peaks = BenchSupport::seconds(began);
  });
  f.held = std::max(opening, start(*player, *reader, path, 0));
  renderUntilAudible(graph, out);
  f.firstAudio = BenchSupport::seconds(began);

  const auto seekBegan = std::chrono::steady_clock::now();
  player->stop();
  f.seekHeld = start(*player, *reader, path, reader->length() / 2);
  renderUntilAudible(graph, out);
  f.seek = BenchSupport::seconds(seekBegan);
  const auto backBegan = std::chrono::steady_clock::now();
  player->stop();
  f.seekHeld = std::max(f.seekHeld, start(*player, *reader, path, reader->length() / 12));
  renderUntilAudible(graph, out);
  f.seekBack = BenchSupport::seconds(backBegan);
  peaks.join();
  player->stop();
  graph.stop();
  f.disk = disk.finish();
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  f.rss = double(usage.ru_maxrss) / 1024;
  return f;
}

void print(const char* name, const Figures& f) {
  std::printf(
      "%-4s first audio %6.3f s (caller held %6.3f s), seek to 1:00:00 %6.3f s then to 0:10:00 %6.3f s (held %6.3f s), "
      "peaks %6.3f s, temporary disk %5.0f MB, peak RSS %4.0f MB\n",
      name, f.firstAudio, f.held, f.seek, f.seekBack, f.seekHeld, f.peaks, double(f.disk) / 1e6, f.rss);
}

bool encode(const std::string& folder, const std::string& codec, const std::string& extension, std::string& out) {
  const std::string minute = Paths::join(folder, "minute." + extension);
  out = Paths::join(folder, "two-hours." + extension);
  const std::string signal = "sine=f=220:r=44100:d=60,volume=0.5";
  return BenchSupport::runOnce({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", signal, "-f", "lavfi", "-i",
                                "sine=f=331:r=44100:d=60", "-filter_complex", "[0][1]amerge=inputs=2", "-c:a", codec,
                                "-b:a", "192k", minute}) &&
         BenchSupport::runOnce({"ffmpeg", "-v", "error", "-y", "-stream_loop", std::to_string(kMinutes - 1), "-i",
                                minute, "-c", "copy", out});
}

}  // namespace

int main() {
  auto folder = Folders::temporaryFolder("TAMBRELIX-bench-long-file");
  if (!folder) {
    std::puts("LongFileBench: no temporary folder");
    return 1;
  }
  std::string m4a, mp3;
  if (!encode(*folder, "aac", "m4a", m4a) || !encode(*folder, "libmp3lame", "mp3", mp3)) {
    std::puts("LongFileBench: ffmpeg could not make the files (install ffmpeg)");
    FileIO::removeTree(*folder).ignore("clean-up before giving up");
    return 1;
  }
  auto ffmpeg = BenchSupport::runOnce({"ffmpeg", "-v", "error", "-i", m4a, "-f", "null", "-"});
  auto ours = openAndPlay(m4a);
  auto reference = openAndPlay(mp3);
  if (ours) print("m4a", *ours);
  if (reference) print("mp3", *reference);
  if (ffmpeg) std::printf("ffmpeg's decode of the whole m4a: %.3f s\n", *ffmpeg);
  if (ours) {
    std::printf(
        "goals: first audio %.3f s (<= 0.5), seek %.3f s past the decoded part, %.3f s within it (<= 0.2), caller "
        "held %.3f s, temporary disk %.0f MB (<= one decode, %.0f MB)\n",
        ours->firstAudio, ours->seek, ours->seekBack, std::max(ours->held, ours->seekHeld), double(ours->disk) / 1e6,
        kRate * 60 * kMinutes * 2 * 4 / 1e6);
  }
  FileIO::removeTree(*folder).ignore("clean-up of the bench's temporary folder");
  return ours ? 0 : 1;
}
