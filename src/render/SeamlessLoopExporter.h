#pragma once
// Writes a range of an audio file as a loop file of the range's exact length whose end runs into
// its start without a click ("<stem>_seamlessloop_<tag>.wav"): a crossfade into the audio before
// the start (or the opening mirrored), a seam from the audio after the end, a decaying tail
// wrapped onto the opening, or fades at both edges. Stateless; any thread.
#include "platform/media/RenderFailure.h"

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fx/FXOfflineRenderer.h"

namespace SeamlessLoopExporter {

// False keeps the loop-seam chain out of the seam stage (effect test harness only).
extern std::atomic<bool> applySeamFX;
// Set only by tests and probes, before a render: seam renders go through these slots at full mix
// instead of the loop-seam chain.
extern std::optional<std::vector<FXOfflineRenderer::Slot>> overrideSeamSlots;

// The dry loop. Throws RenderFailure, the segment export's errors or AudioFileError.
std::string exportSeamlessLoopCore(const std::string& path, double startSeconds, double endSeconds, double fadeSeconds,
                                   bool forceMirror, bool seamFromEnd);
// The loop as heard: the dry loop passed once through the installed seam effect stage (only
// with a positive fade).
std::string exportSeamlessLoop(const std::string& path, double startSeconds, double endSeconds, double fadeSeconds,
                               bool forceMirror, bool seamFromEnd);

}  // namespace SeamlessLoopExporter
