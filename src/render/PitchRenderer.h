#pragma once
// A copy of a whole audio file transposed by cents with its duration unchanged, rendered through
// a private offline engine with the time-pitch unit in steps of 4096 frames. Runs on the calling
// thread, reporting progress and honouring cancellation through its ExportProgress context.
#include "platform/media/RenderFailure.h"

#include <stdexcept>
#include <string>

namespace PitchRenderer {

// The source itself for 0 cents, else "<stem>_pitch_<tag>.wav" in "TAMBRELIX-Exports" with
// exactly the source's frame count. Throws RenderFailure ("Pitch render produced no audio", or
// "Pitch render came out short" when the engine stops early, or for cents that are not finite),
// ExportProgress::Cancelled or AudioFileError (also when the source cannot be read whole).
std::string render(const std::string& source, float cents);

}  // namespace PitchRenderer
