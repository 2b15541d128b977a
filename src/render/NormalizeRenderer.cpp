#include "render/NormalizeRenderer.h"

#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/PartialFile.h"
#include "platform/files/Paths.h"
#include "platform/formats/Uuid.h"
#include "platform/media/VectorOps.h"
#include "render/AudioSegmentExporter.h"
#include "state/AudioFileOpener.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

namespace NormalizeRenderer {

namespace {

struct CachedPeak {
  int64_t size;
  double modified;
  float peak;
};

std::mutex cacheLock;
std::map<std::string, CachedPeak> peakCache;

constexpr uint32_t kBlock = 65536;

std::optional<float> readPeak(const std::string& path) {
  auto file = AudioFileOpener::openIfReadable(path);
  if (!file) return std::nullopt;
  PcmBuffer buffer(file->processingFormat(), kBlock);
  float peak = 0;
  while (file->framePosition() < file->length()) {
    uint32_t got = 0;
    try {
      got = file->read(buffer);
    } catch (const AudioFileError&) {
      break;
    }
    if (got == 0) break;
    for (uint32_t c = 0; c < buffer.channelCount(); ++c) {
      const float* x = buffer.channel(c);
      peak = std::max({peak, VectorOps::maximum(x, got), -VectorOps::minimum(x, got)});
    }
  }
  return peak;
}

}  // namespace

std::optional<float> samplePeak(const std::string& path, bool useCache) {
  const auto size = FileIO::size(path);
  const auto modified = FileIO::modificationTime(path);
  const bool keyed = useCache && size && modified;
  if (keyed) {
    std::lock_guard lock(cacheLock);
    auto it = peakCache.find(path);
    if (it != peakCache.end() && it->second.size == *size && it->second.modified == *modified) return it->second.peak;
  }
  auto peak = readPeak(path);
  if (peak && keyed) {
    std::lock_guard lock(cacheLock);
    peakCache[path] = CachedPeak{*size, *modified, *peak};
  }
  return peak;
}

std::string scaled(const std::string& path, float gain, const std::string& suffix) {
  auto file = AudioFileOpener::open(path);
  const std::string output =
      Paths::join(AudioSegmentExporter::exportFolder(),
                  Paths::boundedStem(path) + "_" + suffix + "_" + AudioSegmentExporter::tag() + ".wav");
  PartialFile partial(output);
  auto writer = AudioSegmentExporter::createWriter(output, file->processingFormat());
  PcmBuffer buffer(file->processingFormat(), kBlock);
  while (file->framePosition() < file->length()) {
    uint32_t got = file->read(buffer);
    if (got == 0) throw RenderFailure("The render could not be read to its end");
    for (uint32_t c = 0; c < buffer.channelCount(); ++c)
      VectorOps::scale(buffer.channel(c), gain, buffer.channel(c), got);
    writer->write(buffer);
  }
  writer->close();
  return partial.keep();
}

std::string normalizePeak(const std::string& path, float target) {
  auto peak = readPeak(path);
  if (!peak || *peak <= 0.00001f) return path;
  const float gain = target / *peak;
  if (std::fabs(gain - 1.0f) <= 0.0001f) return path;
  const std::string rendered = scaled(path, gain, "normalized");
  std::string error;
  auto base = Folders::temporaryFolder("TAMBRELIX-Normalized", &error);
  if (!base) throw RenderFailure("Could not create the normalize folder: " + error);
  const std::string folder = Paths::join(*base, Uuid::make());
  if (auto failure = FileIO::createDirectories(folder))
    throw RenderFailure("Could not create " + folder + ": " + *failure);
  // Rendered audio is WAV whatever the source was, and its name says so.
  const std::string destination = Paths::join(folder, Paths::stem(path) + ".wav");
  if (std::rename(rendered.c_str(), destination.c_str()) != 0)
    throw RenderFailure("Could not move the normalized file to " + destination);
  return destination;
}

std::string capPeak(const std::string& path, float ceiling) {
  auto peak = readPeak(path);
  if (!peak || !(ceiling < *peak)) return path;
  return scaled(path, ceiling / *peak, "cap");
}

void forgetPeaks(const std::string& folder) {
  std::lock_guard lock(cacheLock);
  for (auto it = peakCache.begin(); it != peakCache.end();) {
    const std::string& key = it->first;
    const bool under = key == folder || (key.size() > folder.size() && key.compare(0, folder.size(), folder) == 0 &&
                                         key[folder.size()] == '/');
    it = under ? peakCache.erase(it) : std::next(it);
  }
}

}  // namespace NormalizeRenderer
