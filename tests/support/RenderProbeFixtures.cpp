// Writes the small audio files the render probes' CTest entries run on, into the folder named by
// the first argument (created when missing).
#include "platform/media/AudioFileWriter.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Channels = std::vector<std::vector<float>>;

void write(const std::string& path, const Channels& data, AudioFileType type = AudioFileType::wav) {
  auto writer = AudioFileWriter::create(
      path, AudioWriterSettings{type, 48000, uint32_t(data.size()), SampleEncoding::float32, std::nullopt});
  std::vector<const float*> pointers;
  for (const auto& c : data) pointers.push_back(c.data());
  if (!data[0].empty()) writer->write(pointers.data(), uint32_t(data[0].size()));
  writer->close();
}

// 440 Hz fits 48 kHz exactly once a second, so whole seconds loop without a jump.
Channels tone(uint32_t channels, uint32_t frames, float level = 0.5f) {
  Channels out(channels, std::vector<float>(frames));
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t i = 0; i < frames; ++i) out[c][i] = level * float(std::sin(2 * M_PI * 440.0 * i / 48000.0));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  ::mkdir(folder.c_str(), 0755);
  try {
    write(folder + "/tone.wav", tone(2, 96000));
    write(folder + "/tonea.aif", tone(2, 48000), AudioFileType::aiff);
    write(folder + "/loop.wav", tone(1, 48000));
    Channels withNan = tone(1, 48000);
    withNan[0][1000] = NAN;
    write(folder + "/loop-nan.wav", withNan);
    // Cut off mid-cycle: where it wraps, the waveform jumps.
    Channels cut = tone(1, 48000);
    cut[0].resize(30011);
    write(folder + "/loop-cut.wav", cut);
    write(folder + "/empty.wav", Channels(1));
    write(folder + "/silent.wav", Channels(2, std::vector<float>(48000, 0.0f)));
    write(folder + "/quiet.wav", tone(2, 48000, 0.001f));
    write(folder + "/hot.wav", tone(2, 48000, 1.0f));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
