#pragma once
// The audition messages: load a file for preview (a vanished file is answered, not rejected),
// transport, loop, pitch, gain, EQ, fades, the effect envelope and the reverse rendition. The
// bridge's position timer reports the play head thirty times a second.
class NativeBridge;

namespace PreviewHandlers {

void install(NativeBridge& bridge);

// During a drag the first seek runs at once; seeks arriving within the window of the last one
// replace each other and the last runs after the delay.
inline constexpr double seekCoalesceWindow = 0.12;
inline constexpr double seekDelay = 0.09;

// The meter level the page shows: 0 at -50 dBFS and below, 1 at 0 dBFS, linear in decibels.
double positionLevel(float rms);

}  // namespace PreviewHandlers
