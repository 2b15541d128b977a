#include "probes/support/ProjectCopyProbe.h"

#include "fx/FXOfflineRenderer.h"
#include "platform/media/AudioFileReader.h"
#include "platform/os/Paths.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>

namespace ProjectCopyProbe {

Audio read(const std::string& path) {
  auto reader = AudioFileReader::open(path);
  const int64_t length = reader->length();
  const auto name = Paths::lastComponent(path);
  if (length <= 0 || length > int64_t(std::numeric_limits<uint32_t>::max()))
    throw FXOfflineRenderer::RenderError("empty or unreadable: " + name);
  std::vector<std::vector<float>> channels(reader->processingFormat().channelCount);
  try {
    for (auto& channel : channels) channel.reserve(size_t(length));
  } catch (const std::bad_alloc&) {
    throw FXOfflineRenderer::RenderError("empty or unreadable: " + name);
  }
  PcmBuffer buffer(reader->processingFormat(), uint32_t(std::min<int64_t>(length, 65536)));
  while (uint32_t n = reader->read(buffer)) {
    for (uint32_t c = 0; c < channels.size(); ++c)
      channels[c].insert(channels[c].end(), buffer.channel(c), buffer.channel(c) + n);
  }
  return Audio{std::move(channels), reader->processingFormat().sampleRate};
}

int64_t leadingZeros(const Audio& audio) {
  const int64_t frames = audio.frames();
  for (int64_t i = 0; i < frames; ++i)
    for (const auto& channel : audio.channels)
      if (size_t(i) >= channel.size() || channel[size_t(i)] != 0.0f) return i;
  return frames;
}

}  // namespace ProjectCopyProbe
