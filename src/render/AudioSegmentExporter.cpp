/*
 * Writes WAV files made of frame ranges of an existing audio file: a cut segment, a crop, repeats,
 * or a stretch of an endless loop. These functions follow one path: open the input, check the
 * range, wrap the output name in a PartialFile, create the writer, and let copyRange move the
 * frames. The writer is closed before keep, which hands back the path to return. exportSegment
 * writes into the export folder, the others beside their input.
 */
#include "render/AudioSegmentExporter.h"

#include "platform/files/Folders.h"
#include "platform/files/PartialFile.h"
#include "platform/files/Paths.h"
#include "platform/formats/Uuid.h"
#include "state/AudioFileOpener.h"

#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace AudioSegmentExporter {

// 75.4 gives "01-15" and 4000 gives "66-40", as minutes do not roll over into hours. The negated
// test also turns NaN into 0, and infinity or a value past 9e15 becomes 0 before the cast could
// overflow.
std::string timeLabel(double seconds) {
  double rounded = std::round(seconds);
  if (!(rounded > 0)) rounded = 0;
  long long total = rounded > 9e15 ? 0 : (long long)rounded;
  char text[64];
  std::snprintf(text, sizeof text, "%02lld-%02lld", total / 60, total % 60);
  return text;
}

std::string exportFolder() {
  std::string error;
  auto folder = Folders::temporaryFolder("TAMBRELIX-Exports", &error);
  if (!folder) throw AudioFileError("Could not create the export folder: " + error);
  return *folder;
}

std::string tag() {
  std::string id = Uuid::make();
  std::string out;
  for (char c : id) {
    if (c == '-') continue;
    // The cast matters because toupper is undefined for negative char values.
    out.push_back(char(std::toupper((unsigned char)c)));
    if (out.size() == 6) break;
  }
  return out;
}

std::unique_ptr<AudioFileWriter> createWriter(const std::string& path, const AudioFormat& format) {
  AudioWriterSettings settings{AudioFileType::wav, format.sampleRate, format.channelCount, SampleEncoding::float32,
                               std::nullopt};
  return AudioFileWriter::create(path, AudioFileOpener::withLayout(settings, format));
}

std::unique_ptr<AudioFileWriter> createWriterLike(const std::string& path, const AudioFileReader& input) {
  const AudioFileFormat& stored = input.fileFormat();
  const AudioFormat& format = input.processingFormat();
  // Only 24-bit integer input keeps its encoding; a 16-bit file, for example, comes out as float.
  SampleEncoding encoding =
      (!stored.isFloat && stored.bitsPerChannel == 24) ? SampleEncoding::int24 : SampleEncoding::float32;
  AudioWriterSettings settings{AudioFileType::wav, format.sampleRate, format.channelCount, encoding, std::nullopt};
  return AudioFileWriter::create(path, AudioFileOpener::withLayout(settings, format));
}

// 1.5 seconds at 44100 gives frame 66150. The clamp comes before the cast, since converting a
// double outside the 64-bit range is undefined. Zero seconds at an infinite rate gives NaN and is
// refused as well.
int64_t frameAt(double seconds, double rate) {
  const double x = seconds * rate;
  if (!std::isfinite(seconds) || std::isnan(x)) throw RenderFailure("Selection times are not finite");
  return int64_t(std::clamp(x, -4.6e18, 4.6e18));
}

namespace {

// A name beside the input that stays short however many stages the input went through.
std::string beside(const std::string& path, const std::string& suffix) {
  return Paths::join(Paths::parent(path), Paths::boundedStem(path) + suffix);
}

}  // namespace

// Sets the position itself, so calls do not depend on where the last one stopped. With a buffer of
// 65536 frames, a count of 100000 is read as 65536 and then 34464. A count of 0 or less writes
// nothing.
void copyRange(AudioFileReader& input, AudioFileWriter& writer, PcmBuffer& buffer, int64_t from, int64_t count) {
  input.setFramePosition(from);
  int64_t done = 0;
  while (done < count) {
    uint32_t got = input.read(buffer, uint32_t(std::min<int64_t>(count - done, buffer.frameCapacity())));
    if (got == 0) break;
    writer.write(buffer);
    done += got;
  }
  if (done < count)
    throw RenderFailure("The audio could not be read to the end of the range (" + std::to_string(done) + " of " +
                        std::to_string(count) + " frames)");
}

