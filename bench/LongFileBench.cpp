// A 2-hour recording made in the run (pink noise rising and falling under gliding tones, each
// ten minutes of it encoded on its own and joined), as M4A and as MP3, each opened in a process of
// its own as the player opens it (its listening reader, the peaks task on its own thread):
// time to first audio, a seek to the middle right after opening, the longest the calling thread
// is held at once, peak RSS and the most temporary disk in use at once. Beside them ffmpeg's own
// seek to the same point and its decode of the whole file; for the M4A also how far the samples
// played from the seek point are from those of the decode from the start.
#include "BenchSupport.h"
#include "audio/LoopCrossfade.h"
#include "audio/WaveformPeaks.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/graph/AudioGraph.h"
#include "platform/graph/PlayerNode.h"
#include "state/AudioFileOpener.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr double kRate = 44100;
constexpr int kMinutes = 120;
constexpr int kPartMinutes = 10;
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
  double decoded = 0;   // until the whole file is decoded for every reader (its spool written)
  int64_t disk = 0;
  double rss = 0;  // the process's peak, MB
  // The second from the seek point as played, against the decode from the start.
  double largestDifference = 0;
  double differenceDb = 0;  // the difference's level against the signal's
  double differingFor = 0;  // seconds from the seek point to the last sample that differs
};

// Renders until a block has sound; the offline player waits for data it lacks.
void renderUntilAudible(AudioGraph& graph, PcmBuffer& out) {
  for (int i = 0; i < 100000; ++i) {
    graph.renderOffline(kBlock, out);
    if (audible(out)) return;
  }
}

// Starts a run as the player does: until its first chunk is decoded (or, far into an MP3, the
// reader is positioned) it checks again every millisecond from the main queue; then it reads
// that chunk from its own reader and queues it, and the rest as segments. The longest single
// hold of the calling thread.
double start(PlayerNode& player, AudioFileReader& reader, int64_t from) {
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
    auto first = std::make_shared<PcmBuffer>(reader.processingFormat(), kChunk);
    if (LoopCrossfade::readExact(reader, from, *first, kChunk)) player.scheduleBuffer(first);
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
  reader->setForListening(true);
  const double opening = BenchSupport::seconds(began);
  std::thread peaks([&] {
    WaveformPeaks::compute(path, 12000);
    f.peaks = BenchSupport::seconds(began);
  });
  std::thread decoded([&] {
    auto whole = AudioFileOpener::openIfReadable(path);
    while (whole && whole->framesReady() < whole->length()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    f.decoded = BenchSupport::seconds(began);
  });
  f.held = std::max(opening, start(*player, *reader, 0));
  renderUntilAudible(graph, out);
  f.firstAudio = BenchSupport::seconds(began);

  const auto seekBegan = std::chrono::steady_clock::now();
  player->stop();
  const int64_t middle = reader->length() / 2;
  f.seekHeld = start(*player, *reader, middle);
  renderUntilAudible(graph, out);
  f.seek = BenchSupport::seconds(seekBegan);
  PcmBuffer heard(reader->processingFormat(), uint32_t(kRate));
  LoopCrossfade::readExact(*reader, middle, heard, uint32_t(kRate));
  const auto backBegan = std::chrono::steady_clock::now();
  player->stop();
  f.seekHeld = std::max(f.seekHeld, start(*player, *reader, reader->length() / 12));
  renderUntilAudible(graph, out);
  f.seekBack = BenchSupport::seconds(backBegan);
  peaks.join();
  decoded.join();
  player->stop();
  graph.stop();
  if (auto exact = AudioFileOpener::openIfReadable(path)) {
    PcmBuffer reference(exact->processingFormat(), uint32_t(kRate));
    if (LoopCrossfade::readExact(*exact, middle, reference, uint32_t(kRate))) {
      double signal = 0, difference = 0;
      for (uint32_t c = 0; c < heard.channelCount(); ++c)
        for (uint32_t i = 0; i < heard.frameLength(); ++i) {
          const double d = double(heard.channel(c)[i]) - double(reference.channel(c)[i]);
          f.largestDifference = std::max(f.largestDifference, std::fabs(d));
          if (d != 0) f.differingFor = std::max(f.differingFor, double(i + 1) / kRate);
          difference += d * d;
          signal += double(reference.channel(c)[i]) * double(reference.channel(c)[i]);
        }
      f.differenceDb = difference > 0 ? 10 * std::log10(difference / std::max(signal, 1e-30)) : -INFINITY;
    }
  }
  f.disk = disk.finish();
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  f.rss = double(usage.ru_maxrss) / 1024;
  return f;
}

void print(const char* name, const Figures& f, double ffmpegSeek) {
  std::printf(
      "%-4s first audio %6.3f s (caller held %6.3f s), seek to 1:00:00 %6.3f s (ffmpeg's own seek %6.3f s) then to "
      "0:10:00 %6.3f s (held %6.3f s), whole file decoded %6.3f s, peaks %6.3f s, temporary disk %5.0f MB, peak RSS "
      "%4.0f MB\n",
      name, f.firstAudio, f.held, f.seek, ffmpegSeek, f.seekBack, f.seekHeld, f.decoded, f.peaks, double(f.disk) / 1e6,
      f.rss);
  std::printf(
      "%-4s the second played from 1:00:00 against the decode from the start: largest difference %.6f, "
      "difference level %.1f dB, samples differ up to %.3f s after it\n",
      name, f.largestDifference, f.differenceDb, f.differingFor);
}

// Runs the commands, `jobs` at a time; false when one fails.
bool runAll(const std::vector<std::vector<std::string>>& commands, size_t jobs) {
  std::vector<std::thread> workers;
  std::atomic<size_t> next{0};
  std::atomic<bool> ok{true};
  for (size_t j = 0; j < jobs; ++j)
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < commands.size();)
        if (!BenchSupport::runOnce(commands[i])) ok = false;
    });
  for (auto& w : workers) w.join();
  return ok;
}

