#pragma once
// Writing audio files from 32-bit float non-interleaved frames. WAV is written by our own code
// (32-bit float or 24-bit PCM; WAVE_FORMAT_EXTENSIBLE with a speaker mask above two channels;
// RF64 once the file passes 4 GiB); CAF and AIFF-C go through libsndfile.
// One writer is used by one thread at a time. Files are finished by close() or the destructor.
#include "platform/media/AudioFileReader.h"
#include "platform/media/PcmBuffer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

enum class AudioFileType { wav, caf, aiff };  // aiff: AIFF-C (big-endian float or PCM)
enum class SampleEncoding { float32, int24 };

struct AudioWriterSettings {
  AudioFileType fileType = AudioFileType::wav;
  double sampleRate = 0;
  uint32_t channelCount = 0;
  SampleEncoding encoding = SampleEncoding::float32;
  // Stored as the WAVE speaker mask (above two channels) or the CAF channel map.
  std::optional<ChannelLayout> channelLayout;
};

class AudioFileWriter {
 public:
  // Creates (or replaces) the file. Throws AudioFileError.
  static std::unique_ptr<AudioFileWriter> create(const std::string& path, const AudioWriterSettings& settings);
  virtual ~AudioFileWriter() = default;

  AudioFormat processingFormat() const {
    return AudioFormat{settings_.sampleRate, settings_.channelCount, settings_.channelLayout};
  }
  int64_t framesWritten() const { return frames_; }

  // Appends frames; float samples are stored as they are (no clipping) in float files and
  // clipped to full scale in PCM files, where NaN is stored as 0. Throws AudioFileError.
  void write(const PcmBuffer& buffer) { write(buffer.floatChannelData(), buffer.frameLength()); }
  virtual void write(const float* const* channels, uint32_t frames) = 0;
  // Finishes the headers and closes the file. Throws AudioFileError. Later calls do nothing.
  virtual void close() = 0;

 protected:
  explicit AudioFileWriter(const AudioWriterSettings& settings) : settings_(settings) {}
  AudioWriterSettings settings_;
  int64_t frames_ = 0;
};

namespace WavHeader {
// The header bytes of a WAV file holding `frames` frames: RIFF with a reserved JUNK chunk while
// the file stays within `riffLimit` bytes, RF64 with a ds64 chunk beyond. The header has the
// same size in both forms, so a finished file can be turned into RF64 in place.
std::string make(const AudioWriterSettings& settings, uint64_t frames, uint64_t riffLimit = 0xFFFFFFFFull);
}  // namespace WavHeader
