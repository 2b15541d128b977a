#include "bridge/mix/MixHandlers.h"

#include "audio/WaveformPeaks.h"
#include "bridge/BackgroundReply.h"
#include "bridge/NativeBridge.h"
#include "compose/MixPreviewPlayer.h"
#include "compose/MixStore.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/formats/JsonDecode.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/MainQueue.h"
#include "platform/queues/MainThreadGuard.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace MixHandlers {

namespace {

using json = nlohmann::json;

// A failed write of the mix is told to the user by the store; the page goes on with the clips as
// changed, which stay while the app runs.
constexpr const char* mixSaveToldByStore = "the store told the user, and the clips stay as changed while the app runs";

constexpr int peakBuckets = 12000;

// The folders a clip may be read from, resolved once for a whole list. Off the main thread.
class ReadableFolders {
 public:
  explicit ReadableFolders(const std::vector<std::string>& roots) {
    for (const auto& root : roots)
      if (auto resolved = Paths::resolved(root)) resolved_.push_back(*resolved);
  }
  bool holds(const std::string& path) const {
    auto resolved = Paths::resolved(path);
    return resolved && std::any_of(resolved_.begin(), resolved_.end(), [&](const std::string& root) {
             return AllowedRoots::isResolvedPathInside(*resolved, root);
           });
  }

