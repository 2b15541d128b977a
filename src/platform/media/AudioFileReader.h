#pragma once
// Reading audio files by path as 32-bit float non-interleaved frames, with exact lengths and
// sample-accurate positioning. Each reader is independent (several may read one file at once);
// one reader is used by one thread at a time.
//
// The file's extension is taken as a hint of its container, as the desktop platform does: a
// file whose content is another container than its extension names is refused (the opener then
// retries through a correctly named link). Files without a known extension are opened by content.
#include "platform/media/AudioFormat.h"
#include "platform/media/PcmBuffer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

struct AudioFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class AudioContainer { wav, rf64, aiff, caf, flac, ogg, w64, au, mp3, mp4, adts, other };

// The format of the file itself.
struct AudioFileFormat {
  AudioContainer container = AudioContainer::other;
  double sampleRate = 0;
  uint32_t channelCount = 0;
  // Bits per channel of the stored samples; 0 for compressed formats (MP3, AAC, ALAC, FLAC,
  // Vorbis, ADPCM ...).
  uint32_t bitsPerChannel = 0;
  // The linear-PCM bit depth setting of the file; none for compressed formats.
  std::optional<int> linearPcmBitDepth;
  bool isFloat = false;
  std::optional<ChannelLayout> channelLayout;
};

class AudioDecoder;

class AudioFileReader {
 public:
  // Opens a file for reading. Throws AudioFileError with a readable message on failure.
  static std::unique_ptr<AudioFileReader> open(const std::string& path);
  // Whether a file of this name can be read while a transfer still writes it: a kind whose
  // header states the length (or, MP3, whose bit rate gives it) and whose audio follows in order.
  // Others open once they are whole.
  static bool playsWhileArriving(const std::string& path);
  ~AudioFileReader();
  AudioFileReader(const AudioFileReader&) = delete;
  AudioFileReader& operator=(const AudioFileReader&) = delete;

  const std::string& path() const { return path_; }
  // Length in frames, exact: reading from 0 to the end delivers exactly this many frames.
  int64_t length() const { return length_; }
  // 32-bit float non-interleaved at the file's rate and channel count, with its layout if any.
  const AudioFormat& processingFormat() const { return processingFormat_; }
  const AudioFileFormat& fileFormat() const { return fileFormat_; }

  int64_t framePosition() const { return position_; }
  // Sample-accurate; clamped to 0 ... length().
  void setFramePosition(int64_t frame);

  // Reads up to frameCount frames (at most the buffer's capacity) from framePosition() into the
  // buffer, sets its frame length and advances the position. Returns the frames read: fewer at
  // the end of the file, 0 at the end. Throws AudioFileError on a decoding failure, or when the
  // buffer's channel count differs from the file's.
  uint32_t read(PcmBuffer& buffer, uint32_t frameCount);
  uint32_t read(PcmBuffer& buffer) { return read(buffer, buffer.frameCapacity()); }
  // Frames from framePosition() that read() delivers without waiting: a long compressed file
  // is decoded in the background from its first read on, and a read past the frames decoded so
  // far waits for them. Starts that decode when needed.
  int64_t framesReady();
  // A reader for listening: a position far past the frames a long compressed file's shared
  // decode has reached is served by a decode started there, until the shared one gets there.
  // From the middle of an AAC stream those samples may differ slightly from the decode from the
  // start (its noise bands); readers for exports and analysis leave this off.
  void setForListening(bool on);
  bool forListening() const { return forListening_; }

 private:
  AudioFileReader() = default;
  uint32_t readDecoded(PcmBuffer& buffer, int64_t wanted);
  std::string path_;
  int64_t length_ = 0;
  int64_t position_ = 0;
  int64_t decoderPosition_ = 0;
  bool forListening_ = false;
  AudioFormat processingFormat_;
  AudioFileFormat fileFormat_;
  std::unique_ptr<AudioDecoder> decoder_;
};
