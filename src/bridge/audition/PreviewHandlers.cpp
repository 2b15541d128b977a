/*
 * Turns the page's audition messages into calls on the preview player and sends the play head
 * back. Player calls are made on the main thread, while opening files and rendering reverse go to
 * a background queue and return to the main queue to finish. Because the page can ask for
 * something else meanwhile, each such job carries a number taken from PreviewTransportState and
 * checks it on return; the newest request wins. A separate repeating timer, started by
 * startPositionTimer, ticks the player and emits the positions.
 */
#include "bridge/audition/PreviewHandlers.h"

#include "audio/AudioEngine.h"
#include "audio/EQSettings.h"
#include "audition/AuditionEnvelope.h"
#include "audition/PreviewPlayer.h"
#include "audition/StreamingAudition.h"
#include "bridge/BackgroundReply.h"
#include "bridge/NativeBridge.h"
#include "bridge/online/OnlinePreview.h"
#include "bridge/online/OnlineSources.h"
#include "compose/MixPreviewPlayer.h"
#include "library/LibraryScanner.h"
#include "library/VanishedRoots.h"
#include "platform/files/FileIO.h"
#include "platform/formats/PathText.h"
#include "platform/queues/Clock.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/Log.h"
#include "platform/queues/MainQueue.h"
#include "state/AudioFileOpener.h"
#include "state/BridgeEvents.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

