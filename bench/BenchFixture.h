#pragma once
// The stereo test sound the render and export benchmarks read: three steady tones, written a
// second at a time so a long fixture needs no more memory than a short one.
#include "platform/media/AudioFileWriter.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace BenchFixture {

inline void writeTones(const std::string& path, uint32_t seconds) {
  const uint32_t rate = 48000, block = 48000;
  auto writer =
      AudioFileWriter::create(path, {AudioFileType::wav, double(rate), 2, SampleEncoding::float32, std::nullopt});
  std::vector<float> left(block), right(block);
  const float* channels[] = {left.data(), right.data()};
  for (uint32_t second = 0; second < seconds; ++second) {
    for (uint32_t i = 0; i < block; ++i) {
      double t = double(second * block + i) / rate;
      left[i] = float(0.4 * std::sin(2 * M_PI * 220 * t) + 0.1 * std::sin(2 * M_PI * 1733 * t));
      right[i] = float(0.3 * std::sin(2 * M_PI * 331 * t));
    }
    writer->write(channels, block);
  }
  writer->close();
}

}  // namespace BenchFixture
