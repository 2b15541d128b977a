#include "platform/media/AudioFileReader.h"

#include "platform/files/FileIO.h"
#include "platform/files/GrowingFile.h"
#include "platform/files/Paths.h"
#include "platform/media/AudioDecoder.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <new>
#include <vector>

ContainerHint containerHintForExtension(const std::string& ext) {
  struct Row {
    const char* ext;
    ContainerHint hint;
  };
  static const Row rows[] = {
      {"wav", ContainerHint::wav},   {"wave", ContainerHint::wav}, {"bwf", ContainerHint::wav},
      {"rf64", ContainerHint::wav},  {"aif", ContainerHint::aiff}, {"aiff", ContainerHint::aiff},
      {"aifc", ContainerHint::aiff}, {"caf", ContainerHint::caf},  {"flac", ContainerHint::flac},
      {"ogg", ContainerHint::ogg},   {"oga", ContainerHint::ogg},  {"opus", ContainerHint::ogg},
      {"w64", ContainerHint::w64},   {"au", ContainerHint::au},    {"snd", ContainerHint::au},
      {"mp3", ContainerHint::mp3},   {"mpga", ContainerHint::mp3}, {"m4a", ContainerHint::mp4},
      {"mp4", ContainerHint::mp4},   {"m4b", ContainerHint::mp4},  {"alac", ContainerHint::mp4},
      {"aac", ContainerHint::adts},
  };
  for (const auto& r : rows) {
    if (ext == r.ext) return r.hint;
  }
  return ContainerHint::any;
}

namespace {

ContainerHint hintOf(const std::string& path) {
  std::string ext = Paths::extension(path);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return containerHintForExtension(ext);
}

// The kinds whose header states the length (or whose bit rate gives it, MP3) and whose audio
// follows in order, so they play while they arrive; what the header of one may take before it
// is opened.
bool playsWhileArriving(ContainerHint hint) {
  switch (hint) {
    case ContainerHint::mp3:
    case ContainerHint::wav:
    case ContainerHint::aiff:
    case ContainerHint::caf:
    case ContainerHint::flac:
    case ContainerHint::w64:
    case ContainerHint::au:
      return true;
    default:
      return false;
  }
}
constexpr int64_t growingHeaderBytes = 65536;
constexpr std::chrono::milliseconds growingHeaderWait{10000};

// A file still arriving: waits (bounded) for its header, then reads it through a decoder that
// knows which frames are in. Leaves fd where the decoder's header reading stopped.
std::unique_ptr<AudioDecoder> openGrowing(int fd, ContainerHint hint, const std::shared_ptr<GrowingFile>& growing,
                                          std::string& error) {
  if (!playsWhileArriving(hint)) {
    error = "this kind of file plays once it is downloaded";
    return nullptr;
  }
  // MP3 is read in order as it comes: its opening waits for just the bytes it reads.
  auto state = growing->state();
  const int64_t header = hint == ContainerHint::mp3 ? 1 : growingHeaderBytes;
  state = growing->waitFor(std::min(state.expected > 0 ? state.expected : header, header), growingHeaderWait);
  if (state.failed) {
    error = "the download broke off";
    return nullptr;
  }
  if (!state.ended && state.expected <= 0) {
    error = state.available > 0 ? "the download states no length" : "the download stalled";
    return nullptr;
  }
  // MP3 is decoded as it comes, in order; the others are read where their frames lie.
  if (hint == ContainerHint::mp3 && !state.ended) return openFfmpegDecoder(fd, hint, error, growing);
  bool foreign = false;
  auto decoder = openSndfileDecoder(fd, hint, error, foreign);
  if (!decoder || state.ended) return decoder;
  // The opening leaves fd's offset where the header ends.
  const int64_t dataOffset = std::max<int64_t>(::lseek(fd, 0, SEEK_CUR), 0);
  return openGrowingDecoder(std::move(decoder), growing, dataOffset, state.expected);
}

std::unique_ptr<AudioDecoder> openDecoder(const std::string& path, std::string& error) {
  ContainerHint hint = hintOf(path);

  // One descriptor for both back-ends: only a regular file is opened (a FIFO would block for
  // good), and by descriptor any path length the file system holds is readable.
  int fd = FileIO::openRegularFile(path, &error);
  if (fd < 0) return nullptr;
  std::unique_ptr<AudioDecoder> decoder;
  bool foreign = false;
  try {
    if (auto growing = GrowingFile::of(fd); growing && !growing->state().ended) {
      decoder = openGrowing(fd, hint, growing, error);
      ::close(fd);
      return decoder;
    }
    if (hint != ContainerHint::mp4 && hint != ContainerHint::adts) {
      decoder = openSndfileDecoder(fd, hint, error, foreign);
    }
    if (!decoder && !foreign &&
        (hint == ContainerHint::mp4 || hint == ContainerHint::adts || hint == ContainerHint::any)) {
      std::string ffError;
      decoder = openFfmpegDecoder(fd, hint, ffError);
      if (!decoder && (error.empty() || hint != ContainerHint::any)) error = ffError;
    }
  } catch (const std::bad_alloc&) {
    decoder.reset();
    error = "out of memory";
  }
  ::close(fd);
  return decoder;
}

}  // namespace