namespace PreviewHandlers {

namespace {

using json = nlohmann::json;

json previewReply(const PreviewPlayer::LoadResult& result) {
  return {{"duration", result.duration}, {"peaks", result.peaks.toJSONObject()}};
}

// The numbers of a flat point list; anything that is not a list clears the curve.
std::optional<std::vector<double>> flatPoints(const PageArguments& arguments) {
  // No list and an empty list differ: the first gives none, the second an empty vector. Entries
  // that are not numbers are skipped, so the values after them move up.
  if (!arguments.isPresent(0) || !arguments.list()[0].is_array()) return std::nullopt;
  std::vector<double> out;
  for (const auto& value : arguments.list()[0])
    if (value.is_number()) out.push_back(value.get<double>());
  return out;
}

// Runs a setter when argument 0 is a number; replies null either way.
void withNumber(NativeBridge& bridge, const char* name, std::function<void(PreviewPlayer&, double)> apply) {
  bridge.addHandler(name, [apply](NativeBridge& b, const PageArguments& arguments, const PageReply& reply) {
    if (auto value = arguments.number(0)) apply(b.previewPlayer(), *value);
    reply.null();
  });
}

// A sound that could not be opened: unreadable while its file is there; else missing, and its row
// goes unless its whole volume went with it. The library may be busy with a scan: it is asked in
// its order, off the main thread.
void answerUnopened(NativeBridge& b, const std::string& path, const PageReply& reply) {
  // A file that is still on disk keeps its library row, however the opening failed.
  if (FileIO::exists(path)) {
    reply.value({{"error", "unreadable"}, {"removed", false}});
    return;
  }
  LibraryDatabase* database = &b.library();
  std::weak_ptr<NativeBridge> weak = b.weak_from_this();
  // Shared between the library job, which sets it, and the follow-up, which reads it to decide
  // whether the page must be told that the library changed.
  auto removed = std::make_shared<bool>(false);
  BackgroundReply::answerInLibraryOrder(
      *database, reply,
      [database, path, removed]() -> json {
        std::vector<std::string> roots;
        for (const auto& folder : database->folders()) roots.push_back(folder.path);
        // A file that went with its whole volume waits for the disk; its row stays.
        if (LibraryScanner::vanishedWithRoot(
                path, roots, [&](const std::string& root) { return LibraryScanner::rootIsGone(root, *database); }))
          return {{"error", "missing"}, {"removed", false}};
        // A path without a row skips the deletion and still answers removed, so the page drops its
        // entry, but the flag stays false and no "libraryChanged" is sent.
        if (database->row(path)) {
          // The row is still there when the delete fails; the page must not drop it from its list.
          if (!database->deletePaths({path})) return {{"error", "missing"}, {"removed", false}};
          Log::write("TAMBRELIX: previewFile - kadonnut tiedosto poistettiin indeksista: " + path);
          *removed = true;
        }
        return {{"error", "missing"}, {"removed", true}};
      },
      [weak, removed] {
        auto bridge = weak.lock();
        if (bridge && *removed) bridge->emit("libraryChanged", json::object());
      });
}

// The file opened (or not) off the main thread: the sound is put in place, or the failure answered.
void finishPreview(NativeBridge& b, const std::string& path, bool autoPlay, std::unique_ptr<AudioFileReader> opened,
                   const PageReply& reply) {
  // Two failures end in the same answer: a file that gave no reader, and a reader the player could
  // not load. The player takes ownership of the reader.
  auto result =
      opened ? b.previewPlayer().load(path, autoPlay, peaksEmitter(b, path), std::move(opened)) : std::nullopt;
  if (result) {
    reply.value(previewReply(*result));
    return;
  }
  answerUnopened(b, path, reply);
}

void previewFile(NativeBridge& b, const PageArguments& arguments, const PageReply& reply) {
  auto path = arguments.path(0);
  // A path that belongs to an online source is handed over here, before the local steps below. An
  // omitted second argument falls back to the autoPlay setting, as it does for local files.
  if (auto source = path ? OnlineSources::sourceForPath(*path) : nullptr)
    return OnlinePreview::start(b, source, *path, arguments.boolean(1).value_or(b.settingsStore().settings().autoPlay),
                                reply);
  // The generation moves before the path is checked, so even a refused request makes an earlier
  // opening stale. If file A opens under 4 and B is asked for, B takes 5 and A finds 5 instead of
  // its own 4 when it returns.
  const int64_t generation = ++PreviewHandlers::transport(b).onlinePreviewGeneration;
  b.streamingAudition().stop();
  if (!path || !b.allowedRoots().isAllowed(*path)) {
    Log::write("TAMBRELIX: previewFile hylatty (AllowedRoots): " + path.value_or("?"));
    reply.null();
    return;
  }
  bool autoPlay = arguments.boolean(1).value_or(b.settingsStore().settings().autoPlay);
  // Opening a long compressed file takes seconds: it opens in the background. A newer preview or
  // an unload meanwhile makes this one stale; a stop meanwhile keeps it from starting.
  std::weak_ptr<NativeBridge> weak = b.weak_from_this();
  GlobalQueue::async(GlobalQueue::Priority::userInitiated, [weak, path = *path, autoPlay, generation, reply] {
    // The reader is a unique_ptr, which would make the next lambda impossible to copy; the
    // shared_ptr around it keeps the lambda copyable and still lets the reader be moved out once.
    auto opened = std::make_shared<std::unique_ptr<AudioFileReader>>(AudioFileOpener::openIfReadable(path));
    MainQueue::async([weak, path, autoPlay, generation, reply, opened] {
      auto bridge = weak.lock();
      if (!bridge) return;
      const auto& transport = PreviewHandlers::transport(*bridge);
      // A stale opening must not reach the player, or an old file would replace the newer one. The
      // reader is simply dropped and the page told.
      if (transport.onlinePreviewGeneration != generation) return reply.value({{"stale", true}});
      // A stop under this same generation does not cancel the load: the sound is put in place but
      // stays silent.
      finishPreview(*bridge, path, autoPlay && transport.stoppedGeneration != generation, std::move(*opened), reply);
    });
  });
}

void seekPreview(NativeBridge& b, const PageArguments& arguments, const PageReply& reply) {
  auto target = soundTime(b.previewPlayer(), arguments.number(0));
  if (!target) {
    reply.null();
    return;
  }
  double now = b.calls().monotonicSeconds();
  auto& transport = PreviewHandlers::transport(b);
  // The newest target replaces a waiting one, whichever branch follows; a leftover seek would
  // otherwise run later and pull the play head back.
  if (transport.seekCoalesceWork) {
    transport.seekCoalesceWork->cancel();
    transport.seekCoalesceWork.reset();
  }
  // With seeks at 10.00, 10.05 and 10.08 s, the first runs at once, the second is set for 10.14,
  // and the third cancels it and runs at 10.17.
  if (now - transport.lastSeekExecutedAt > seekCoalesceWindow) {
    transport.lastSeekExecutedAt = now;
    b.previewPlayer().seek(*target);
  } else {
    std::weak_ptr<NativeBridge> weak = b.weak_from_this();
    double seconds = *target;
    transport.seekCoalesceWork = MainQueue::asyncAfter(seekDelay, [weak, seconds] {
      auto bridge = weak.lock();
      if (!bridge) return;
      auto& pending = PreviewHandlers::transport(*bridge);
      // The time is taken when the delayed seek runs, not when it was asked for, so the next
      // window is measured from the real seek.
      pending.lastSeekExecutedAt = bridge->calls().monotonicSeconds();
      // The handle is cleared because this work has run; the next seek then finds nothing to
      // cancel.
      pending.seekCoalesceWork.reset();
      bridge->previewPlayer().seek(seconds);
    });
  }
  // The reply does not wait for a delayed seek.
  reply.null();
}

void setReverse(NativeBridge& b, const PageArguments& arguments, const PageReply& reply) {
  bool on = arguments.boolean(0).value_or(false);
  auto start = arguments.number(1), end = arguments.number(2);
  auto autoPlayOverride = arguments.boolean(3);
  auto source = b.previewPlayer().sourceURL;
  if (!source) {
    reply.nullWithError("Reverse failed");
    return;
  }
  std::optional<std::pair<double, double>> range;
  // A missing bound, or a start not before the end, leaves the range empty; the request still goes
  // on.
  if (start && end && *start < *end) range = std::make_pair(*start, *end);
  // Each request outdates the ones before it. Rendering can take longer for one request than for
  // the next, so the results may come back out of order.
  int64_t sequence = ++PreviewHandlers::transport(b).reverseRequestSeq;
  std::weak_ptr<NativeBridge> weak = b.weak_from_this();
  auto render = b.calls().renderReversed;
  // Switching reverse off renders nothing but takes the same way through both queues, so it is
  // checked against newer requests like any other.
  GlobalQueue::async(GlobalQueue::Priority::userInitiated, [=] {
    std::optional<std::string> reversed;
    if (on && render) reversed = render(*source, range);
    MainQueue::async([=] {
      // A rendition is used only if the bridge lives, no newer reverse request came, the same
      // source is loaded, and switching on produced a file. Otherwise the sound in place is left
      // alone.
      auto bridge = weak.lock();
      if (!bridge || PreviewHandlers::transport(*bridge).reverseRequestSeq != sequence ||
          bridge->previewPlayer().sourceURL != source || (on && !reversed)) {
        reply.nullWithError("Reverse failed");
        return;
      }
      // The setting is read now rather than when the request came, so a change made during the
      // rendering counts.
      bool autoPlay = autoPlayOverride.value_or(bridge->settingsStore().settings().autoPlay);
      auto result = bridge->previewPlayer().setReversed(on, autoPlay, reversed);
      if (result)
        reply.value(previewReply(*result));
      else
        reply.nullWithError("Reverse failed");
    });
  });
}

void resumePreview(NativeBridge& b, const PageArguments&, const PageReply& reply) {
  b.previewPlayer().resume();
  reply.null();
}

void stopPreview(NativeBridge& b, const PageArguments&, const PageReply& reply) {
  auto& transport = PreviewHandlers::transport(b);
  // Marks the current generation as stopped without moving it on. previewFile reads the mark when
  // its opening finishes; pause alone could not reach a sound that is not loaded yet.
  transport.stoppedGeneration = transport.onlinePreviewGeneration;
  b.previewPlayer().pause();
  reply.null();
}

void unloadPreview(NativeBridge& b, const PageArguments&, const PageReply& reply) {
  // Moving the generation on keeps a file still being opened from appearing after the unload.
  ++PreviewHandlers::transport(b).onlinePreviewGeneration;
  b.previewPlayer().unload();
  reply.null();
}

void setLoop(NativeBridge& b, const PageArguments& a, const PageReply& reply) {
  auto& player = b.previewPlayer();
  // Without a boolean first argument the loop is left as it is and the answer is null.
  if (auto enabled = a.boolean(0)) {
    auto cycles = a.integer(9);
    std::optional<int> loopCycles;
    // The page's 64-bit count is clamped before it is narrowed: 3,000,000,000 becomes
    // 2,147,483,647 instead of wrapping to a negative number.
    if (cycles) loopCycles = int(std::clamp<int64_t>(*cycles, INT32_MIN, INT32_MAX));
    // The region times and the crossfade all pass through soundTime, so none is negative or longer
    // than the loaded sound. Missing ones stay unset.
    player.setLoop({.enabled = *enabled,
                    .regionStart = soundTime(player, a.number(1)),
                    .regionEnd = soundTime(player, a.number(2)),
                    .allowArm = a.boolean(3).value_or(false),
                    .reverse = a.boolean(4).value_or(false),
                    .crossfadeOverride = soundTime(player, a.number(5)),
                    .mirror = a.boolean(6).value_or(false),
                    .seamRendered = a.boolean(7).value_or(false),
                    .fromEndLead = a.boolean(8).value_or(false),
                    .cycles = loopCycles});
    // Read after setLoop, so the page gets the player's crossfade value as it stands once the new
    // loop is applied.
    reply.value({{"loopFadeSeconds", player.lastLoopCrossfadeSeconds}});
    return;
  }
  reply.null();
}

void setEQ(NativeBridge& b, const PageArguments& a, const PageReply& reply) {
  std::optional<EQSettings> eq;
  // An absent or unusable argument gives flat settings, so the page can clear the EQ by sending
  // nothing.
  if (a.isPresent(0)) eq = EQSettings::fromJSONObject(a.list()[0]);
  b.previewPlayer().setEQ(eq.value_or(EQSettings::flat()));
  reply.null();
}

void setSpectrumEnabled(NativeBridge& b, const PageArguments& a, const PageReply& reply) {
  if (b.calls().setSpectrumEnabled) b.calls().setSpectrumEnabled(a.boolean(0).value_or(false));
  reply.null();
}

void getSpectrum(NativeBridge& b, const PageArguments&, const PageReply& reply) {
  // The hook is optional; without it the page gets an empty list rather than null.
  reply.value(b.calls().spectrumDb ? json(b.calls().spectrumDb()) : json::array());
}

void setFade(NativeBridge& b, const PageArguments& a, const PageReply& reply) {
  auto in = a.number(0), out = a.number(1);
  // Both lengths must be numbers or the fade stays unchanged. Each curve value has its own default
  // of -0.35.
  if (in && out) b.previewPlayer().setFade(*in, *out, a.number(2).value_or(-0.35), a.number(3).value_or(-0.35));
  reply.null();
}

void setFadeCurve(NativeBridge& b, const PageArguments& a, const PageReply& reply) {
  b.previewPlayer().setFadeCurve(flatPoints(a));
  reply.null();
}

void setFxCurve(NativeBridge& b, const PageArguments& a, const PageReply& reply) {
  b.previewPlayer().setFXCurve(flatPoints(a));
  reply.null();
}

void updateSelectionRegion(NativeBridge& b, const PageArguments& a, const PageReply& reply) {
  // A missing bound is passed on as none, not as 0.
  b.previewPlayer().updateSelectionRegion(a.number(0), a.number(1));
  reply.null();
}

void updateTrimRegion(NativeBridge& b, const PageArguments& a, const PageReply& reply) {
  b.previewPlayer().updateTrimRegion(a.number(0), a.number(1));
  reply.null();
}

void setFxMode(NativeBridge& b, const PageArguments& a, const PageReply& reply) {
  // Text that names no known mode changes nothing, and the reply is null either way.
  if (auto text = a.text(0))
    if (auto mode = AuditionEnvelope::fxModeFromText(*text)) b.previewPlayer().setFXMode(*mode);
  reply.null();
}

}  // namespace

std::optional<double> soundTime(const PreviewPlayer& player, std::optional<double> seconds) {
  if (!seconds) return seconds;
  // With no player there is no length to limit by, so only the lower bound holds. In a 12 s sound
  // 15 becomes 12 and -1 becomes 0. The inner max keeps the upper bound from falling below 0,
  // which std::clamp does not allow.
  double last = player.player ? std::max(player.sourceDuration(), 0.0) : std::numeric_limits<double>::max();
  return std::clamp(*seconds, 0.0, last);
}

void install(NativeBridge& bridge) {
  bridge.addHandler("previewFile", previewFile);
  bridge.addHandler("resumePreview", resumePreview);
  bridge.addHandler("stopPreview", stopPreview);
  bridge.addHandler("unloadPreview", unloadPreview);
  bridge.addHandler("seekPreview", seekPreview);
  withNumber(bridge, "setVolume", [](PreviewPlayer& p, double v) { p.setVolume(float(v)); });
  withNumber(bridge, "setPitch", [](PreviewPlayer& p, double v) { p.setPitch(v); });
  withNumber(bridge, "setGain", [](PreviewPlayer& p, double v) { p.setGain(v); });
  withNumber(bridge, "setFxLevel", [](PreviewPlayer& p, double v) { p.setFXLevel(v); });
  bridge.addHandler("setLoop", setLoop);
  bridge.addHandler("setEQ", setEQ);
  bridge.addHandler("setSpectrumEnabled", setSpectrumEnabled);
  bridge.addHandler("getSpectrum", getSpectrum);
  bridge.addHandler("setFade", setFade);
  bridge.addHandler("setFadeCurve", setFadeCurve);
  bridge.addHandler("setFxCurve", setFxCurve);
  bridge.addHandler("updateSelectionRegion", updateSelectionRegion);
  bridge.addHandler("updateTrimRegion", updateTrimRegion);
  bridge.addHandler("setFxMode", setFxMode);
  bridge.addHandler("setReverse", setReverse);
}

double positionLevel(float rms) {
  // The floor avoids the logarithm of 0 and lies at -100 dB, well under the visible range. An rms
  // of 0.1 is -20 dB and gives (−20 + 50) / 50 = 0.6.
  double db = 20 * std::log10(std::max(double(rms), 0.00001));
  return std::clamp((db + 50) / 50, 0.0, 1.0);
}

void startPositionTimer(NativeBridge& bridge) {
  auto& timer = PreviewHandlers::transport(bridge).positionTimer;
  // A second call returns here, so the meter is not installed twice and no second timer runs.
  if (timer) return;
  if (bridge.calls().installOutputMeter) bridge.calls().installOutputMeter();
  // The bridge's own state holds the timer, so a strong reference in its callback could keep the
  // bridge alive through itself.
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  timer = MainQueue::repeating(1.0 / 30.0, [weak] {
    if (auto b = weak.lock()) positionTick(*b);
  });
  bridge.mixPreview().onFinished = [weak] {
    if (auto b = weak.lock()) emitMixPosition(*b);
  };
}

void positionTick(NativeBridge& bridge) {
  emitPreviewPosition(bridge);
  emitMixPosition(bridge);
}

void emitMixPosition(NativeBridge& bridge) {
  auto view = bridge.webView();
  if (!view) return;
  const auto& mix = bridge.mixPreview();
  BridgeEvents::emit(view, "mixPosition", {{"position", mix.currentSeconds()}, {"playing", mix.isPlaying()}});
}

void emitPreviewPosition(NativeBridge& bridge) {
  // Without a web view the tick ends here, before the player is ticked.
  auto view = bridge.webView();
  if (!view) return;
  auto& player = bridge.previewPlayer();
  // The player is ticked before its position and state are read, so the message shows them after
  // this step.
  player.tick();
  double duration = 0;
  // With a loop region the full duration is reported, not that of the piece being played. With
  // nothing loaded it stays 0.
  if (player.loopMode.hasRegion())
    duration = player.fullDuration;
  else if (player.player)
    duration = player.player->duration();
  // A swap waiting to start counts as playing, so the page does not show a stop in the gap.
  bool playing = (player.player && player.player->isPlaying()) || player.pendingSwapStart != nullptr;
  float rms = bridge.calls().outputLevel ? bridge.calls().outputLevel() : 0.0f;
  BridgeEvents::emit(view, "previewPosition",
                     {{"position", player.currentPosition()},
                      {"duration", duration},
                      {"playing", playing},
                      {"level", positionLevel(rms)}});
}

std::function<void(const WaveformPeaks::Data&)> peaksEmitter(NativeBridge& bridge, const std::string& path) {
  // The callback may run long after the load, so it holds the bridge weakly and its own copy of
  // the path, which tells the page whose peaks these are.
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  return [weak, path](const WaveformPeaks::Data& peaks) {
    if (auto b = weak.lock())
      b->emit("previewPeaks", {{"path", PathText::toJson(path)}, {"peaks", peaks.toJSONObject()}});
  };
}

PreviewTransportState& transport(NativeBridge& bridge) { return bridge.areaState<PreviewTransportState>(); }

}  // namespace PreviewHandlers
