#include "audio/GainRender.h"

#include "platform/media/AudioFileWriter.h"
#include "state/AudioFileOpener.h"

namespace GainRender {

void render(AudioFileReader& source, const std::string& outputPath, const std::function<float(int64_t)>& gain) {
  renderRange(source, outputPath, 0, source.length(), gain);
}

void renderRange(AudioFileReader& source, const std::string& outputPath, int64_t firstFrame, int64_t frameCount,
                 const std::function<float(int64_t)>& gain) {
  const AudioFormat format = source.processingFormat();
  AudioWriterSettings settings{AudioFileType::wav, format.sampleRate, format.channelCount, SampleEncoding::float32,
                               std::nullopt};
  auto writer = AudioFileWriter::create(outputPath, AudioFileOpener::withLayout(settings, format));
  PcmBuffer buffer(format, 4096);
  const int64_t length = frameCount;
  source.setFramePosition(firstFrame);
  int64_t written = 0;
  while (written < length) {
    const uint32_t want = uint32_t(std::min<int64_t>(4096, length - written));
    const uint32_t got = source.read(buffer, want);
    if (got == 0) break;
    for (uint32_t f = 0; f < got; ++f) {
      const float g = gain(firstFrame + written + f);
      if (g < 1.0f) {
        for (uint32_t c = 0; c < format.channelCount; ++c) buffer.channel(c)[f] *= g;
      }
    }
    writer->write(buffer);
    written += got;
  }
  writer->close();
  if (written != length) {
    throw AudioFileError("The source ended after " + std::to_string(written) + " of " + std::to_string(length) +
                         " frames");
  }
}

}  // namespace GainRender
