/*
 * Decodes files for sample comparison, and renders or copies a source the way a project would.
 * legacyBake runs pitch, EQ, fade, effects and normalization in that order, each stage taking the
 * file path the one before returned. copyWithCompositions drives the project copy through two
 * callbacks over the caller's map. The functions share no state of their own.
 */
#include "probes/support/ProjectCopyProbe.h"

#include "audition/LoopFadePreparer.h"
#include "platform/files/Paths.h"
#include "platform/media/AudioFileReader.h"
#include "platform/queues/Log.h"
#include "state/AudioFileOpener.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

namespace ProjectCopyProbe {

Audio read(const std::string& path) {
  auto reader = AudioFileOpener::open(path);
  const int64_t length = reader->length();
  const auto name = Paths::lastComponent(path);
  // The upper limit also keeps the later narrowing of the frame count to 32 bits from losing
  // anything.
  if (length <= 0 || length > int64_t(std::numeric_limits<uint32_t>::max()))
    throw RenderFailure("empty or unreadable: " + name);
  std::vector<std::vector<float>> channels(reader->processingFormat().channelCount);
  try {
    // Reserving everything first brings an allocation failure out here, where it becomes a
    // RenderFailure, and spares the channels from regrowing while blocks are appended.
    for (auto& channel : channels) channel.reserve(size_t(length));
  } catch (const std::bad_alloc&) {
    throw RenderFailure("empty or unreadable: " + name);
  }
  PcmBuffer buffer(reader->processingFormat(), uint32_t(std::min<int64_t>(length, 65536)));
  // Reads until a block comes back with 0 frames, so the result holds the frames really decoded,
  // which need not equal the length the reader announced.
  while (uint32_t n = reader->read(buffer)) {
    for (uint32_t c = 0; c < channels.size(); ++c)
      channels[c].insert(channels[c].end(), buffer.channel(c), buffer.channel(c) + n);
  }
  return Audio{std::move(channels), reader->processingFormat().sampleRate};
}

// The first frame with a nonzero sample in any channel ends the count, and so does a channel
// shorter than the first one. Audio that is all zero gives its full frame count, and no channels
// give 0.
int64_t leadingZeros(const Audio& audio) {
  const int64_t frames = audio.frames();
  for (int64_t i = 0; i < frames; ++i)
    for (const auto& channel : audio.channels)
      if (size_t(i) >= channel.size() || channel[size_t(i)] != 0.0f) return i;
  return frames;
}

namespace {

// Renders the slots over the whole faded file and mixes the result back at full wet. Any
// std::exception inside the try is logged and the faded file returned, so a caller sees a failed
// effect stage only as an unchanged path.
std::string effectStage(const std::string& faded, const std::vector<FXOfflineRenderer::Slot>& slots,
                        const SelectionRenderPipeline::Context& context) {
  if (slots.empty()) return faded;
  try {
    auto reader = AudioFileOpener::open(faded);
    const double rate = reader->processingFormat().sampleRate;
    const int64_t length = reader->length();
    // The reader was needed only for rate and length; it is released before the renderer works on
    // the same file.
    reader.reset();
    if (!(rate > 0) || length <= 0) return faded;
    FXOfflineRenderer::WetRequest request;
    request.source = faded;
    request.endSeconds = double(length) / rate;
    request.slots = slots;
    request.paramCurves = context.paramCurves;
    auto wet = FXOfflineRenderer::renderWet(request);
    // The old bake refused a chain with a plug-in it could not load instead of rendering without it.
    if (!wet.skippedSlots.empty()) throw RenderFailure("Plugin not available: " + wet.skippedSlots.front().identifier);
    auto wetAmount = [](double) { return 1.0; };
    // A tail gets an 8 ms fade, 352 frames at 44100 Hz; without tail frames there is nothing to
    // fade.
    const int64_t tailFade = wet.tailFrames > 0 ? int64_t(rate * 0.008) : 0;
    return FXOfflineRenderer::mixdown(faded, 0, length, wet, wetAmount, length + wet.tailFrames, rate, tailFade);
  } catch (const std::exception& error) {
    Log::write(std::string("TAMBRELIX: FX export failed, falling back to dry export: ") + error.what());
    return faded;
  }
}

}  // namespace

// The returned path can be that of an earlier stage, or even the source, when stages pass their
// input through. Compare paths before deleting any of the files.
std::string legacyBake(const std::string& source, double pitchCents, const std::vector<FXOfflineRenderer::Slot>& slots,
                       [[maybe_unused]] double fullDuration, const StageReport& stage,
                       const SelectionRenderPipeline::Context& context) {
  // Insert at level 1 is wet over the whole segment, so its length does not change the render.
  const auto stages = SelectionRenderPipeline::Stages::standard(context);
  auto report = [&stage](const char* name, const std::string& file) {
    // Calling an empty std::function throws, so a caller that wants no reports may pass one.
    if (stage) stage(name, file);
  };
  const std::string pitched = SelectionRenderPipeline::applyPitch(source, pitchCents, stages);
  report("pitch", pitched);
  const std::string eqd = SelectionRenderPipeline::applyEQ(pitched, EQSettings::flat(), stages);
  const std::string faded = LoopFadePreparer::fadedFile(eqd, 0, 0, -0.35, -0.35);
  report("fade(0)", faded);
  const std::string fxOut = effectStage(faded, slots, context);
  report("fx", fxOut);
  return SelectionRenderPipeline::exportNormalize(fxOut, context.normalizeExports);
}

ProjectCopy::Outcome copyWithCompositions(const std::string& source, const std::string& folder,
                                          std::map<std::string, TrackComposition>& compositions) {
  // Looks up with find, because operator[] would add an empty composition for every path asked
  // about.
  auto compositionFor = [&compositions](const std::string& path) -> std::optional<TrackComposition> {
    auto found = compositions.find(path);
    if (found == compositions.end()) return std::nullopt;
    return found->second;
  };
  // Erasing on empty keeps one meaning for a missing key: the file has no composition.
  auto adopt = [&compositions](const TrackComposition& adopted, const std::string& path) {
    if (adopted.isEmpty())
      compositions.erase(path);
    else
      compositions[path] = adopted;
  };
  auto copied = ProjectCopy::copyWholeFile(source, folder, compositionFor, adopt);
  // Turns the returned failure into an exception, so the dereference below is reached only with a
  // value.
  if (!copied) throw std::runtime_error(copied.reason());
  return *copied;
}

}  // namespace ProjectCopyProbe
