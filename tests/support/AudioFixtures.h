#pragma once
// Audio files that tests write for themselves: signals, WAV writing and whole-file reads.
#include "platform/media/AudioFileReader.h"
#include "platform/media/AudioFileWriter.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace AudioFixtures {

using Channels = std::vector<std::vector<float>>;

// A mix of tones and noise quantised to 16 bits, so every PCM conversion of it is exact.
inline Channels testSignal(uint32_t channels, uint32_t frames, uint32_t seed = 1) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> noise(-0.2, 0.2);
  Channels out(channels, std::vector<float>(frames));
  for (uint32_t c = 0; c < channels; ++c) {
    for (uint32_t i = 0; i < frames; ++i) {
      double v = 0.5 * std::sin(2 * M_PI * (220.0 + 110.0 * c) * i / 44100.0) + noise(random);
      out[c][i] = float(std::round(v * 32767.0) / 32768.0);
    }
  }
  return out;
}

inline Channels constant(uint32_t channels, uint32_t frames, float value) {
  return Channels(channels, std::vector<float>(frames, value));
}

inline void write(const std::string& path, const Channels& data, double rate = 44100,
                  AudioFileType type = AudioFileType::wav, SampleEncoding encoding = SampleEncoding::float32,
                  std::optional<ChannelLayout> layout = std::nullopt) {
  AudioWriterSettings settings{type, rate, uint32_t(data.size()), encoding, layout};
  auto writer = AudioFileWriter::create(path, settings);
  std::vector<const float*> pointers;
  for (const auto& c : data) pointers.push_back(c.data());
  if (!data.empty()) writer->write(const_cast<float* const*>(pointers.data()), uint32_t(data[0].size()));
  writer->close();
}

// Every frame of an open reader from its current position, read in blocks of `block` frames.
inline Channels readRest(AudioFileReader& reader, uint32_t block = 10007) {
  PcmBuffer buffer(reader.processingFormat(), block);
  Channels out(reader.processingFormat().channelCount);
  while (uint32_t n = reader.read(buffer)) {
    for (uint32_t c = 0; c < out.size(); ++c) out[c].insert(out[c].end(), buffer.channel(c), buffer.channel(c) + n);
  }
  return out;
}

inline Channels readAll(const std::string& path) {
  auto reader = AudioFileReader::open(path);
  return readRest(*reader);
}

// Runs a shell command quietly; true on exit status 0.
inline bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// `data` as a FLAC file whose second half of bytes is missing: its header still counts every
// frame, but decoding stops about half way. False when sox is not there to encode it.
inline bool writeCutFlac(const std::string& path, const Channels& data, double rate = 44100) {
  const std::string wav = path + ".whole.wav", flac = path + ".whole.flac";
  write(wav, data, rate);
  if (!run("sox '" + wav + "' '" + flac + "'")) return false;
  std::ifstream in(flac, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream(path, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  std::remove(wav.c_str());
  std::remove(flac.c_str());
  return true;
}

}  // namespace AudioFixtures