 private:
  std::vector<std::string> resolved_;
};

json pageForms(const MixClips& tracks) {
  MainThreadGuard::check("whole mix answer");
  json list = json::array();
  for (const auto& track : tracks) list.push_back(track.toJSONObject());
  return list;
}

// The clips of a "mixReplaceTracks" list: none when it is no list of objects, an empty optional
// when they are not a mix. Goes through every clip.
std::optional<std::optional<MixClips>> replacementOf(const PageArguments& arguments) {
  const auto* objects = arguments.objectList(0);
  if (!objects) return std::nullopt;
  try {
    return std::optional<MixClips>(MixClips(MixTrack::arrayFromStoredJson(*objects)));
  } catch (const JsonDecode::DecodeError&) {
    return std::optional<MixClips>();
  }
}

std::optional<double> finiteNumber(const json& value) {
  auto number = PageArguments::numberOf(value);
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

void setNumber(const json& patch, const char* key, double& field) {
  auto it = patch.find(key);
  if (it == patch.end()) return;
  if (auto number = finiteNumber(*it)) field = *number;
}

void setBoolean(const json& patch, const char* key, bool& field) {
  auto it = patch.find(key);
  if (it == patch.end()) return;
  if (auto flag = PageArguments::booleanOf(*it)) field = *flag;
}

void setOptionalNumber(const json& patch, const char* key, std::optional<double>& field) {
  auto it = patch.find(key);
  if (it == patch.end()) return;
  if (it->is_null()) {
    field.reset();
  } else if (auto number = finiteNumber(*it)) {
    field = *number;
  }
}

// A curve is pairs of numbers; dropping one bad element would shift every later pair, so a list
// holding anything but numbers leaves the curve as it was.
void setCurve(const json& patch, MixTrack& track) {
  auto it = patch.find("fadeCurve");
  if (it == patch.end()) return;
  if (it->is_null()) {
    track.fadeCurve.reset();
    return;
  }
  if (!it->is_array()) return;
  std::vector<double> numbers;
  for (const auto& element : *it) {
    if (!element.is_number() || !std::isfinite(element.get<double>())) return;
    numbers.push_back(element.get<double>());
  }
  if (numbers.empty()) {
    track.fadeCurve.reset();
  } else {
    track.fadeCurve = std::move(numbers);
  }
}

// Stops the preview for a change it cannot take live; a play still being resolved is dropped.
void stopPreview(NativeBridge& bridge) {
  ++state(bridge).previewTurn;
  if (bridge.mixPreview().isPlaying()) bridge.mixPreview().stop();
}

// Resolves which clips may be read off the main thread, in the order of the mix's answers, then
// runs start on the main queue with them unless a later play, seek, stop or change came first.
// The page is answered when it is done.
void startPreview(NativeBridge& bridge, const PageReply& reply,
                  std::function<void(MixPreviewPlayer&, std::vector<MixTrack>)> start) {
  auto& mix = state(bridge);
  const uint64_t turn = ++mix.previewTurn;
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  mix.replies.async(
      [weak, turn, reply, start = std::move(start), clips = store(bridge).tracks(), roots = readableRoots(bridge)] {
        auto tracks = std::make_shared<std::vector<MixTrack>>(readableTracks(clips, roots));
        MainQueue::async([weak, turn, reply, start, clips, tracks] {
          reply.null();
          auto self = weak.lock();
          if (!self || state(*self).previewTurn != turn) {
            // Freeing a long list is work that grows with the mix.
            GlobalQueue::async(GlobalQueue::Priority::background, [tracks] {});
            return;
          }
          auto& preview = self->mixPreview();
          start(preview, std::move(*tracks));
          // Mute, solo, level and pan changed meanwhile are taken as they are now.
          if (const auto& now = store(*self).tracks(); !now.sameAs(clips)) preview.applyMuteSolo(now);
        });
      });
}

void getState(NativeBridge& bridge, const PageArguments&, const PageReply& reply) {
  replyWithState(bridge, store(bridge).tracks(), reply);
}

void removeTrack(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  auto id = arguments.text(0);
  if (!id) return reply.nullWithError("Missing id");
  store(bridge).remove(*id).ignore(mixSaveToldByStore);
  stopPreview(bridge);
  // A long mix's page forms are built off the main thread, in the order the changes came.
  BackgroundReply::answerInOrder(state(bridge).replies, reply, [tracks = store(bridge).tracks()] {
    return json{{"tracks", pageForms(tracks)}};
  });
}

void updateTrack(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  auto id = arguments.text(0);
  auto patch = arguments.object(1);
  if (!id || !patch) return reply.nullWithError("Missing id/patch");
  bool live = false;
  std::optional<MixTrack> updated;
  store(bridge)
      .update(*id,
              [&](MixTrack& track) {
                live = applyPatch(track, *patch);
                updated = track;
              })
      .ignore(mixSaveToldByStore);
  if (!updated) return reply.nullWithError("Track not found");
  if (!live) {
    stopPreview(bridge);
  } else if (bridge.mixPreview().isPlaying()) {
    bridge.mixPreview().applyMuteSolo(store(bridge).tracks());
  }
  // After the answers asked for before it, so the page never hears an older list after this clip.
  BackgroundReply::answerInOrder(state(bridge).replies, reply,
                                 [track = std::move(*updated)] { return json::parse(track.toStoredJson().dump()); });
}

void clear(NativeBridge& bridge, const PageArguments&, const PageReply& reply) {
  stopPreview(bridge);
  bridge.mixPreview().stop();
  store(bridge).removeAll().ignore(mixSaveToldByStore);
  // After the lists answered before it, so the page never hears an older list after the clear.
  BackgroundReply::answerInOrder(state(bridge).replies, reply, [] { return json(nullptr); });
}

void replaceTracks(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  std::optional<MixClips> tracks;
  if (const auto* prepared = arguments.prepared<PreparedReplacement>()) {
    tracks = prepared->clips;
  } else {
    auto made = replacementOf(arguments);
    if (!made) return reply.nullWithError("Missing tracks");
    tracks = std::move(*made);
  }
  if (!tracks) return reply.nullWithError("Bad tracks payload");
  stopPreview(bridge);
  bridge.mixPreview().stop();
  // The page learns that the mix it sent is not on disk, as it does for settings and compositions:
  // it is answered once the write has ended.
  store(bridge)
      .replace(std::move(*tracks),
               [reply](const Failure& failure) {
                 if (failure) return reply.nullWithError(*failure);
                 reply.null();
               })
      .ignore("answered when the write has ended");
}

void play(NativeBridge& bridge, const PageArguments&, const PageReply& reply) {
  startPreview(bridge, reply, [](MixPreviewPlayer& preview, std::vector<MixTrack> tracks) {
    preview.play(std::move(tracks), preview.pausedSeconds());
  });
}

void stop(NativeBridge& bridge, const PageArguments&, const PageReply& reply) {
  stopPreview(bridge);
  bridge.mixPreview().stop();
  reply.null();
}

void seek(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  auto seconds = arguments.number(0);
  if (!seconds || !std::isfinite(*seconds)) return reply.null();
  auto& preview = bridge.mixPreview();
  // Stopped, it only remembers where to start: nothing to resolve.
  if (!preview.isPlaying()) {
    preview.seek(*seconds, {});
    return reply.null();
  }
  startPreview(bridge, reply, [seconds = *seconds](MixPreviewPlayer& player, std::vector<MixTrack> tracks) {
    player.seek(seconds, std::move(tracks));
  });
}

void setLoop(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  bridge.mixPreview().loopEnabled = arguments.boolean(0).value_or(false);
  reply.null();
}

}  // namespace

std::shared_ptr<const PreparedCall> prepareReplacement(const nlohmann::json& body) {
  const PageArguments arguments(body);
  auto made = replacementOf(arguments);
  if (!made) return nullptr;
  auto prepared = std::make_shared<PreparedReplacement>();
  prepared->clips = std::move(*made);
  return prepared;
}

std::string clipsFolder() { return Paths::join(Folders::supportFolder(), "StackClips"); }

std::vector<std::string> readableRoots(NativeBridge& bridge) {
  // Rendered clips live in the application's own folder, which is no root of the user's.
  auto roots = bridge.allowedRoots().roots();
  roots.push_back(clipsFolder());
  return roots;
}

std::vector<MixTrack> readableTracks(const MixClips& clips, const std::vector<std::string>& roots) {
  MainThreadGuard::check("mix clip resolution");
  const ReadableFolders readable(roots);
  auto tracks = clips.toVector();
  for (auto& track : tracks) {
    if (!readable.holds(track.path)) track.path.clear();
  }
  return tracks;
}

MixStore& store(NativeBridge& bridge) {
  auto& state = MixHandlers::state(bridge);
  if (!state.store) state.store = std::make_unique<MixStore>(bridge.noticeSink());
  return *state.store;
}

void adoptLoaded(NativeBridge& bridge, std::unique_ptr<MixStore> loaded) {
  auto& state = MixHandlers::state(bridge);
  if (!state.store) state.store = std::move(loaded);
}

bool isLiveOnly(const json& patch) {
  static const char* const live[] = {"muted", "soloed", "gain", "pan", "selectionStart", "selectionEnd"};
  if (!patch.is_object()) return false;
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    if (std::none_of(std::begin(live), std::end(live), [&](const char* key) { return it.key() == key; })) return false;
  }
  return true;
}

