// Waveform peaks of a 10-minute stereo 44.1 kHz 16-bit WAV beside `sox FILE -n` (decode only)
// and our own plain decode of the same file. Goal: peaks no slower than sox's decode.
#include "BenchSupport.h"
#include "audio/WaveformPeaks.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/media/AudioFileReader.h"

#include <cstdio>

namespace {

double plainDecodeSeconds(const std::string& path) {
  return BenchSupport::bestOf(1, [&] {
    auto reader = AudioFileReader::open(path);  // the decoder alone is what is measured
    PcmBuffer buffer(reader->processingFormat(), 65536);
    volatile float sink = 0;
    while (reader->read(buffer)) sink = sink + buffer.channel(0)[0];
  });
}

}  // namespace

int main() {
  auto folder = Folders::temporaryFolder("TAMBRELIX-bench-peaks");
  if (!folder) {
    std::puts("PeaksBench: no temporary folder");
    return 1;
  }
  const std::string path = Paths::join(*folder, "ten-minutes.wav");
  if (!BenchSupport::runOnce({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", path, "synth", "600", "sine", "220",
                              "sine", "331", "vol", "0.5"})) {
    std::puts("PeaksBench: sox could not write the fixture (install sox)");
    FileIO::removeTree(*folder).ignore("clean-up before giving up");
    return 1;
  }
  plainDecodeSeconds(path);  // warms the page cache so every pass reads from memory
  double decode = 1e9, peaks = 1e9;
  std::optional<double> sox;
  for (int round = 0; round < 3; ++round) {
    decode = std::min(decode, plainDecodeSeconds(path));
    peaks = std::min(peaks, BenchSupport::bestOf(1, [&] {
                       auto data = WaveformPeaks::compute(path, 12000);
                       if (data.pos.size() != 12000) std::puts("PeaksBench: unexpected bucket count");
                     }));
    auto t = BenchSupport::runOnce({"sox", path, "-n"});
    if (t) sox = sox ? std::min(*sox, *t) : *t;
  }
  std::printf("plain decode:    %8.1f ms\n", decode * 1000);
  std::printf("waveform peaks:  %8.1f ms\n", peaks * 1000);
  if (sox) {
    std::printf("sox FILE -n:     %8.1f ms\n", *sox * 1000);
    std::printf("ratio to sox:    %8.2f (goal <= 1.00)\n", peaks / *sox);
  }
  FileIO::removeTree(*folder).ignore("clean-up of the bench's temporary folder");
  return 0;
}
