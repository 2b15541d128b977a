// libsndfile back-end of AudioFileReader: WAV, RF64, AIFF/AIFC, CAF, FLAC, Ogg, W64, AU, MP3.
#include "platform/media/AudioDecoder.h"

#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

bool hintAllows(ContainerHint hint, int major) {
  switch (hint) {
    case ContainerHint::any:
      return true;
    case ContainerHint::wav:
      return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
    case ContainerHint::aiff:
      return major == SF_FORMAT_AIFF;
    case ContainerHint::caf:
      return major == SF_FORMAT_CAF;
    case ContainerHint::flac:
      return major == SF_FORMAT_FLAC;
    case ContainerHint::ogg:
      return major == SF_FORMAT_OGG;
    case ContainerHint::w64:
      return major == SF_FORMAT_W64;
    case ContainerHint::au:
      return major == SF_FORMAT_AU;
    case ContainerHint::mp3:
      return major == SF_FORMAT_MPEG;
    case ContainerHint::mp4:
    case ContainerHint::adts:
      return false;
  }
  return false;
}

AudioContainer containerOf(int major) {
  switch (major) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
      return AudioContainer::wav;
    case SF_FORMAT_RF64:
      return AudioContainer::rf64;
    case SF_FORMAT_AIFF:
      return AudioContainer::aiff;
    case SF_FORMAT_CAF:
      return AudioContainer::caf;
    case SF_FORMAT_FLAC:
      return AudioContainer::flac;
    case SF_FORMAT_OGG:
      return AudioContainer::ogg;
    case SF_FORMAT_W64:
      return AudioContainer::w64;
    case SF_FORMAT_AU:
      return AudioContainer::au;
    case SF_FORMAT_MPEG:
      return AudioContainer::mp3;
    default:
      return AudioContainer::other;
  }
}

// Bits per channel of uncompressed sample kinds; 0 for everything compressed.
uint32_t bitsOf(int sub, bool& isFloat, bool& linear) {
  isFloat = false;
  linear = true;
  switch (sub) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return 8;
    case SF_FORMAT_PCM_16:
      return 16;
    case SF_FORMAT_PCM_24:
      return 24;
    case SF_FORMAT_PCM_32:
      return 32;
    case SF_FORMAT_FLOAT:
      isFloat = true;
      return 32;
    case SF_FORMAT_DOUBLE:
      isFloat = true;
      return 64;
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
      linear = false;
      return 8;
    default:
      linear = false;
      return 0;
  }
}

uint32_t waveBit(int position) {
  switch (position) {
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT:
      return 0x1;
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT:
      return 0x2;
    case SF_CHANNEL_MAP_CENTER:
    case SF_CHANNEL_MAP_FRONT_CENTER:
      return 0x4;
    case SF_CHANNEL_MAP_LFE:
      return 0x8;
    case SF_CHANNEL_MAP_REAR_LEFT:
      return 0x10;
    case SF_CHANNEL_MAP_REAR_RIGHT:
      return 0x20;
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
      return 0x40;
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
      return 0x80;
    case SF_CHANNEL_MAP_REAR_CENTER:
      return 0x100;
    case SF_CHANNEL_MAP_SIDE_LEFT:
      return 0x200;
    case SF_CHANNEL_MAP_SIDE_RIGHT:
      return 0x400;
    case SF_CHANNEL_MAP_TOP_CENTER:
      return 0x800;
    case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
      return 0x1000;
    case SF_CHANNEL_MAP_TOP_FRONT_CENTER:
      return 0x2000;
    case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
      return 0x4000;
    case SF_CHANNEL_MAP_TOP_REAR_LEFT:
      return 0x8000;
    case SF_CHANNEL_MAP_TOP_REAR_CENTER:
      return 0x10000;
    case SF_CHANNEL_MAP_TOP_REAR_RIGHT:
      return 0x20000;
    default:
      return 0;
  }
}