// Two hours as a recording has them: pink noise whose level drifts, a tone gliding in pitch and
// swelling on the left, another on the right; each ten minutes drawn afresh, encoded on its own
// and the parts joined without re-encoding.
bool encode(const std::string& folder, std::string& m4a, std::string& mp3) {
  std::vector<std::vector<std::string>> commands;
  std::string aacList, mp3List;
  for (int part = 0; part < kMinutes / kPartMinutes; ++part) {
    const std::string seconds = std::to_string(kPartMinutes * 60);
    const std::string noise = "anoisesrc=r=44100:c=pink:a=0.08:seed=" + std::to_string(part + 1) + ":d=" + seconds +
                              ",volume='0.5+0.4*sin(2*PI*t/37)':eval=frame";
    const std::string f1 = std::to_string(180 + 20 * part), f2 = std::to_string(290 + 15 * part);
    const std::string tones = "aevalsrc='0.2*sin(2*PI*(" + f1 +
                              "+60*sin(2*PI*t/53))*t)*(0.6+0.4*sin(2*PI*t/11))|0.15*sin(2*PI*(" + f2 +
                              "+40*sin(2*PI*t/71))*t)':s=44100:d=" + seconds;
    for (const char* kind : {"m4a", "mp3"}) {
      const std::string name = Paths::join(folder, "part" + std::to_string(part) + "." + kind);
      commands.push_back({"ffmpeg",
                          "-v",
                          "error",
                          "-y",
                          "-f",
                          "lavfi",
                          "-i",
                          noise,
                          "-f",
                          "lavfi",
                          "-i",
                          tones,
                          "-filter_complex",
                          "[0][1]amerge=inputs=2,pan=stereo|c0=c0+c1|c1=c0+c2",
                          "-c:a",
                          std::string(kind) == "m4a" ? "aac" : "libmp3lame",
                          "-b:a",
                          "192k",
                          "-write_xing",
                          "0",
                          name});
      (std::string(kind) == "m4a" ? aacList : mp3List) += "file '" + name + "'\n";
    }
  }
  const std::string aacListPath = Paths::join(folder, "m4a.txt"), mp3ListPath = Paths::join(folder, "mp3.txt");
  m4a = Paths::join(folder, "two-hours.m4a");
  mp3 = Paths::join(folder, "two-hours.mp3");
  auto join = [](const std::string& list, const std::string& out) {
    return BenchSupport::runOnce(
        {"ffmpeg", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i", list, "-c", "copy", out});
  };
  return runAll(commands, 3) && !FileIO::writeAtomically(aacListPath, aacList) &&
         !FileIO::writeAtomically(mp3ListPath, mp3List) && join(aacListPath, m4a) && join(mp3ListPath, mp3);
}

// One file in this process: its figures, and for the M4A the goals.
int measure(const std::string& path, double ffmpegSeek) {
  auto figures = openAndPlay(path);
  if (!figures) {
    std::printf("LongFileBench: %s did not open\n", path.c_str());
    return 1;
  }
  const bool m4a = Paths::extension(path) == "m4a";
  print(m4a ? "m4a" : "mp3", *figures, ffmpegSeek);
  if (m4a) {
    std::printf(
        "goals: first audio %.3f s (<= 0.5), seek %.3f s past the decoded part (ffmpeg's own %.3f s), %.3f s within "
        "it (<= 0.2), caller held %.3f s, temporary disk %.0f MB (<= one decode, %.0f MB)\n",
        figures->firstAudio, figures->seek, ffmpegSeek, figures->seekBack, std::max(figures->held, figures->seekHeld),
        double(figures->disk) / 1e6, kRate * 60 * kMinutes * 2 * 4 / 1e6);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A run of one file: LongFileBench <file> <ffmpeg's seek in seconds>.
  if (argc == 3) return measure(argv[1], std::atof(argv[2]));
  auto folder = Folders::temporaryFolder("TAMBRELIX-bench-long-file");
  if (!folder) {
    std::puts("LongFileBench: no temporary folder");
    return 1;
  }
  std::puts("LongFileBench: encoding two hours as M4A and MP3 ...");
  std::fflush(stdout);
  std::string m4a, mp3;
  if (!encode(*folder, m4a, mp3)) {
    std::puts("LongFileBench: ffmpeg could not make the files (install ffmpeg)");
    FileIO::removeTree(*folder).ignore("clean-up of the bench's temporary folder");
    return 1;
  }
  int status = 0;
  for (const auto& path : {m4a, mp3}) {
    // ffmpeg's own seek: opening, seeking to 1:00:00 and decoding a second, the best of three.
    auto seek =
        BenchSupport::bestOf(3, {"ffmpeg", "-v", "error", "-ss", "3600", "-i", path, "-t", "1", "-f", "null", "-"});
    auto whole = BenchSupport::runOnce({"ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"});
    std::fflush(stdout);
    char self[4096] = {0};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0 || !seek) return 1;
    char seekText[32];
    std::snprintf(seekText, sizeof seekText, "%.6f", *seek);
    if (!BenchSupport::runOnce({self, path, seekText}, false, true)) status = 1;
    if (whole) std::printf("ffmpeg's decode of the whole %s: %.3f s\n", Paths::extension(path).c_str(), *whole);
  }
  FileIO::removeTree(*folder).ignore("clean-up of the bench's temporary folder");
  return status;
}
