#pragma once
// The audition messages: load a file for preview (a vanished file is answered, not rejected),
// transport, loop, pitch, gain, EQ, fades, the effect envelope and the reverse rendition. The
// position timer reports the play head thirty times a second.
#include "audio/WaveformPeaks.h"
#include "bridge/audition/PreviewTransportState.h"

#include <functional>
#include <optional>
#include <string>

class NativeBridge;
class PreviewPlayer;

namespace PreviewHandlers {

// This area's state on the bridge.
PreviewTransportState& transport(NativeBridge& bridge);

void install(NativeBridge& bridge);

// During a drag the first seek runs at once; seeks arriving within the window of the last one
// replace each other and the last runs after the delay.
inline constexpr double seekCoalesceWindow = 0.12;
inline constexpr double seekDelay = 0.09;

// A time from the page kept inside the loaded sound (and never negative).
std::optional<double> soundTime(const PreviewPlayer& player, std::optional<double> seconds);

// The meter level the page shows: 0 at -50 dBFS and below, 1 at 0 dBFS, linear in decibels.
double positionLevel(float rms);

// The 1/30 s position timer and one tick of it: the audition's position, then the mix
// preview's. The mix preview's natural end sends its position once more.
void startPositionTimer(NativeBridge& bridge);
void positionTick(NativeBridge& bridge);
void emitPreviewPosition(NativeBridge& bridge);
void emitMixPosition(NativeBridge& bridge);
// Sends a loaded file's peaks to the page as "previewPeaks" while the bridge lives.
std::function<void(const WaveformPeaks::Data&)> peaksEmitter(NativeBridge& bridge, const std::string& path);

}  // namespace PreviewHandlers