std::unique_ptr<AudioFileReader> AudioFileReader::open(const std::string& path) {
  std::string error;
  std::unique_ptr<AudioDecoder> decoder = openDecoder(path, error);
  if (!decoder) {
    throw AudioFileError("The file \"" + Paths::lastComponent(path) +
                         "\" couldn't be opened: " + (error.empty() ? std::string("unknown format") : error));
  }
  std::unique_ptr<AudioFileReader> reader(new AudioFileReader());
  reader->path_ = path;
  reader->fileFormat_ = decoder->fileFormat();
  reader->length_ = decoder->length();
  reader->processingFormat_ =
      AudioFormat{reader->fileFormat_.sampleRate, reader->fileFormat_.channelCount, reader->fileFormat_.channelLayout};
  reader->decoder_ = std::move(decoder);
  return reader;
}

bool AudioFileReader::playsWhileArriving(const std::string& path) { return ::playsWhileArriving(hintOf(path)); }

AudioFileReader::~AudioFileReader() = default;

void AudioFileReader::setFramePosition(int64_t frame) { position_ = std::clamp<int64_t>(frame, 0, length_); }

uint32_t AudioFileReader::read(PcmBuffer& buffer, uint32_t frameCount) {
  if (buffer.channelCount() != processingFormat_.channelCount) {
    throw AudioFileError("The buffer's channel count does not match the file's");
  }
  buffer.setFrameLength(0);
  int64_t wanted = std::min<int64_t>({int64_t(frameCount), int64_t(buffer.frameCapacity()), length_ - position_});
  if (wanted <= 0) return 0;
  try {
    return readDecoded(buffer, wanted);
  } catch (const std::bad_alloc&) {
    throw AudioFileError("Read failed: out of memory");
  }
}

void AudioFileReader::setForListening(bool on) {
  forListening_ = on;
  decoder_->setListening(on);
}

int64_t AudioFileReader::framesReady() { return std::max<int64_t>(decoder_->framesReady(position_), 0); }

uint32_t AudioFileReader::readDecoded(PcmBuffer& buffer, int64_t wanted) {
  std::string error;
  if (decoderPosition_ != position_) {
    if (!decoder_->seek(position_, error)) throw AudioFileError("Seek failed: " + error);
    decoderPosition_ = position_;
  }
  std::vector<float*> pointers(buffer.floatChannelData(), buffer.floatChannelData() + buffer.channelCount());
  int64_t done = 0;
  while (done < wanted) {
    int64_t n = decoder_->read(pointers.data(), uint32_t(wanted - done), error);
    if (n < 0) throw AudioFileError("Read failed: " + error);
    if (n == 0) break;
    done += n;
    decoderPosition_ += n;
    for (auto& p : pointers) p += n;
  }
  position_ += done;
  buffer.setFrameLength(uint32_t(done));
  return uint32_t(done);
}