// A layout for files of more than two channels that state their speaker positions in WAVE order.
std::optional<ChannelLayout> layoutOf(SNDFILE* file, int channels) {
  if (channels <= 2) return std::nullopt;
  std::vector<int> map(size_t(channels), 0);
  if (!sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(), int(map.size() * sizeof(int)))) return std::nullopt;
  uint32_t mask = 0;
  uint32_t last = 0;
  for (int position : map) {
    uint32_t bit = waveBit(position);
    if (bit == 0 || bit <= last) return std::nullopt;
    mask |= bit;
    last = bit;
  }
  return ChannelLayout::fromWaveMask(mask, uint32_t(channels));
}

// The most frames a FLAC file can hold: each of its frames takes at least a header, a byte per
// channel and a checksum, and holds at most the largest block its STREAMINFO names.
int64_t flacFrameBound(int fd, int channels) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return 0;
  int64_t maxBlock = 65535;
  unsigned char head[12];
  if (::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head) && std::memcmp(head, "fLaC", 4) == 0 &&
      (head[4] & 0x7F) == 0) {
    const int64_t stated = int64_t(head[10]) << 8 | head[11];
    if (stated >= 16) maxBlock = stated;
  }
  const int64_t smallestFrame = 8 + channels;
  return (int64_t(st.st_size) / smallestFrame + 1) * maxBlock;
}

// The file as libsndfile reads it: through calls on a descriptor that stays ours alone. Handed a
// descriptor, libsndfile 1.2 closes it when an open fails, even one it was told to leave open, and
// our own close then hit whatever another thread had opened under that number meanwhile.
struct SourceFile {
  explicit SourceFile(int descriptor) : fd(descriptor) {}
  ~SourceFile() { ::close(fd); }
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  int fd;
  sf_count_t position = 0;