std::string tile(const std::string& path, int64_t times) {
  // The caller gets its own file back here, not a new one, and must not delete it as a by-product.
  if (times < 2) return path;
  auto input = AudioFileOpener::open(path);
  // The name has no random tag, so the same input and count lead to the same file, and an earlier
  // result is unlinked first.
  const std::string output = beside(path, ".x" + std::to_string(times) + ".wav");
  ::unlink(output.c_str());
  PartialFile partial(output);
  auto writer = createWriterLike(output, *input);
  PcmBuffer buffer(input->processingFormat(), 65536);
  for (int64_t i = 0; i < times; ++i) copyRange(*input, *writer, buffer, 0, input->length());
  writer->close();
  return partial.keep();
}

std::string cropFrames(const std::string& path, int64_t start, int64_t count) {
  auto input = AudioFileOpener::open(path);
  // Written as a subtraction because start + count could overflow; start is known not to be
  // negative by then.
  if (start < 0 || count <= 0 || count > input->length() - start) throw RenderFailure("Crop out of range");
  const std::string output = beside(path, ".crop" + tag() + ".wav");
  PartialFile partial(output);
  auto writer = createWriterLike(output, *input);
  PcmBuffer buffer(input->processingFormat(), 65536);
  copyRange(*input, *writer, buffer, start, count);
  writer->close();
  return partial.keep();
}

// Walks positions from -lead to the end and maps each into the cycle. With 10 frames, lead 3,
// count 2 and tail 4, it copies 3 frames from 7, twice 10 frames from 0, then 4 from 0: 27 in all.
std::string periodicExtension(const std::string& path, int64_t lead, int64_t count, int64_t tail) {
  auto input = AudioFileOpener::open(path);
  const int64_t L = input->length();
  if (L < 1 || count < 1 || lead < 0 || tail < 0) throw RenderFailure("Loop context out of range");
  // Beyond the 64-bit frame range the output could never be written anyway.
  if (count > (int64_t(1) << 62) / L || lead > (int64_t(1) << 61) || tail > (int64_t(1) << 61))
    throw RenderFailure("Loop context out of range");
  const std::string output = beside(path, ".ctx" + tag() + ".wav");
  PartialFile partial(output);
  auto writer = createWriterLike(output, *input);
  PcmBuffer buffer(input->processingFormat(), 65536);
  // Cannot overflow: the checks above hold the product to 2^62 and the tail to 2^61.
  const int64_t end = count * L + tail;
  for (int64_t k = -lead; k < end;) {
    // The remainder of a negative number is negative in C++, so L is added: for k = -3 and L = 10
    // this gives 7.
    const int64_t p = ((k % L) + L) % L;
    // A block ends at the end of the cycle, the end of the output or the buffer's capacity,
    // whichever comes first.
    const int64_t n = std::min({L - p, end - k, int64_t(65536)});
    copyRange(*input, *writer, buffer, p, n);
    k += n;
  }
  writer->close();
  return partial.keep();
}

std::string exportSegment(const std::string& path, double startSeconds, double endSeconds) {
  auto source = AudioFileOpener::open(path);
  const AudioFormat format = source->processingFormat();
  const double rate = format.sampleRate;
  // Written as a negation so that NaN is refused too.
  if (!(rate > 0)) throw RenderFailure("Source has no sample rate");
  // At 48000, 1.0 to 2.5 seconds becomes frames 48000 up to 120000, so 72000 frames. A start
  // before the file or an end beyond it is pulled in.
  int64_t s = std::max<int64_t>(0, frameAt(startSeconds, rate));
  int64_t e = std::min<int64_t>(source->length(), frameAt(endSeconds, rate));
  if (s >= e) throw RenderFailure("Selection range is empty after clamping");
  // The labels use the times as asked for, not as clamped: 1.0 to 2.5 reads "00-01-00-03".
  const std::string output = Paths::join(exportFolder(), Paths::boundedStem(path) + "_" + timeLabel(startSeconds) +
                                                             "-" + timeLabel(endSeconds) + "_" + tag() + ".wav");
  // Declared before the writer, so that on an exception the writer is destroyed first.
  PartialFile partial(output);
  auto writer = createWriter(output, format);
  PcmBuffer buffer(format, 4096);
  copyRange(*source, *writer, buffer, s, e - s);
  writer->close();
  return partial.keep();
}

}  // namespace AudioSegmentExporter
