/*
 * Serves two page messages that add clips to the mix, one for a whole file and one for a rendered
 * range. Arguments are checked first, then a work queue opens or renders the file, and both paths
 * meet again on the main queue in appendAndReply, which touches the store. The bridge crosses
 * these hops only as a weak pointer, so a step that looks for it and finds it gone ends without an
 * answer.
 */
#include "bridge/mix/MixClipHandlers.h"

#include "audio/FadeCurveRenderer.h"
#include "audio/WaveformPeaks.h"
#include "audition/LoopFadePreparer.h"
#include "audition/PreviewPlayer.h"
#include "bridge/NativeBridge.h"
#include "bridge/export/ExportHandlers.h"
#include "bridge/export/ExportJobBuilder.h"
#include "bridge/mix/MixHandlers.h"
#include "bridge/online/OnlineSources.h"
#include "compose/MixStore.h"
#include "export/ExportEffectStage.h"
#include "export/SelectionExportJob.h"
#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/formats/Uuid.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/Log.h"
#include "platform/queues/MainQueue.h"
#include "render/AudioSegmentExporter.h"
#include "render/ReversePingPongExporter.h"
#include "state/AudioFileOpener.h"

#include <chrono>
#include <cmath>
#include <memory>

namespace MixClipHandlers {

namespace {

using json = nlohmann::json;

// The same count as MixHandlers uses for the whole mix, so a clip's waveform has the same
// resolution whether it comes with the append or with the full state.
constexpr int peakBuckets = 12000;

// What a rendered clip takes from the audition player, the live chain and the settings, taken
// on the main thread when the message arrives.
struct ClipSnapshot {
  std::string source;
  // addRenderedClip lets only finite values through, with the end more than 0.01 past the start.
  double start = 0, end = 0;
  bool reverse = false;
  double fadeIn = 0, fadeOut = 0, fadeInShape = 0, fadeOutShape = 0;
  // Used only with two or more points; otherwise the four fade numbers above shape the clip.
  std::optional<std::vector<CurvePoint>> curve;
  PreviewPlayer::FXSnapshot fx;
  std::vector<FXOfflineRenderer::Slot> slots;
  bool fxTail = false;
};

struct Summary {
  double duration = 0;
  // Shared so that copying a Summary between queues copies a pointer and not the waveform.
  // appendAndReply moves the contents out, so one Summary serves one reply.
  std::shared_ptr<json> peaks;
};

// The file's duration and waveform, or none when it cannot be read. Work queue.
std::optional<Summary> summarise(const std::string& path) {
  double duration = 0;
  try {
    auto reader = AudioFileOpener::open(path);
    const double rate = reader->processingFormat().sampleRate;
    // Written as a negation so that a NaN rate is refused along with zero and negative ones,
    // before the division. 88200 frames at 44100 give 2 seconds.
    if (!(rate > 0)) return std::nullopt;
    duration = double(reader->length()) / rate;
  } catch (const AudioFileError&) {
    return std::nullopt;
  }
  return Summary{duration, std::make_shared<json>(WaveformPeaks::compute(path, peakBuckets).toJSONObject())};
}

// Appends a whole-file clip and writes the store, then replies. Main queue.
void appendAndReply(NativeBridge& bridge, const std::string& path, const Summary& summary, const PageReply& reply) {
  MixTrack track;
  track.id = Uuid::make();
  track.path = path;
  track.displayName = Paths::lastComponent(path);
  track.trimEnd = summary.duration;
  track.sourceDuration = summary.duration;
  MixHandlers::store(bridge).append(track).ignore(
      "the store told the user, and the clip stays in the mix while the app runs");
  reply.value({{"track", json::parse(track.toStoredJson().dump())}, {"peaks", std::move(*summary.peaks)}});
}

// Makes sure the folder of downloaded originals exists and is an allowed root.
void ensureOnlineFolderRegistered(NativeBridge& bridge) {
  const std::string folder = OnlineSources::originalsDirectory("commons");
  bridge.allowedRoots().add(folder);
}

void addTrack(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  auto path = arguments.path(0);
  if (!path) return reply.nullWithError("Path not allowed");
  // A path that no online source claims is taken as a local file; any other must be downloaded
  // before it can be read.
  auto source = OnlineSources::sourceForPath(*path);
  if (!source) return addLocalTrack(bridge, *path, reply);
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  source->importOriginal(*path, [weak, onlinePath = *path, reply](const std::optional<std::string>& file,
                                                                  const std::optional<std::string>& error) {
    auto self = weak.lock();
    if (!self) return;
    // Told of success and failure alike, before the page gets its answer.
    self->onlineImportFinished(onlinePath, file, error);
    if (!file) return reply.nullWithError(error.value_or("Import failed"));
    // Must come before addLocalTrack, which refuses a file outside the allowed roots.
    ensureOnlineFolderRegistered(*self);
    addLocalTrack(*self, *file, reply);
  });
}

// The text reaches the page unchanged, so it has to be a complete message when thrown.
struct ClipFailure {
  std::string text;
};

// Range, fades, effects, then a copy in the rendered-clips folder. Throws ClipFailure.
std::string renderClip(const ClipSnapshot& snapshot) {
  // Each stage reads the file the stage before it produced: range, then faded, then processed,
  // then the copy at target.
  std::string range;
  try {
    range = snapshot.reverse ? ReversePingPongExporter::renderPingPong(snapshot.source, snapshot.start, snapshot.end, 0)
                             : AudioSegmentExporter::exportSegment(snapshot.source, snapshot.start, snapshot.end);
  } catch (const std::exception& error) {
    throw ClipFailure{std::string("Clip render failed: ") + error.what()};
  }

  std::optional<std::string> faded;
  if (snapshot.curve && snapshot.curve->size() >= 2) {
    try {
      faded = FadeCurveRenderer::renderCurve(range, *snapshot.curve);
    } catch (const std::exception&) {
      Log::write("TAMBRELIX: fade curve render failed, falling back to linear fade");
    }
  }
  // Reached with no curve, with a curve of fewer than two points, or after a failed curve render,
  // which leaves faded empty.
  if (!faded) {
    try {
      faded = LoopFadePreparer::fadedFile(range, snapshot.fadeIn, snapshot.fadeOut, snapshot.fadeInShape,
                                          snapshot.fadeOutShape);
    } catch (const std::exception&) {
      faded = range;  // goes on unfaded
    }
  }

  std::string processed = *faded;
  // Effects run on the faded file, so the fades shape what goes into them and not what comes out.
  // With the mode off or no slots, the faded file is copied as it is.
  if (snapshot.fx.mode != PreviewPlayer::FXMode::off && !snapshot.slots.empty()) {
    ExportEffectStage::Range segment{snapshot.start, snapshot.end, snapshot.reverse, std::nullopt};
    processed = ExportEffectStage::apply(*faded, snapshot.fx, snapshot.slots, segment, snapshot.fxTail, {});
  }

  const std::string folder = MixHandlers::clipsFolder();
  if (auto failure = FileIO::createDirectories(folder)) throw ClipFailure{"Clip render failed: " + *failure};
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string target = Paths::join(folder, clipName(snapshot.source, now));
  if (auto failure = FileIO::copyFile(processed, target)) throw ClipFailure{"Clip render failed: " + *failure};
  return target;
}

void addRenderedClip(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  auto start = arguments.number(0);
  auto end = arguments.number(1);
  // Infinite values need their own test, since an infinite end would pass the length check. A
  // range from 1.0 to 1.005 is refused, as is one whose end lies before its start.
  if (!start || !end || !std::isfinite(*start) || !std::isfinite(*end) || !(*end - *start > 0.01))
    return reply.nullWithError("Invalid range");
  const bool reverse = arguments.count() >= 3 && arguments.boolean(2).value_or(false);
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  ExportHandlers::resolveExportSource(
      bridge, [weak, start = *start, end = *end, reverse, reply](const std::optional<std::string>& file) {
        auto self = weak.lock();
        if (!self) return;
        if (!file) {
          return reply.nullWithError(
              self->previewPlayer().remoteSourcePath
                  ? "Sign in to the online source first — the original is downloaded with your account"
                  : "No loaded file");
        }
        const ExportPlan::Sources sources = ExportJobBuilder::sources(*self);
        // A copy of all the render needs, so it never reads the player or the bridge from the work
        // queue.
        auto snapshot = std::make_shared<ClipSnapshot>();
        snapshot->source = *file;
        snapshot->start = start;
        snapshot->end = end;
        snapshot->reverse = reverse;
        snapshot->fadeIn = sources.fadeIn;
        snapshot->fadeOut = sources.fadeOut;
        snapshot->fadeInShape = sources.fadeInShape;
        snapshot->fadeOutShape = sources.fadeOutShape;
        snapshot->curve = SelectionExportJob::exportCurve(sources.fadeCurve, start, end, reverse);
        snapshot->fx = sources.fxSnapshot;
        snapshot->slots = sources.fxSlots;
        snapshot->fxTail = sources.fxTail;
        GlobalQueue::async(GlobalQueue::Priority::userInitiated, [weak, snapshot, reply] {
          // Looked at once, before the costly part; a render that has begun runs to its end.
          if (weak.expired()) return;
          std::string clip;
          try {
            clip = renderClip(*snapshot);
          } catch (const ClipFailure& failure) {
            MainQueue::async([reply, text = failure.text] { reply.nullWithError(text); });
            return;
          }
          // The length is measured from the finished file, because a ping-pong or an effect tail
          // can make it differ from end minus start.
          auto summary = summarise(clip);
          MainQueue::async([weak, clip, summary, reply] {
            auto owner = weak.lock();
            if (!owner) return;
            if (!summary) return reply.nullWithError("Could not read rendered clip");
            // Appended directly, as addLocalTrack would check the allowed roots, while the
            // rendered-clips folder is made readable by MixHandlers::readableRoots instead.
            appendAndReply(*owner, clip, *summary, reply);
          });
        });
      });
}

}  // namespace

std::string clipName(const std::string& sourcePath, double secondsSince1970) {
  std::string name = Paths::lastComponent(sourcePath);
  // Cuts at the last dot only, so "kick.v2.wav" gives "kick.v2". A name whose only dot comes
  // first, such as ".take", stays whole.
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.erase(dot);
  // Fractions of a millisecond are dropped: "kick.wav" at 1.5 seconds gives "kick clip 1500.wav".
  return name + " clip " + std::to_string(int64_t(std::trunc(secondsSince1970 * 1000))) + ".wav";
}

// Checked on the main thread; the file is read on a work queue, and the append and the write of
// the store happen back on the main queue, in order with every other use of the store.
void addLocalTrack(NativeBridge& bridge, const std::string& path, const PageReply& reply) {
  // Refused before anything is queued, so a path outside the roots is never opened.
  if (!bridge.allowedRoots().isAllowed(path)) return reply.nullWithError("Path not allowed");
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  GlobalQueue::async(GlobalQueue::Priority::userInitiated, [weak, path, reply] {
    if (weak.expired()) return;
    auto summary = summarise(path);
    MainQueue::async([weak, path, summary, reply] {
      auto owner = weak.lock();
      // The bridge may have gone while the file was read, and the store belongs to it.
      if (!owner) return;
      if (!summary) return reply.nullWithError("Could not read file");
      appendAndReply(*owner, path, *summary, reply);
    });
  });
}

void install(NativeBridge& bridge) {
  bridge.addHandler("mixAddTrack", addTrack);
  bridge.addHandler("mixAddRenderedClip", addRenderedClip);
}

}  // namespace MixClipHandlers
