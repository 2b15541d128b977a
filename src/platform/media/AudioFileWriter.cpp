/*
 * Turns separate float channels into WAV bytes coded here, or into CAF and AIFF files through
 * libsndfile. The factory checks the settings, opens the file and wraps the handle in a writer
 * templated on the coding, which supplies the interleaving, output, error text and finishing
 * steps. Each write goes through a scratch buffer and adds to a frame count that closing needs. A
 * WAV file starts with a header for zero frames that is overwritten in place at the end, so the
 * header's length must never depend on the frame count.
 */
#include "platform/media/AudioFileWriter.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace {

void put16(std::string& s, uint16_t v) {
  s.push_back(char(v & 0xFF));
  s.push_back(char(v >> 8));
}
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}
void put64(std::string& s, uint64_t v) {
  for (int i = 0; i < 8; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}

// Any encoding other than float32 counts as 3 bytes, matching the 24-bit branch of the WAV
// interleaving.
uint32_t bytesPerSample(const AudioWriterSettings& s) { return s.encoding == SampleEncoding::float32 ? 4 : 3; }

}  // namespace

// Builds everything that precedes the samples. For given settings the length is the same at any
// frame count: 80 bytes for 24-bit stereo, 94 for float stereo. A riffLimit within 32 bits keeps
// the size casts of the plain RIFF form from truncating.
std::string WavHeader::make(const AudioWriterSettings& s, uint64_t frames, uint64_t riffLimit) {
  const bool isFloat = s.encoding == SampleEncoding::float32;
  const bool extensible = s.channelCount > 2;
  const uint32_t bps = bytesPerSample(s);
  const uint32_t blockAlign = bps * s.channelCount;
  const uint64_t dataBytes = frames * blockAlign;
  // Chunks are aligned to two bytes. Three mono 24-bit frames make 9 data bytes and need one pad
  // byte, which counts in the RIFF size but not in the data chunk's size.
  const uint64_t pad = dataBytes & 1;

  std::string fmt;
  put16(fmt, extensible ? 0xFFFE : (isFloat ? 3 : 1));
  put16(fmt, uint16_t(s.channelCount));
  put32(fmt, uint32_t(std::lround(s.sampleRate)));
  put32(fmt, uint32_t(std::lround(s.sampleRate)) * blockAlign);
  put16(fmt, uint16_t(blockAlign));
  put16(fmt, uint16_t(bps * 8));
  if (extensible) {
    // The extension's 22 bytes are the valid bits (2), the speaker mask (4), the format code (2)
    // and the fixed tail (14). The mask is 0 when no layout is given.
    put16(fmt, 22);
    put16(fmt, uint16_t(bps * 8));
    put32(fmt, s.channelLayout ? s.channelLayout->waveMask() : 0);
    static const unsigned char guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                               0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    put16(fmt, isFloat ? 3 : 1);
    fmt.append(reinterpret_cast<const char*>(guidTail), sizeof guidTail);
  } else if (isFloat) {
    put16(fmt, 0);
  }

  std::string body;  // everything after "WAVE" up to the data bytes
  // Room for the ds64 fields: three 64-bit values and a 32-bit table count, 3 * 8 + 4 = 28. A JUNK
  // chunk of equal size holds the place until RF64 proves necessary.
  const size_t reserved = 28;
  std::string fact;
  if (isFloat) {
    fact += "fact";
    put32(fact, 4);
    // Saturates instead of wrapping; in an RF64 file the ds64 chunk carries the full frame count.
    put32(fact, uint32_t(std::min<uint64_t>(frames, 0xFFFFFFFFull)));
  }
  const uint64_t headerAfterSize = 4 + 8 + reserved + 8 + fmt.size() + fact.size() + 8;
  const uint64_t riffSize = headerAfterSize + dataBytes + pad;
  // riffSize leaves out the 8 bytes of the chunk id and size field, so adding them compares the
  // whole file's length with the limit.
  const bool rf64 = riffSize + 8 > riffLimit;

  std::string out;
  out += rf64 ? "RF64" : "RIFF";
  put32(out, rf64 ? 0xFFFFFFFFu : uint32_t(riffSize));
  out += "WAVE";
  out += rf64 ? "ds64" : "JUNK";
  put32(out, uint32_t(reserved));
  if (rf64) {
    put64(out, riffSize);
    put64(out, dataBytes);
    put64(out, frames);
    put32(out, 0);
  } else {
    out.append(reserved, '\0');
  }
  out += "fmt ";
  put32(out, uint32_t(fmt.size()));
  out += fmt;
  out += fact;
  out += "data";
  put32(out, rf64 ? 0xFFFFFFFFu : uint32_t(dataBytes));
  return out;
}

