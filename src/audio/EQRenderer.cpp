/*
 * Renders a file through the EQ with no audio device: a player node feeds the EQ node, and the
 * engine's output is pulled block by block and written to a float WAV. The nodes are connected
 * before the engine starts, and the source is queued on the player before the first block is
 * pulled. Failures are thrown, so the new path is returned after the last frame has been written
 * and the file closed.
 */
#include "audio/EQRenderer.h"

#include "audio/EQNode.h"
#include "audio/FullRead.h"
#include "platform/files/Folders.h"
#include "platform/files/PartialFile.h"
#include "platform/files/Paths.h"
#include "platform/formats/Uuid.h"
#include "platform/graph/AudioGraph.h"
#include "platform/graph/PlayerNode.h"
#include "state/AudioFileOpener.h"

#include <algorithm>

namespace EQRenderer {

std::string render(const std::string& source, const EQSettings& eq) {
  if (eq.isFlat()) return source;
  auto file = AudioFileOpener::open(source);
  FullRead::require(*file);
  const AudioFormat format = file->processingFormat();
  constexpr uint32_t kBlock = 4096;

  AudioGraph::Options options;
  options.useDevices = false;
  AudioGraph engine(options);
  auto player = std::make_shared<PlayerNode>();
  auto unit = std::make_shared<EQNode>(6);
  unit->apply(eq);
  unit->setBypass(false);
  std::string error;
  if (!engine.enableManualRenderingMode(format, kBlock, &error)) throw RenderFailure(error);
  // Mono and stereo run through the main mixer. With three or more channels the EQ node feeds the
  // output node directly, so the mixer is left unconnected here.
  if (format.channelCount <= 2) engine.connect(engine.mainMixerNode(), engine.outputNode(), format);
  engine.attach(player);
  engine.attach(unit);
  engine.connect(player, unit, format);
  if (format.channelCount < 3)
    engine.connect(unit, engine.mainMixerNode(), format);
  else
    engine.connect(unit, engine.outputNode(), format);
  if (!engine.start(&error)) throw RenderFailure(error);
  // A length of 5,000,000,000 frames becomes segments of 4,294,967,295 and 705,032,705 frames. A
  // length of 0 queues nothing and also skips the block loop below.
  const int64_t total = file->length();
  // Whole files are scheduled in pieces a segment can count.
  for (int64_t at = 0; at < total; at += UINT32_MAX)
    player->scheduleSegment(*file, at, uint32_t(std::min<int64_t>(UINT32_MAX, total - at)));
  player->play();

  auto folder = Folders::temporaryFolder("TAMBRELIX-Exports", &error);
  if (!folder) throw RenderFailure("Could not create the export folder: " + error);
  std::string output = Paths::join(*folder, Paths::boundedStem(source) + "_eq_" + Uuid::make().substr(0, 6) + ".wav");
  AudioWriterSettings settings{AudioFileType::wav, format.sampleRate, format.channelCount, SampleEncoding::float32,
                               std::nullopt};
  // Declared before the writer, so that a throw destroys the writer first. keep() is reached once
  // the file is complete and closed.
  PartialFile partial(output);
  auto writer = AudioFileWriter::create(output, AudioFileOpener::withLayout(settings, format));

  PcmBuffer buffer(engine.manualRenderingFormat(), kBlock);
  int64_t done = 0;
  while (done < total) {
    // The last block is cut to what is left: 10,000 frames are rendered as 4096, 4096 and 1808.
    uint32_t n = uint32_t(std::min<int64_t>(kBlock, total - done));
    RenderStatus status = engine.renderOffline(n, buffer);
    // A short file would pass for a finished one: any failure fails the whole render.
    if (status != RenderStatus::success) throw RenderFailure("renderOffline returned " + std::to_string(int(status)));
    if (buffer.frameLength() != n) throw RenderFailure("The render produced fewer frames than the source holds");
    writer->write(buffer);
    done += buffer.frameLength();
  }
  writer->close();
  engine.pause();
  return partial.keep();
}

}  // namespace EQRenderer
