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

json pageForms(const std::vector<MixTrack>& tracks) {
  json list = json::array();
  for (const auto& track : tracks) list.push_back(track.toJSONObject());
  return list;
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

void getState(NativeBridge& bridge, const PageArguments&, const PageReply& reply) {
  replyWithState(bridge, store(bridge).tracks, reply);
}

void removeTrack(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  auto id = arguments.text(0);
  if (!id) return reply.nullWithError("Missing id");
  store(bridge).remove(*id).ignore(mixSaveToldByStore);
  if (bridge.mixPreview().isPlaying()) bridge.mixPreview().stop();
  // A long mix's page forms are built off the main thread, in the order the removals came.
  BackgroundReply::answerInOrder(state(bridge).replies, reply, [tracks = store(bridge).tracks] {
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
  auto& preview = bridge.mixPreview();
  if (preview.isPlaying()) {
    if (live) {
      preview.applyMuteSolo(store(bridge).tracks);
    } else {
      preview.stop();
    }
  }
  reply.value(json::parse(updated->toStoredJson().dump()));
}

void clear(NativeBridge& bridge, const PageArguments&, const PageReply& reply) {
  bridge.mixPreview().stop();
  store(bridge).removeAll().ignore(mixSaveToldByStore);
  reply.null();
}

void replaceTracks(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  auto objects = arguments.objects(0);
  if (!objects) return reply.nullWithError("Missing tracks");
  std::vector<MixTrack> tracks;
  try {
    tracks = MixTrack::arrayFromStoredJson(json(*objects));
  } catch (const JsonDecode::DecodeError&) {
    return reply.nullWithError("Bad tracks payload");
  }
  bridge.mixPreview().stop();
  // The page learns that the mix it sent is not on disk, as it does for settings and compositions:
  // it is answered once the write has ended.
  store(bridge)
      .replace(std::move(tracks),
               [reply](const Failure& failure) {
                 if (failure) return reply.nullWithError(*failure);
                 reply.null();
               })
      .ignore("answered when the write has ended");
}

void play(NativeBridge& bridge, const PageArguments&, const PageReply& reply) {
  auto tracks = readableTracks(bridge);
  reply.null();
  // Started after the reply, still on the main queue, so it stays in order with the other uses.
  MainQueue::async(
      [&preview = bridge.mixPreview(), tracks = std::move(tracks)] { preview.play(tracks, preview.pausedSeconds()); });
}

void stop(NativeBridge& bridge, const PageArguments&, const PageReply& reply) {
  bridge.mixPreview().stop();
  reply.null();
}

void seek(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  if (auto seconds = arguments.number(0); seconds && std::isfinite(*seconds)) {
    bridge.mixPreview().seek(*seconds, readableTracks(bridge));
  }
  reply.null();
}

void setLoop(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  bridge.mixPreview().loopEnabled = arguments.boolean(0).value_or(false);
  reply.null();
}

}  // namespace

std::string clipsFolder() { return Paths::join(Folders::supportFolder(), "StackClips"); }

bool clipReadable(NativeBridge& bridge, const std::string& path) {
  // Rendered clips live in the application's own folder, which is no root of the user's.
  return bridge.allowedRoots().isAllowed(path) || AllowedRoots::isPath(path, clipsFolder());
}

std::vector<MixTrack> readableTracks(NativeBridge& bridge) {
  auto tracks = store(bridge).tracks;
  for (auto& track : tracks) {
    if (!clipReadable(bridge, track.path)) track.path.clear();
  }
  return tracks;
}

MixStore& store(NativeBridge& bridge) {
  auto& state = MixHandlers::state(bridge);
  if (!state.store) state.store = std::make_unique<MixStore>(bridge.noticeSink());
  return *state.store;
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

void replyWithState(NativeBridge& bridge, std::vector<MixTrack> tracks, const PageReply& reply) {
  // The roots are taken on the main thread, as they may change meanwhile; each clip is checked
  // against them in the background, with the waveforms.
  auto roots = bridge.allowedRoots().roots();
  roots.push_back(clipsFolder());
  BackgroundReply::answer(reply, [tracks = std::move(tracks), roots = std::move(roots)] {
    std::vector<std::string> resolvedRoots;
    for (const auto& root : roots)
      if (auto resolved = Paths::resolved(root)) resolvedRoots.push_back(*resolved);
    json peaks = json::object();
    // Clips of one file share its waveform: it is read once.
    std::map<std::string, json> byPath;
    for (const auto& track : tracks) {
      auto known = byPath.find(track.path);
      if (known == byPath.end()) {
        auto resolved = Paths::resolved(track.path);
        bool readable = resolved && std::any_of(resolvedRoots.begin(), resolvedRoots.end(), [&](const auto& root) {
                          return AllowedRoots::isResolvedPathInside(*resolved, root);
                        });
        auto data = readable ? WaveformPeaks::compute(track.path, peakBuckets) : WaveformPeaks::Data::empty();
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
