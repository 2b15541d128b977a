#pragma once
// The seam render: a loop cycle whose last and first frames are blended toward the wet output
// of effects, taken from the second repetition of the loop played twice, so an effect tail of
// the loop's end is heard at its start. Stateless; runs on the caller's (render) thread.
#include "platform/media/RenderFailure.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "fx/FXOfflineRenderer.h"

namespace SeamFX {

// A new file of the loop's length, rate, channels and sample format in "TAMBRELIX-FXRenders":
// within fadeFrames of the loop point the dry loop is blended with half-cosine weights toward
// the wet signal, up to `mix` at the loop point; the middle stays dry. Returns loopURL itself
// when no slot is active, fadeFrames is 1 or less, the loop has no rate or is not longer than
// two seams. Throws the errors of files and of the wet render; the work files of a failed
// render are left for the launch clean-up.
std::string render(const std::string& loopURL, int64_t fadeFrames, const std::vector<FXOfflineRenderer::Slot>& slots,
                   float mix);

// The seam weight of loop frame a in a loop of n frames with seams of f frames.
double weight(int64_t a, int64_t n, int64_t f);

}  // namespace SeamFX
