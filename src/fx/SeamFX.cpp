/*
 * Blends a loop's two ends toward an effects render so that the wrap carries the effect's tail.
 * The loop is written twice in a row to a work file, the wet renderer processes that file, and the
 * dry loop is then copied to a new file chunk by chunk, mixed with the wet signal of the second
 * repetition. The weight function sets the share of wet signal for each frame. The work files are
 * removed only after the output is closed.
 */
#include "fx/SeamFX.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/formats/Uuid.h"
#include "platform/media/AudioFileWriter.h"
#include "state/AudioFileOpener.h"

namespace SeamFX {
namespace {

// Frames per read. Both render buffers have this capacity, so a wet read of as many frames as the
// dry chunk fits.
constexpr uint32_t kChunk = 65536;

std::string workFolder() {
  std::string error;
  auto folder = Folders::temporaryFolder("TAMBRELIX-FXRenders", &error);
  if (!folder) throw AudioFileError(error);
  return *folder;
}

// The loop's container and sample format, its rate and channels (a WAV file in any case, as the
// names say); PCM deeper than 24 bits and compressed sources are kept as float.
AudioWriterSettings settingsLike(const AudioFileReader& loop) {
  // Integer PCM of 17 to 24 bits gives int24; every other source, 16-bit PCM included, gives
  // float32.
  const AudioFileFormat& file = loop.fileFormat();
  const AudioFormat& format = loop.processingFormat();
  AudioWriterSettings settings;
  settings.fileType = AudioFileType::wav;
  settings.sampleRate = format.sampleRate;
  settings.channelCount = format.channelCount;
  settings.encoding =
      (!file.isFloat && file.linearPcmBitDepth && *file.linearPcmBitDepth <= 24 && *file.linearPcmBitDepth > 16)
          ? SampleEncoding::int24
          : SampleEncoding::float32;
  return AudioFileOpener::withLayout(settings, format);
}

// Rewinds first, so two calls in a row write two gapless repetitions. A read of 0 frames ends the
// copy early instead of looping forever.
void copyLoop(AudioFileReader& loop, AudioFileWriter& writer, PcmBuffer& buffer, int64_t frames) {
  loop.setFramePosition(0);
  for (int64_t copied = 0; copied < frames;) {
    uint32_t n = loop.read(buffer, uint32_t(std::min<int64_t>(frames - copied, kChunk)));
    if (n == 0) break;
    writer.write(buffer);
    copied += n;
  }
}

}  // namespace

double weight(int64_t a, int64_t n, int64_t f) {
  if (a >= n - f) return 0.5 - 0.5 * std::cos(std::numbers::pi * std::min(double(a - (n - f)) / double(f), 1.0));
  if (a < f) return 0.5 + 0.5 * std::cos(std::numbers::pi * std::min(double(a) / double(f), 1.0));
  return 0;
}

std::string render(const std::string& loopURL, int64_t fadeFrames, const std::vector<FXOfflineRenderer::Slot>& slots,
                   float mix) {
  std::vector<FXOfflineRenderer::Slot> kept;
  for (const auto& slot : slots)
    if (!slot.bypassed) kept.push_back({slot.identifier, slot.stateBase64, false, slot.liveUnit});
  if (kept.empty() || fadeFrames <= 1) return loopURL;

  auto loop = AudioFileOpener::open(loopURL);
  const AudioFormat format = loop->processingFormat();
  const int64_t n = loop->length();
  const double rate = format.sampleRate;
  // Written as a negation so that a rate that is not a number is refused too.
  if (!(rate > 0) || n <= 2 * fadeFrames) return loopURL;
  const int64_t f = fadeFrames;

  const std::string folder = workFolder();
  std::optional<PcmBuffer> buffer;
  try {
    buffer.emplace(format, kChunk);
  } catch (const std::bad_alloc&) {
    throw RenderFailure("Could not allocate buffer");
  }
  const AudioWriterSettings settings = settingsLike(*loop);

  const std::string tiled = Paths::join(folder, "seamfx_tiled_" + Uuid::make().substr(0, 6) + ".wav");
  {
    // The writer lives in its own scope: the tiled file must be closed before the wet render opens
    // it.
    auto writer = AudioFileWriter::create(tiled, settings);
    copyLoop(*loop, *writer, *buffer, n);
    copyLoop(*loop, *writer, *buffer, n);
    writer->close();
  }

  auto wetRender = FXOfflineRenderer::renderWet({.source = tiled, .endSeconds = double(2 * n) / rate, .slots = kept});
  auto wet = AudioFileOpener::open(wetRender.url);
  const uint32_t wetChannels = wet->processingFormat().channelCount;
  const int64_t wetLength = wet->length();

  const std::string output =
      Paths::join(folder, Paths::stem(loopURL) + "_seamfx_" + Uuid::make().substr(0, 6) + ".wav");
  auto writer = AudioFileWriter::create(output, settings);
  std::optional<PcmBuffer> wetBuffer;
  try {
    wetBuffer.emplace(wet->processingFormat(), kChunk);
  } catch (const std::bad_alloc&) {
    throw RenderFailure("Could not allocate wet buffer");
  }
  const uint32_t channels = format.channelCount;

  loop->setFramePosition(0);
  // w is the wet frame heard at dry frame p: one repetition in, plus the effects' latency. With n
  // = 48000 and a latency of 512, dry frame 0 takes wet frame 48512.
  int64_t p = 0, w = wetRender.latencyFrames + n;
  while (p < n) {
    uint32_t count = loop->read(*buffer, uint32_t(std::min<int64_t>(n - p, kChunk)));
    if (count == 0) break;
    wetBuffer->setFrameLength(0);
    uint32_t wetValid = 0;
    // Beyond the end of the wet file wetValid stays 0, and those frames blend toward silence.
    if (w < wetLength) {
      wet->setFramePosition(w);
      wetValid = wet->read(*wetBuffer, uint32_t(std::min<int64_t>(wetLength - w, count)));
    }
    for (uint32_t i = 0; i < count; ++i) {
      float g = mix * float(weight(p + i, n, f));
      // Leaves the middle of the loop exactly as read.
      if (!(g > 0)) continue;
      float mean = 0;
      // When the loop has fewer channels than the wet signal, each loop channel gets the average
      // of all wet channels. Otherwise channels pair by index and the last wet one is repeated, so
      // a mono wet signal feeds both sides of a stereo loop.
      if (i < wetValid && channels < wetChannels) {
        for (uint32_t c = 0; c < wetChannels; ++c) mean += wetBuffer->channel(c)[i];
        mean /= float(wetChannels);
      }
      for (uint32_t k = 0; k < channels; ++k) {
        float s = 0;
        if (i < wetValid && wetChannels > 0)
          s = channels < wetChannels ? mean : wetBuffer->channel(std::min(wetChannels - 1, k))[i];
        float& dry = buffer->channel(k)[i];
        // With g = 0.25, a wet sample of 0.8 and a dry one of 0.4 give 0.5.
        dry = g * s + (1 - g) * dry;
      }
    }
    writer->write(*buffer);
    p += count;
    w += count;
  }
  writer->close();
  // Lets go of the wet reader before its file is removed.
  wet.reset();
  std::remove(tiled.c_str());
  std::remove(wetRender.url.c_str());
  return output;
}

}  // namespace SeamFX
