#include "render/AudioSegmentExporter.h"

#include "platform/os/Folders.h"
#include "platform/os/Paths.h"
#include "platform/formats/Uuid.h"
#include "state/AudioFileOpener.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace AudioSegmentExporter {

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

std::string exportSegment(const std::string& path, double startSeconds, double endSeconds) {
  auto source = AudioFileOpener::open(path);
  const AudioFormat format = source->processingFormat();
  const double rate = format.sampleRate;
  if (!(rate > 0)) throw ExportError("Source has no sample rate");
  int64_t s = std::max<int64_t>(0, int64_t(std::clamp(startSeconds * rate, -9e18, 9e18)));
  int64_t e = std::min<int64_t>(source->length(), int64_t(std::clamp(endSeconds * rate, -9e18, 9e18)));
  if (s >= e) throw ExportError("Selection range is empty after clamping");
  const std::string output = Paths::join(exportFolder(), Paths::stem(path) + "_" + timeLabel(startSeconds) + "-" +
                                                             timeLabel(endSeconds) + "_" + tag() + ".wav");
  auto writer = createWriter(output, format);
  PcmBuffer buffer(format, 4096);
  source->setFramePosition(s);
  for (int64_t remaining = e - s; remaining > 0;) {
    uint32_t got = source->read(buffer, uint32_t(std::min<int64_t>(remaining, 4096)));
    if (got == 0) break;
    writer->write(buffer);
    remaining -= got;
  }
  writer->close();
  return output;
}

}  // namespace AudioSegmentExporter
