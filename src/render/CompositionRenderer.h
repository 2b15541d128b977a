#pragma once
// A composition written frame-exactly as 32-bit float WAV: the lead-in before a region, the
// region repeated, then the tail, copied end to end, with the list of copied stretches so later
// stages can map output times back to source times. Runs on the export's thread, reporting
// progress and honouring cancellation through its ExportProgress context.
#include "platform/media/AudioFileWriter.h"
#include "platform/media/AudioFormat.h"
#include "platform/media/RenderFailure.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace CompositionRenderer {

struct Plan {
  std::optional<std::pair<double, double>> region;  // seconds; none renders the whole file once
  int64_t cycles = 1;
  bool sliceOnly = false;
  bool omitTail = false;
};

struct Span {
  int64_t outputStart = 0;
  int64_t frames = 0;
  int64_t sourceStart = 0;
  bool operator==(const Span&) const = default;
};

struct Result {
  std::string url;
  std::vector<Span> spans;
  double sampleRate = 0;
  int64_t totalFrames = 0;

  // The source time of an output time; the time itself outside every span (or not finite).
  double sourceSeconds(double outputSeconds) const;
};

// Source ranges [from, to) of the layout for a file of `length` frames at `rate`.
std::vector<std::pair<int64_t, int64_t>> sourceRanges(const Plan& plan, double rate, int64_t length);

// Writes "<stem>-composition-<8 hex>.wav" in "TAMBRELIX-Exports". Throws RenderFailure ("Source has
// no readable audio", "The composition is too long"), ExportProgress::Cancelled or AudioFileError.
Result render(const std::string& source, const Plan& plan);

// 32-bit float WAV at the rate and channel count, never with a channel layout.
AudioWriterSettings outputSettings(double sampleRate, uint32_t channels);

}  // namespace CompositionRenderer