bool applyPatch(MixTrack& track, const json& patch) {
  setNumber(patch, "trimStart", track.trimStart);
  setNumber(patch, "trimEnd", track.trimEnd);
  setNumber(patch, "offsetSeconds", track.offsetSeconds);
  setNumber(patch, "gain", track.gain);
  track.gain = track.clampedGain();
  setNumber(patch, "pan", track.pan);
  track.pan = track.clampedPan();
  setBoolean(patch, "muted", track.muted);
  setBoolean(patch, "soloed", track.soloed);
  setCurve(patch, track);
  setNumber(patch, "fadeInSeconds", track.fadeInSeconds);
  setNumber(patch, "fadeOutSeconds", track.fadeOutSeconds);
  setOptionalNumber(patch, "selectionStart", track.selectionStart);
  setOptionalNumber(patch, "selectionEnd", track.selectionEnd);
  return isLiveOnly(patch);
}

void replyWithState(NativeBridge& bridge, MixClips tracks, const PageReply& reply) {
  // The roots are taken on the main thread, as they may change meanwhile; each clip is checked
  // against them in the background, with the waveforms.
  BackgroundReply::answerInOrder(
      state(bridge).replies, reply, [tracks = std::move(tracks), roots = readableRoots(bridge)] {
        const ReadableFolders readable(roots);
        json peaks = json::object();
        // Clips of one file share its waveform: it is read once.
        std::map<std::string, json> byPath;
        for (const auto& track : tracks) {
          auto known = byPath.find(track.path);
          if (known == byPath.end()) {
            auto data = readable.holds(track.path) ? WaveformPeaks::compute(track.path, peakBuckets)
                                                   : WaveformPeaks::Data::empty();
            known = byPath.emplace(track.path, data.toJSONObject()).first;
          }
          peaks[track.id] = known->second;
        }
        return json{{"tracks", pageForms(tracks)}, {"peaksById", std::move(peaks)}};
      });
}

void install(NativeBridge& bridge) {
  bridge.addHandler("mixGetState", getState);
  bridge.addHandler("mixRemoveTrack", removeTrack);
  bridge.addHandler("mixUpdateTrack", updateTrack);
  bridge.addHandler("mixClear", clear);
  bridge.addHandler("mixReplaceTracks", replaceTracks);
  bridge.addHandler("mixPlay", play);
  bridge.addHandler("mixStop", stop);
  bridge.addHandler("mixSeek", seek);
  bridge.addHandler("mixSetLoop", setLoop);
}

MixState& state(NativeBridge& bridge) { return bridge.areaState<MixState>(); }

}  // namespace MixHandlers
