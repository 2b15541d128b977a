#pragma once
// The page's mix messages: the mix with the waveform of every clip, removing, changing, clearing
// and replacing clips, and its live preview. The store lives on the bridge and is touched on the
// main thread only, where a change costs the same whatever the mix's length; whatever goes
// through every clip (waveforms, page forms, which clips may be read) runs on a work queue from
// the store's shared list. Clips whose files lie outside the allowed roots are never read: they
// show as missing (an empty waveform) and play as missing files.
#include "bridge/mix/MixState.h"
#include "compose/MixClips.h"
#include "compose/MixTrack.h"
#include "platform/desktop/PageMessage.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

class MixStore;
class NativeBridge;

namespace MixHandlers {

// This area's state on the bridge.
MixState& state(NativeBridge& bridge);

void install(NativeBridge& bridge);

// The folder of the clips the mix rendered itself ("StackClips" in the support folder); they
// are never deleted, so a mix or a soundstack that holds them stays playable.
std::string clipsFolder();

// The folders the mix may read from (the allowed roots and its own clips folder), taken on the
// main thread for readableTracks on another.
std::vector<std::string> readableRoots(NativeBridge& bridge);

// The clips for playing or rendering: a clip the mix may not read keeps its place with no path,
// so it plays as a missing file and still counts for solo. Goes through every clip and resolves
// its path: never on the main thread.
std::vector<MixTrack> readableTracks(const MixClips& clips, const std::vector<std::string>& roots);

// The bridge's mix store, on the standard file unless one was put in place.
MixStore& store(NativeBridge& bridge);
// Takes the store the bridge read off the main thread as it was made, unless one is there already.
void adoptLoaded(NativeBridge& bridge, std::unique_ptr<MixStore> loaded);

// A "mixReplaceTracks" body decoded off the main thread: its clips, or none when they are not a
// mix (nothing prepared when the body holds no list of objects).
struct PreparedReplacement : PreparedCall {
  std::optional<MixClips> clips;
};
std::shared_ptr<const PreparedCall> prepareReplacement(const nlohmann::json& body);

// Answers {"tracks": page forms, "peaksById": waveforms} for the clips, in the order of the
// mix's other answers.
void replyWithState(NativeBridge& bridge, MixClips tracks, const PageReply& reply);

// Applies a page patch to a clip: known keys of the right type change their field, anything
// else is ignored. Returns whether every key present is one that a playing preview takes live.
bool applyPatch(MixTrack& track, const nlohmann::json& patch);
bool isLiveOnly(const nlohmann::json& patch);

}  // namespace MixHandlers