namespace {

// Maps one WAVE speaker bit to libsndfile's position. Bits above 0x400 have no mapping here, and a
// single such bit makes the caller drop the whole map.
int sfPosition(uint32_t bit) {
  switch (bit) {
    case 0x1:
      return SF_CHANNEL_MAP_LEFT;
    case 0x2:
      return SF_CHANNEL_MAP_RIGHT;
    case 0x4:
      return SF_CHANNEL_MAP_CENTER;
    case 0x8:
      return SF_CHANNEL_MAP_LFE;
    case 0x10:
      return SF_CHANNEL_MAP_REAR_LEFT;
    case 0x20:
      return SF_CHANNEL_MAP_REAR_RIGHT;
    case 0x40:
      return SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER;
    case 0x80:
      return SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER;
    case 0x100:
      return SF_CHANNEL_MAP_REAR_CENTER;
    case 0x200:
      return SF_CHANNEL_MAP_SIDE_LEFT;
    case 0x400:
      return SF_CHANNEL_MAP_SIDE_RIGHT;
    default:
      return SF_CHANNEL_MAP_INVALID;
  }
}

// Our own WAV coding over a stdio file: little-endian float or 24-bit PCM, header written last.
struct WavFile {
  using Handle = FILE;
  using Sample = unsigned char;

  static void interleave(const AudioWriterSettings& settings, const float* const* channels, uint32_t frames,
                         std::vector<Sample>& out) {
    const uint32_t n = settings.channelCount;
    const uint32_t bps = bytesPerSample(settings);
    out.resize(size_t(frames) * n * bps);
    unsigned char* p = out.data();
    for (uint32_t f = 0; f < frames; ++f) {
      for (uint32_t c = 0; c < n; ++c) {
        float v = channels[c][f];
        if (bps == 4) {
          uint32_t bits;
          std::memcpy(&bits, &v, 4);
          for (int i = 0; i < 4; ++i) *p++ = (bits >> (8 * i)) & 0xFF;
        } else {
          double scaled = std::nearbyint(double(v) * 8388608.0);
          // NaN has no integer value; converting it would be undefined.
          if (std::isnan(scaled)) scaled = 0;
          // Full scale is asymmetric: 1.0 scales to 8388608 and is clamped to 8388607, while -1.0
          // fits exactly. 0.5 becomes 4194304, stored as 00 00 40. Float output above skips this
          // and keeps values beyond full scale.
          int32_t x = int32_t(std::clamp(scaled, -8388608.0, 8388607.0));
          for (int i = 0; i < 3; ++i) *p++ = (uint32_t(x) >> (8 * i)) & 0xFF;
        }
      }
    }
  }
  static bool put(FILE* file, const std::vector<Sample>& data, uint32_t) {
    return data.empty() || std::fwrite(data.data(), 1, data.size(), file) == data.size();
  }
  static std::string error(FILE*) { return std::strerror(errno); }
  // Pads odd data, writes the final header and closes; the error text on failure.
  static std::optional<std::string> finish(FILE* f, const AudioWriterSettings& settings, int64_t frames) {
    bool ok = true;
    uint64_t dataBytes = uint64_t(frames) * bytesPerSample(settings) * settings.channelCount;
    // The pad goes in before the seek, while the position is still at the end of the data.
    if (dataBytes & 1) ok = std::fputc(0, f) != EOF;
    std::string header = WavHeader::make(settings, uint64_t(frames));
    ok = ok && std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(header.data(), 1, header.size(), f) == header.size();
    // Taken before fclose, which may change errno; fclose itself runs even after an earlier
    // failure, so the handle is always released.
    int saved = errno;
    ok = (std::fclose(f) == 0) && ok;
    if (ok) return std::nullopt;
    return std::string(": ") + std::strerror(saved ? saved : errno);
  }
};

// CAF and AIFF-C through libsndfile.
struct SndfileFile {
  using Handle = SNDFILE;
  using Sample = float;

