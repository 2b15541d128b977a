#pragma once
// The audio pieces the probes play and render through, held the way the application's root holds
// its own: each built on first use and kept for the process, the live chain lent to the engine
// and the meter tapping it.
#include "audition/PreviewPlayer.h"

class AudioEngine;
class ExportRenderCache;
class FXChain;
class OutputMeter;
class StreamingAudition;

namespace ProbeAudio {

AudioEngine& engine();
OutputMeter& meter();
FXChain& fxChain();
StreamingAudition& streaming();
ExportRenderCache& renderCache();
// An audition player on these, as the application's bridge makes its own.
PreviewPlayer player();

}  // namespace ProbeAudio
