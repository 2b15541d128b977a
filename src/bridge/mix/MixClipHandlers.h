#pragma once
// The page's ways of putting new clips into the mix: a whole file ("mixAddTrack": a local file,
// or an online sound's original, downloaded first) and a rendered range of the sound loaded in
// the audition player ("mixAddRenderedClip": the range or its ping-pong, with the player's fades
// and effects, kept in the rendered-clips folder). Files are read and rendered on work queues;
// the new clip is appended and the store written on the main queue before the reply.
#include "platform/desktop/PageMessage.h"

#include <string>

class NativeBridge;

namespace MixClipHandlers {

void install(NativeBridge& bridge);

// "<name without extension> clip <milliseconds since 1970>.wav".
std::string clipName(const std::string& sourcePath, double secondsSince1970);

// Checks, opens and adds a local file; "Path not allowed" or "Could not read file" otherwise.
void addLocalTrack(NativeBridge& bridge, const std::string& path, const PageReply& reply);

}  // namespace MixClipHandlers
