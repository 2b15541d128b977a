#include "render/ReverseExporter.h"

#include "platform/files/Folders.h"
#include "platform/files/PartialFile.h"
#include "platform/files/Paths.h"
#include "render/AudioSegmentExporter.h"
#include "state/AudioFileOpener.h"

#include <algorithm>
#include <cmath>

namespace ReverseExporter {

namespace {

constexpr uint32_t kBlock = 32768;

int64_t frameOf(double seconds, double rate, int64_t length) {
  const double x = seconds * rate;
  if (std::isnan(x)) throw RenderFailure("Empty range");
  return int64_t(std::clamp(x, 0.0, double(length)));
}

// Copies [from, to) forward; a short read is an error, so the copy keeps the source's length.
void copyForward(AudioFileReader& file, AudioFileWriter& writer, PcmBuffer& buffer, int64_t from, int64_t to) {
  for (int64_t at = from; at < to;) {
    file.setFramePosition(at);
    const uint32_t want = uint32_t(std::min<int64_t>(kBlock, to - at));
    if (file.read(buffer, want) != want) throw RenderFailure("Reverse render came out short");
    writer.write(buffer);
    at += want;
  }
}

}  // namespace

std::string renderReversed(const std::string& source, std::optional<std::pair<double, double>> range) {
  auto file = AudioFileOpener::open(source);
  const AudioFormat format = file->processingFormat();
  const double rate = format.sampleRate;
  const int64_t length = file->length();
  if (!(rate > 0) || length < 1) throw RenderFailure("Source has no audio");
  int64_t start = 0, end = length;
  if (range && range->first < range->second) {
    start = frameOf(range->first, rate, length);
    end = std::max(start, frameOf(range->second, rate, length));
  }
  if (start >= end) throw RenderFailure("Empty range");

  std::string error;
  auto folder = Folders::temporaryFolder("TAMBRELIX-Reverse", &error);
  if (!folder) throw AudioFileError("Could not create the reverse folder: " + error);
  const std::string output =
      Paths::join(*folder, Paths::boundedStem(source) + "_rev_" + AudioSegmentExporter::tag() + ".wav");
  // Unlike the other renders, no channel layout is carried.
  AudioWriterSettings settings{AudioFileType::wav, rate, format.channelCount, SampleEncoding::float32, std::nullopt};
  PartialFile partial(output);
  auto writer = AudioFileWriter::create(output, settings);
  PcmBuffer buffer(format, kBlock);

  copyForward(*file, *writer, buffer, 0, start);
  const int64_t lastBlock = start + ((end - start - 1) / kBlock) * kBlock;
  for (int64_t block = lastBlock; block >= start; block -= kBlock) {
    file->setFramePosition(block);
    const uint32_t want = uint32_t(std::min<int64_t>(kBlock, end - block));
    if (file->read(buffer, want) != want) throw RenderFailure("Reverse render came out short");
    for (uint32_t c = 0; c < format.channelCount; ++c) std::reverse(buffer.channel(c), buffer.channel(c) + want);
    writer->write(buffer);
  }
  copyForward(*file, *writer, buffer, end, length);
  writer->close();
  return partial.keep();
}

}  // namespace ReverseExporter
