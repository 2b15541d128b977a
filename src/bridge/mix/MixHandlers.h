#pragma once
// The page's mix messages: the mix with the waveform of every clip, removing, changing, clearing
// and replacing clips. The store lives on the bridge and is touched on the main thread only;
// waveforms are read on a work queue from copies. Clips whose files lie outside the allowed
// roots are never read: they show as missing (an empty waveform).
#include "bridge/mix/MixState.h"
#include "compose/MixTrack.h"
#include "platform/desktop/PageMessage.h"

#include <nlohmann/json.hpp>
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

// Whether the mix may read a clip's file: inside the allowed roots or one of its own rendered clips.
bool clipReadable(NativeBridge& bridge, const std::string& path);

// A copy of the store's clips for playing or rendering: a clip the mix may not read keeps its
// place with no path, so it plays as a missing file and still counts for solo.
std::vector<MixTrack> readableTracks(NativeBridge& bridge);

// The bridge's mix store, made on first use on the standard file.
MixStore& store(NativeBridge& bridge);

// Answers {"tracks": page forms, "peaksById": waveforms} for a copy of the clips.
void replyWithState(NativeBridge& bridge, std::vector<MixTrack> tracks, const PageReply& reply);

// Applies a page patch to a clip: known keys of the right type change their field, anything
// else is ignored. Returns whether every key present is one that a playing preview takes live.
bool applyPatch(MixTrack& track, const nlohmann::json& patch);
bool isLiveOnly(const nlohmann::json& patch);

}  // namespace MixHandlers
