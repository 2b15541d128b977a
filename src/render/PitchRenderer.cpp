#include "render/PitchRenderer.h"

#include "audio/FullRead.h"
#include "platform/files/PartialFile.h"
#include "platform/files/Paths.h"
#include "platform/graph/AudioGraph.h"
#include "platform/graph/PlayerNode.h"
#include "platform/graph/TimePitchNode.h"
#include "render/AudioSegmentExporter.h"
#include "state/AudioFileOpener.h"
#include "state/ExportProgress.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace PitchRenderer {

std::string render(const std::string& source, float cents) {
  if (!std::isfinite(cents)) throw RenderFailure("The pitch is not a finite number of cents");
  if (cents == 0) return source;
  auto file = AudioFileOpener::open(source);
  FullRead::require(*file);
  const AudioFormat format = file->processingFormat();
  constexpr uint32_t kStep = 4096;

  AudioGraph::Options options;
  options.useDevices = false;
  options.maximumFramesPerSlice = kStep;
  AudioGraph engine(options);
  auto player = std::make_shared<PlayerNode>();
  auto pitch = std::make_shared<TimePitchNode>();
  pitch->setPitch(cents);
  pitch->setOverlap(32);
  std::string error;
  if (!engine.enableManualRenderingMode(format, kStep, &error)) throw RenderFailure(error);
  engine.attach(player);
  engine.attach(pitch);
  engine.connect(player, pitch, format);
  if (format.channelCount <= 2) {
    engine.connect(engine.mainMixerNode(), engine.outputNode(), format);
    engine.connect(pitch, engine.mainMixerNode(), format);
  } else {
    engine.connect(pitch, engine.outputNode(), format);
  }
  if (!engine.start(&error)) throw RenderFailure(error);
  const int64_t length = file->length();
  for (int64_t at = 0; at < length; at += UINT32_MAX)
    player->scheduleSegment(*file, at, uint32_t(std::min<int64_t>(UINT32_MAX, length - at)));
  player->play();

  const std::string output = Paths::join(AudioSegmentExporter::exportFolder(),
                                         Paths::boundedStem(source) + "_pitch_" + AudioSegmentExporter::tag() + ".wav");
  PartialFile partial(output);
  auto writer = AudioSegmentExporter::createWriter(output, format);
  PcmBuffer buffer(engine.manualRenderingFormat(), kStep);
  std::vector<const float*> from(format.channelCount);

  int64_t rendered = 0, written = 0, discarded = 0;
  int64_t latency = -1;  // known once the unit has taken its first block; it may still grow
  while (written < length && (latency < 0 || rendered < length + latency)) {
    const int64_t left = latency < 0 ? kStep : length + latency - rendered;
    const uint32_t n = uint32_t(std::clamp<int64_t>(left, 1, kStep));
    if (engine.renderOffline(n, buffer) != RenderStatus::success || buffer.frameLength() == 0) break;
    rendered += buffer.frameLength();
    latency = std::llround(pitch->latencySeconds() * format.sampleRate);
    const uint32_t skip = uint32_t(std::clamp<int64_t>(latency - discarded, 0, buffer.frameLength()));
    discarded += skip;
    const int64_t keep = std::min<int64_t>(length - written, int64_t(buffer.frameLength()) - skip);
    if (keep < 1) continue;
    for (uint32_t c = 0; c < format.channelCount; ++c) from[c] = buffer.channel(c) + skip;
    writer->write(from.data(), uint32_t(keep));
    written += keep;
    ExportProgress::sub(double(written) / double(std::max<int64_t>(length, 1)));
    ExportProgress::checkCancelled();
  }
  engine.pause();
  writer->close();
  if (written < 1) throw RenderFailure("Pitch render produced no audio");
  // A short copy would shift every later position and pass for a finished render.
  if (written < length) throw RenderFailure("Pitch render came out short");
  return partial.keep();
}

}  // namespace PitchRenderer
