#pragma once
// Internal to the platform layer: the decoder back-ends behind AudioFileReader.
#include "platform/media/AudioFileReader.h"

#include <memory>
#include <string>

class AudioDecoder {
 public:
  virtual ~AudioDecoder() = default;
  virtual int64_t length() const = 0;
  virtual const AudioFileFormat& fileFormat() const = 0;
  // Positions the next read at a frame (0 ... length). False with a message on failure.
  virtual bool seek(int64_t frame, std::string& error) = 0;
  // Reads up to `frames` frames into one pointer per channel; returns the count, 0 at the end,
  // -1 with a message on failure.
  virtual int64_t read(float* const* channels, uint32_t frames, std::string& error) = 0;
  // Frames from `frame` on that a read returns without waiting for a decode under way.
  virtual int64_t framesReady(int64_t frame) { return length() - frame; }
  // Reads for listening: a decode of a long compressed file may serve a position far past the
  // frames decoded so far from a decode started there (see AudioFileReader::setForListening).
  virtual void setListening(bool) {}
};

// The container a lower-case extension names, or none when it names no audio container we know.
enum class ContainerHint { any, wav, aiff, caf, flac, ogg, w64, au, mp3, mp4, adts };
ContainerHint containerHintForExtension(const std::string& lowerExtension);

// Both back-ends read an open regular file through its descriptor, which stays the caller's:
// a decoder keeps a duplicate of its own.

// libsndfile back-end. None with a message when libsndfile cannot open the file; `foreign` is
// set when it opened a container the hint does not allow. An opened file leaves fd's offset where
// its header ends.
std::unique_ptr<AudioDecoder> openSndfileDecoder(int fd, ContainerHint hint, std::string& error, bool& foreign);
class GrowingFile;
// FFmpeg back-end for MPEG-4 audio (AAC, ALAC) and raw AAC, and for MP3 still arriving (growing).
std::unique_ptr<AudioDecoder> openFfmpegDecoder(int fd, ContainerHint hint, std::string& error,
                                                const std::shared_ptr<GrowingFile>& growing = nullptr);

// A decoder of a file still arriving, with its audio from byte dataOffset of `expected` bytes.
std::unique_ptr<AudioDecoder> openGrowingDecoder(std::unique_ptr<AudioDecoder> inner, std::shared_ptr<GrowingFile> file,
                                                 int64_t dataOffset, int64_t expected);
