#pragma once
// Mixdown of the mix's clips into one stereo 44.1 kHz float WAV, offline and faster than real
// time, on state of its own (the live engine is never touched), and the optional pass through the
// effect chain. Any thread but the main thread; progress and cancellation through the thread's
// ExportProgress context.
#include "compose/MixTrack.h"
#include "fx/FXOfflineRenderer.h"
#include "platform/media/RenderFailure.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace MixRenderer {

struct Premix {
  std::string url;
  double duration = 0;  // the mix length in seconds
};

constexpr double outputRate = 44100;
constexpr uint32_t outputChannels = 2;
constexpr uint32_t largestStep = 4096;
// Far beyond any real mix; stops a stray offset from rendering for hours.
constexpr double longestMixSeconds = 6 * 3600;

// Each clip plays its trimmed range from max(offset, 0) at its player volume, its channels
// mapped to stereo (mono feeds both sides), then panned by balance: pan p scales the left side by
// min(1, 1 - p) and the right by min(1, 1 + p), so a centred clip is unchanged. Clips are summed
// without limiting. Writes "premix_<6>.wav" in "TAMBRELIX-MixRenders". Throws RenderFailure
// ("No tracks", "Empty mix", "Mix too long", "No readable tracks"), ExportProgress::Cancelled or
// the writer's AudioFileError.
Premix premix(const std::vector<MixTrack>& tracks);

// The mixed file through the slots, fully wet, with or without the effects' tail. Answers the
// given path when there are no slots or processing fails (logged). Throws only
// ExportProgress::Cancelled.
std::string applyMixFX(const std::string& url, const std::vector<FXOfflineRenderer::Slot>& slots, bool includeTail);

}  // namespace MixRenderer
