// Waveform peaks against a plain sequential decode of the same file: a 10-minute stereo
// 48 kHz float WAV. Goal: peaks cost at most 1.3 x the plain decode.
#include "audio/WaveformPeaks.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/AudioFileWriter.h"
#include "platform/os/Clock.h"
#include "platform/os/FileIO.h"
#include "platform/os/Folders.h"
#include "platform/os/Paths.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

std::string writeFixture() {
  auto folder = Folders::temporaryFolder("TAMBRELIX-bench-peaks");
  if (!folder) return {};
  std::string path = Paths::join(*folder, "ten-minutes.wav");
  const uint32_t rate = 48000, block = 48000;
  auto writer = AudioFileWriter::create(path, {AudioFileType::wav, double(rate), 2, SampleEncoding::float32, std::nullopt});
  std::vector<float> left(block), right(block);
  const float* channels[] = {left.data(), right.data()};
  for (uint32_t second = 0; second < 600; ++second) {
    for (uint32_t i = 0; i < block; ++i) {
      double t = double(second * block + i) / rate;
      left[i] = float(0.5 * std::sin(2 * M_PI * 220 * t));
      right[i] = float(0.3 * std::sin(2 * M_PI * 331 * t));
    }
    writer->write(const_cast<float* const*>(channels), block);
  }
  writer->close();
  return path;
}

double plainDecodeSeconds(const std::string& path) {
  const double start = Clock::monotonicSeconds();
  auto reader = AudioFileReader::open(path);
  PcmBuffer buffer(reader->processingFormat(), 65536);
  volatile float sink = 0;
  while (reader->read(buffer)) sink = sink + buffer.channel(0)[0];
  return Clock::monotonicSeconds() - start;
}

}  // namespace

int main() {
  std::string path = writeFixture();
  if (path.empty()) {
    std::puts("PeaksBench: could not write the fixture");
    return 1;
  }
  // Warm the page cache so both passes read from memory.
  plainDecodeSeconds(path);
  double decode = 1e9, peaks = 1e9;
  for (int round = 0; round < 3; ++round) {
    decode = std::min(decode, plainDecodeSeconds(path));
    const double start = Clock::monotonicSeconds();
    auto data = WaveformPeaks::compute(path, 12000);
    peaks = std::min(peaks, Clock::monotonicSeconds() - start);
    if (data.pos.size() != 12000) std::puts("PeaksBench: unexpected bucket count");
  }
  std::printf("plain decode:    %8.1f ms\n", decode * 1000);
  std::printf("waveform peaks:  %8.1f ms\n", peaks * 1000);
  std::printf("ratio:           %8.2f (goal <= 1.30)\n", peaks / decode);
  FileIO::removeTree(Paths::parent(path));
  return 0;
}