  static SourceFile& of(void* user) { return *static_cast<SourceFile*>(user); }
  static sf_count_t length(void* user) {
    struct stat st;
    return ::fstat(of(user).fd, &st) == 0 ? sf_count_t(st.st_size) : -1;
  }
  static sf_count_t seek(sf_count_t offset, int whence, void* user) {
    SourceFile& file = of(user);
    const sf_count_t base = whence == SEEK_CUR ? file.position : whence == SEEK_END ? length(user) : 0;
    if (base < 0 || base + offset < 0) return -1;
    file.position = base + offset;
    return file.position;
  }
  static sf_count_t read(void* into, sf_count_t count, void* user) {
    SourceFile& file = of(user);
    sf_count_t done = 0;
    while (done < count) {
      const ssize_t got =
          ::pread(file.fd, static_cast<char*>(into) + done, size_t(count - done), off_t(file.position + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += got;
    }
    file.position += done;
    return done;
  }
  static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
  static sf_count_t tell(void* user) { return of(user).position; }
};

SF_VIRTUAL_IO sourceCalls = {SourceFile::length, SourceFile::seek, SourceFile::read, SourceFile::write,
                             SourceFile::tell};

// Counts the frames by decoding them all, then returns to the start.
bool countFrames(SNDFILE* file, int channels, sf_count_t& total, std::string& error) {
  total = 0;
  std::vector<float> block(size_t(4096) * size_t(channels));
  for (sf_count_t got; (got = sf_readf_float(file, block.data(), 4096)) > 0;) total += got;
  if (sf_error(file) != SF_ERR_NO_ERROR || sf_seek(file, 0, SEEK_SET) != 0) {
    error = sf_error(file) != SF_ERR_NO_ERROR ? sf_strerror(file) : "cannot return to the start";
    return false;
  }
  return true;
}

class SndfileDecoder final : public AudioDecoder {
 public:
  SndfileDecoder(std::unique_ptr<SourceFile> source, SNDFILE* file, const SF_INFO& info, AudioFileFormat format)
      : source_(std::move(source)), file_(file), info_(info), format_(std::move(format)) {
    // libsndfile's Ogg seek lands near, not on, the frame asked for; those files are positioned
    // by decoding forward from a point that is exact (the start, or the current position).
    decodeToSeek_ = format_.container == AudioContainer::ogg;
    // An MP3 seek past the frames the handle has seen scans every frame header up to it
    // (a tenth of a second an hour): those are made on a thread of their own.
    if (format_.container == AudioContainer::mp3) scanFreeFrames_ = int64_t(info_.samplerate) * 300;
  }
  ~SndfileDecoder() override {
    if (positioner_.joinable()) positioner_.join();
    sf_close(file_);
  }

  int64_t length() const override { return info_.frames; }
  const AudioFileFormat& fileFormat() const override { return format_; }

  bool seek(int64_t frame, std::string& error) override {
    awaitPositioning();
    if (!decodeToSeek_) {
      if (scanFreeFrames_ > 0 && frame == position_) return true;
      if (sf_seek(file_, frame, SEEK_SET) < 0) {
        error = sf_strerror(file_);
        return false;
      }
      moved(frame);
      return true;
    }
    if (frame < position_) {
      if (sf_seek(file_, 0, SEEK_SET) < 0) {
        error = sf_strerror(file_);
        return false;
      }
      position_ = 0;
    }
    std::vector<float> skip(size_t(4096) * size_t(info_.channels));
    while (position_ < frame) {
      sf_count_t want = std::min<sf_count_t>(4096, frame - position_);
      sf_count_t got = sf_readf_float(file_, skip.data(), want);
      if (got <= 0) {
        error = sf_error(file_) ? sf_strerror(file_) : "unexpected end of file";
        return false;
      }
      position_ += got;
    }
    return true;
  }

  // A far MP3 position is not ready until the thread making it has got there; asking starts it.
  int64_t framesReady(int64_t frame) override {
    if (scanFreeFrames_ > 0) {
      if (positioner_.joinable()) {
        if (!positioned_.load(std::memory_order_acquire)) return 0;
        awaitPositioning();
      }
      // A position that could not be made is left to the read, which says why.
      if (frame != position_ && frame != unreachable_ && frame > reached_ + scanFreeFrames_) {
        positioned_ = false;
        positioner_ = std::thread([this, frame] {
          if (sf_seek(file_, frame, SEEK_SET) >= 0)
            moved(frame);
          else
            unreachable_ = frame;
          positioned_.store(true, std::memory_order_release);
        });
        return 0;
      }
    }
    return length() - frame;
  }

  int64_t read(float* const* channels, uint32_t frames, std::string& error) override {
    awaitPositioning();
    const int n = info_.channels;
    if ((info_.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16) return read16(channels, frames, error);
    if (n == 1) {
      sf_count_t got = sf_readf_float(file_, channels[0], frames);
      if (got > 0) position_ += got;
      return checked(got, error);
    }
    constexpr uint32_t block = 4096;
    if (scratch_.size() < size_t(block) * size_t(n)) scratch_.resize(size_t(block) * size_t(n));
    uint32_t frameCount = frames < block ? frames : block;
    sf_count_t got = sf_readf_float(file_, scratch_.data(), frameCount);
    if (checked(got, error) < 0) return -1;
    position_ += got;
    for (sf_count_t f = 0; f < got; ++f) {
      const float* frame = scratch_.data() + f * n;
      for (int c = 0; c < n; ++c) channels[c][f] = frame[c];
    }
    return got;
  }

 private:
  // 16-bit PCM read as integers and scaled here in the same pass that splits the channels: the
  // same values libsndfile's float read gives (x / 32768 is exact), one pass fewer.
  int64_t read16(float* const* channels, uint32_t frames, std::string& error) {
    const auto n = size_t(info_.channels);
    constexpr uint32_t block = 4096;
    if (scratch16_.size() < size_t(block) * n) scratch16_.resize(size_t(block) * n);
    const uint32_t frameCount = frames < block ? frames : block;
    const sf_count_t got = sf_readf_short(file_, scratch16_.data(), frameCount);
    if (checked(got, error) < 0) return -1;
    position_ += got;
    constexpr float scale = 1.0f / 32768.0f;
    const short* in = scratch16_.data();
    if (n == 2) {
      float* left = channels[0];
      float* right = channels[1];
      for (sf_count_t f = 0; f < got; ++f) {
        left[f] = float(in[2 * f]) * scale;
        right[f] = float(in[2 * f + 1]) * scale;
      }
      return got;
    }
    for (sf_count_t f = 0; f < got; ++f) {
      for (size_t c = 0; c < n; ++c) channels[c][f] = float(in[size_t(f) * n + c]) * scale;
    }
    return got;
  }

  int64_t checked(sf_count_t got, std::string& error) {
    if (got <= 0 && sf_error(file_) != SF_ERR_NO_ERROR) {
      error = sf_strerror(file_);
      return -1;
    }
    if (got > 0) reached_ = std::max(reached_, position_);
    return got;
  }

  void moved(int64_t frame) {
    position_ = frame;
    reached_ = std::max(reached_, frame);
  }

  void awaitPositioning() {
    if (positioner_.joinable()) positioner_.join();
  }

  std::unique_ptr<SourceFile> source_;
  SNDFILE* file_;
  SF_INFO info_;
  AudioFileFormat format_;
  std::vector<float> scratch_;
  std::vector<short> scratch16_;
  bool decodeToSeek_ = false;
  int64_t position_ = 0;
  // MP3: how far past the furthest frame seen a seek is still cheap (0: every seek is), that
  // frame, and the thread making a far position.
  int64_t scanFreeFrames_ = 0;
  int64_t reached_ = 0;
  int64_t unreachable_ = -1;
  std::thread positioner_;
  std::atomic<bool> positioned_{true};
};

}  // namespace

std::unique_ptr<AudioDecoder> openSndfileDecoder(int fd, ContainerHint hint, std::string& error, bool& foreign) {
  foreign = false;
  // A descriptor of its own, opened by no path at all, so no path length limit applies.
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  auto source = std::make_unique<SourceFile>(own);
  SF_INFO info{};
  SNDFILE* file = sf_open_virtual(&sourceCalls, SFM_READ, &info, source.get());
  if (!file) {
    error = sf_strerror(nullptr);
    return nullptr;
  }
  int major = info.format & SF_FORMAT_TYPEMASK;
  if (!hintAllows(hint, major)) {
    sf_close(file);
    foreign = true;
    error = "the content is not of the kind its extension names";
    return nullptr;
  }
  if (info.channels <= 0 || info.samplerate <= 0 || info.frames < 0 || info.seekable == 0) {
    sf_close(file);
    error = "no readable audio";
    return nullptr;
  }
  // A stream that does not state its length (a FLAC written through a pipe), or states more
  // than the file can hold (a damaged STREAMINFO): count it.
  if (info.frames == SF_COUNT_MAX || (major == SF_FORMAT_FLAC && info.frames > flacFrameBound(own, info.channels))) {
    if (!countFrames(file, info.channels, info.frames, error)) {
      sf_close(file);
      return nullptr;
    }
  }
  AudioFileFormat format;
  format.container = containerOf(major);
  format.sampleRate = info.samplerate;
  format.channelCount = uint32_t(info.channels);
  bool isFloat = false;
  bool linear = false;
  format.bitsPerChannel = bitsOf(info.format & SF_FORMAT_SUBMASK, isFloat, linear);
  if (major == SF_FORMAT_FLAC) {
    // FLAC is a compressed format: no bits per channel, as MP3 and AAC.
    format.bitsPerChannel = 0;
    linear = false;
  }
  format.isFloat = isFloat;
  if (linear) format.linearPcmBitDepth = int(format.bitsPerChannel);
  format.channelLayout = layoutOf(file, info.channels);
  // fd's offset says where the header ends, as a descriptor libsndfile reads through would.
  static_cast<void>(::lseek(fd, off_t(source->position), SEEK_SET));
  return std::make_unique<SndfileDecoder>(std::move(source), file, info, std::move(format));
}