  static void interleave(const AudioWriterSettings& settings, const float* const* channels, uint32_t frames,
                         std::vector<Sample>& out) {
    const uint32_t n = settings.channelCount;
    out.resize(size_t(frames) * n);
    for (uint32_t f = 0; f < frames; ++f) {
      for (uint32_t c = 0; c < n; ++c) out[size_t(f) * n + c] = channels[c][f];
    }
  }
  static bool put(SNDFILE* file, const std::vector<Sample>& data, uint32_t frames) {
    // sf_writef_float counts frames, not single samples, so the result is compared with frames
    // rather than data.size().
    return sf_writef_float(file, data.data(), frames) == sf_count_t(frames);
  }
  static std::string error(SNDFILE* file) { return sf_strerror(file); }
  static std::optional<std::string> finish(SNDFILE* f, const AudioWriterSettings&, int64_t) {
    sf_write_sync(f);
    if (sf_close(f) == 0) return std::nullopt;
    // An engaged optional means failure whatever its text, since the handle is gone and can no
    // longer be asked for a message.
    return std::string();
  }
};

// A writer over one open file of a coding: interleaves each write, finishes on close() or,
// errors swallowed, when dropped unclosed.
template <typename Coding>
class CodedWriter final : public AudioFileWriter {
 public:
  using Handle = typename Coding::Handle;
  CodedWriter(Handle* file, const std::string& path, const AudioWriterSettings& settings)
      : AudioFileWriter(settings), file_(file), path_(path) {}
  ~CodedWriter() override {
    try {
      close();
    } catch (...) {
    }
  }

  void write(const float* const* channels, uint32_t frames) override {
    if (!file_) throw AudioFileError("The file is closed");
    Coding::interleave(settings_, channels, frames, scratch_);
    if (!Coding::put(file_, scratch_, frames))
      throw AudioFileError("Could not write \"" + path_ + "\": " + Coding::error(file_));
    // Advanced only after a complete put, because the WAV header's sizes are computed from this
    // count.
    frames_ += frames;
  }

  void close() override {
    if (!file_) return;
    Handle* f = file_;
    // Cleared before finishing, which releases the handle even when it fails; otherwise the
    // destructor would close it a second time after a throw.
    file_ = nullptr;
    if (auto error = Coding::finish(f, settings_, frames_))
      throw AudioFileError("Could not finish \"" + path_ + "\"" + *error);
  }

 private:
  Handle* file_;
  std::string path_;
  std::vector<typename Coding::Sample> scratch_;
};

}  // namespace

std::unique_ptr<AudioFileWriter> AudioFileWriter::create(const std::string& path, const AudioWriterSettings& s) {
  if (s.sampleRate <= 0 || s.channelCount == 0 || s.channelCount > 1024) {
    throw AudioFileError("Invalid format for \"" + path + "\"");
  }
  if (s.fileType == AudioFileType::wav) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw AudioFileError("Could not create \"" + path + "\": " + std::strerror(errno));
    // Reserves the header's space, so samples follow directly and finish() can overwrite it
    // without moving them.
    std::string header = WavHeader::make(s, 0);
    if (std::fwrite(header.data(), 1, header.size(), f) != header.size()) {
      std::fclose(f);
      throw AudioFileError("Could not write \"" + path + "\": " + std::strerror(errno));
    }
    return std::make_unique<CodedWriter<WavFile>>(f, path, s);
  }
  SF_INFO info{};
  info.samplerate = int(std::lround(s.sampleRate));
  info.channels = int(s.channelCount);
  info.format = (s.fileType == AudioFileType::caf ? SF_FORMAT_CAF : SF_FORMAT_AIFF) |
                (s.encoding == SampleEncoding::float32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_24);
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) throw AudioFileError("Could not create \"" + path + "\": " + sf_strerror(nullptr));
  if (s.channelLayout && s.channelCount > 2) {
    uint32_t mask = s.channelLayout->waveMask();
    std::vector<int> map;
    // Channels follow the mask's bits from lowest to highest: 0x3F with six channels gives left,
    // right, center, LFE, rear left, rear right. The loop also ends when the shift pushes the bit
    // out to 0.
    for (uint32_t bit = 1; bit && map.size() < s.channelCount; bit <<= 1) {
      if (mask & bit) map.push_back(sfPosition(bit));
    }
    // A mask naming fewer positions than there are channels is not applied; the file is then
    // written without a channel map rather than refused.
    bool usable =
        map.size() == s.channelCount && std::find(map.begin(), map.end(), int(SF_CHANNEL_MAP_INVALID)) == map.end();
    if (usable) sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map.data(), int(map.size() * sizeof(int)));
  }
  return std::make_unique<CodedWriter<SndfileFile>>(file, path, s);
}
