/*
 * Converts a finished render to the requested sample format and rate, then renames the result over
 * the original path. apply opens the source, picks the settings and owns the temporary file's
 * cleanup, while convert moves the audio, either block by block at an unchanged rate or through a
 * SampleRateConverter that pulls its input from the reader. Both paths count the source frames
 * they consumed, and a shortfall becomes a Failed, which apply turns into an undelivered Outcome.
 */
#include "render/ExportFormat.h"

#include "platform/files/Paths.h"
#include "platform/formats/Uuid.h"
#include "platform/graph/SampleRateConverter.h"
#include "state/AudioFileOpener.h"

#include <unistd.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ExportFormat {

namespace {

constexpr uint32_t kBlock = 16384;

struct Failed {
  std::string problem;
};

bool allFinite(const PcmBuffer& buffer, uint32_t frames) {
  for (uint32_t c = 0; c < buffer.channelCount(); ++c)
    for (uint32_t i = 0; i < frames; ++i)
      if (!std::isfinite(buffer.channel(c)[i])) return false;
  return true;
}

// Samples beyond full scale, which a 24-bit file stores at full scale. Full scale itself, one
// step above the largest positive code, is not counted.
int64_t beyondFullScale(const PcmBuffer& buffer) {
  int64_t count = 0;
  for (uint32_t c = 0; c < buffer.channelCount(); ++c)
    for (uint32_t i = 0; i < buffer.frameLength(); ++i)
      if (std::fabs(buffer.channel(c)[i]) > 1.0f) ++count;
  return count;
}

// Writes the converted audio to `temp`, noting invalid and clipped samples in the outcome;
// throws Failed or AudioFileError.
void convert(AudioFileReader& file, AudioFileWriter& writer, double r, double R, bool toInt, Outcome& outcome) {
  const AudioFormat format = file.processingFormat();
  const int64_t length = file.length();
  PcmBuffer input(format, kBlock);
  file.setFramePosition(0);
  if (R == r) {
    int64_t done = 0;
    while (done < length) {
      uint32_t got = file.read(input, kBlock);
      if (got == 0) break;
      outcome.finite = outcome.finite && allFinite(input, got);
      if (toInt) outcome.clipped += beyondFullScale(input);
      writer.write(input);
      done += got;
    }
    if (done != length) throw Failed{"the render could not be read to its end"};
    return;
  }
  // Output frames that one full input block yields: 44100 to 48000 gives 16384 * 48000 / 44100 =
  // 17832 after flooring, and the buffer holds 17896. The limit below is 2^32 - 64, so adding the
  // 64 spare frames still fits uint32_t; its negated form also refuses NaN.
  const double capacity = std::floor(double(kBlock) * R / r);
  if (!(capacity < 4294967232.0)) throw Failed{"the rate ratio is beyond what the converter takes"};
  SampleRateConverter converter(r, R, format.channelCount, SampleRateConverter::Quality::veryHigh, kBlock);
  PcmBuffer output(AudioFormat::standard(R, format.channelCount), uint32_t(capacity) + 64);
  bool readFailed = false;
  int64_t delivered = 0;
  auto pull = [&](float* const* channels, uint32_t maxFrames) -> uint32_t {
    if (readFailed) return 0;
    uint32_t got = 0;
    try {
      got = file.read(input, std::min(maxFrames, kBlock));
    } catch (const AudioFileError&) {
      // The error is held in a flag rather than thrown through the converter. Returning 0 here and
      // on later pulls reads as end of input, and the check after the loop reports the failure.
      readFailed = true;
      return 0;
    }
    for (uint32_t c = 0; c < format.channelCount; ++c) std::memcpy(channels[c], input.channel(c), got * sizeof(float));
    outcome.finite = outcome.finite && allFinite(input, got);
    delivered += got;
    return got;
  };
  for (;;) {
    uint32_t got = converter.render(output.floatChannelData(), output.frameCapacity(), pull);
    output.setFrameLength(got);
    // Clipping is counted on the converted samples because resampling can overshoot peaks that
    // were within range in the source. The frame length must be set first, since the count runs
    // over it.
    if (toInt) outcome.clipped += beyondFullScale(output);
    if (got) writer.write(output);
    // A partly filled buffer marks the end of the converter's output; a full one may have more
    // behind it.
    if (got < output.frameCapacity()) break;
  }
  // A converter fed less than the whole render would make a shorter file pass for a finished one.
  if (readFailed || delivered != length) throw Failed{"the render could not be read to its end"};
}

}  // namespace

Outcome apply(const std::string& path, const std::string& bitDepth, int64_t sampleRate) {
  std::unique_ptr<AudioFileReader> file;
  try {
    file = AudioFileOpener::open(path);
  } catch (const AudioFileError& e) {
    return {path, false, e.what()};
  }
  const AudioFormat format = file->processingFormat();
  const bool wantFloat = bitDepth == "float32";
  const double r = format.sampleRate;
  const double R = sampleRate < 1 ? r : double(sampleRate);
  if (R == r && wantFloat) return {path, true, {}};

  // Placed in the render's own folder so that the later rename stays within one file system and
  // replaces the render in a single step.
  const std::string temp = Paths::join(Paths::parent(path), ".fmt-" + Uuid::make().substr(0, 8) + ".wav");
  Outcome converted{path, true, {}};
  try {
    AudioWriterSettings settings{AudioFileType::wav, R, format.channelCount,
                                 wantFloat ? SampleEncoding::float32 : SampleEncoding::int24, std::nullopt};
    auto writer = AudioFileWriter::create(temp, AudioFileOpener::withLayout(settings, format));
    try {
      convert(*file, *writer, r, R, !wantFloat, converted);
      writer->close();
    } catch (...) {
      // A second error while closing is swallowed so that the rethrow below reports the one that
      // stopped the conversion.
      try {
        writer->close();
      } catch (...) {
      }
      throw;
    }
  } catch (const Failed& f) {
    ::unlink(temp.c_str());
    return {path, false, f.problem};
  } catch (const std::exception& e) {
    ::unlink(temp.c_str());
    return {path, false, e.what()};
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    // Copied before the unlink, which may overwrite errno.
    std::string reason = std::strerror(errno);
    ::unlink(temp.c_str());
    return {path, false, "could not replace the render: " + reason};
  }
  return converted;
}

}  // namespace ExportFormat
