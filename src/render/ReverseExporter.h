#pragma once
// A copy of an audio file in which one frame range (or the whole file) plays backwards while the
// rest stays in place, so a position in the source is the same position in the copy. Streams
// through one 32,768-frame buffer. Stateless; any thread.
#include "platform/media/RenderFailure.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace ReverseExporter {

// "<stem>_rev_<tag>.wav" in "TAMBRELIX-Reverse", exactly as long as the source. A range whose
// start is not below its end reverses the whole file. Throws RenderFailure ("Source has no audio",
// "Empty range", "Reverse render came out short" when the source cannot be read whole) or
// AudioFileError.
std::string renderReversed(const std::string& source, std::optional<std::pair<double, double>> range);

}  // namespace ReverseExporter
