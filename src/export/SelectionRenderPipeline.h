#pragma once
// Turns a selection export job into a finished, stamped, verified and named file: base (cut,
// seamless loop or ping-pong), pitch, gain and EQ, fades, effects and repetition, normalization,
// overall fade, format, `bext`, verification, name. Stages that only improve the result fall back
// to their input when they fail; only the base, verification and cancellation fail the export.
// Processing with memory runs on a loop with its own wrapped context so the first cycle already
// sounds like a later one. Runs on a render thread inside an ExportProgress context.
#include "export/ExportRenderCache.h"
#include "export/SelectionExportJob.h"
#include "platform/media/RenderFailure.h"
#include "render/FXSteadyState.h"

#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace SelectionRenderPipeline {

// Live state the render reads, taken by the caller when the render starts.
struct Context {
  bool normalizeExports = false;
  std::vector<FXParamCurve> paramCurves;  // the live chain's automation
};

// The renderers the pipeline drives; tests replace single ones to reach the fallbacks.
struct Stages {
  std::function<std::string(const std::string&, float)> pitch;
  std::function<std::string(const std::string&, const EQSettings&)> eq;
  std::function<std::string(const std::string&, float, const std::string&)> scaled;
  std::function<std::string(const std::string&, int64_t)> tile;
  std::function<std::string(const std::string&, int64_t, int64_t)> crop;
  std::function<std::string(const std::string&, int64_t, int64_t, int64_t)> periodicExtension;
  std::function<std::string(const std::string&, const SelectionExportJob&, bool includeTail,
                            std::optional<double> period)>
      effects;
  // One cycle of a loop through the effects in steady state; throws when none can be made.
  std::function<FXSteadyState::Outcome(const std::string& cycle, const SelectionExportJob&, double period)> steadyCycle;

  static Stages standard(const Context& context);
};

// Loops through effects warmed up by 8 s of tiled cycles instead of the steady-state render; for
// the effect probes' comparisons only.
extern std::atomic<bool> legacyFXLoop;

// The outcome of the latest steady-state loop render through effects: cleared by every export
// that reaches its effect stage, set when its steady-state render succeeds. Any thread.
std::optional<FXSteadyState::Outcome> lastFXLoopOutcome();

// Longest output in frames of 32-bit samples: RIFF sizes are 32-bit.
int64_t maxOutputFrames(uint32_t channels);

// max(1, ceil(seconds / max(cycleSeconds, 0.001))).
int64_t warmCycles(double seconds, double cycleSeconds);

// Throws the base stage's error, RenderFailure for an output past the RIFF limit, for pitch that is
// not a finite number or for a format that could not be delivered, ExportVerifier::Failure or
// ExportProgress::Cancelled. Intermediate files are removed once the export is finished, and all
// of them when it fails.
std::string render(const SelectionExportJob& job, const Context& context);
std::string render(const SelectionExportJob& job, const Context& context, const Stages& stages);

// The render through a render cache (the application's one): a finished file of the same job is
// handed over again, and a render of it under way is waited for instead of started twice.
std::string renderCached(const SelectionExportJob& job, const ExportRenderCache::KeyContext& keyContext,
                         const Context& context, ExportRenderCache& cache);

// Throws RenderFailure for cents that are infinite or NaN.
void checkPitch(double cents);

// The render turned into the export format in place; samples it clipped are logged and noted in
// the ExportProgress context. Throws RenderFailure
// when the format could not be delivered and, when `verify`, ExportVerifier::Failure for invalid
// samples, which a PCM conversion would otherwise turn into silence or full scale.
std::string formatExport(const std::string& file, const std::string& bitDepth, int64_t sampleRate, bool verify);

// Steps shared with the other renders of the loaded sound; each returns its input on failure
// (applyPitch throws RenderFailure for non-finite cents).
std::string applyPitch(const std::string& file, double cents, const Stages& stages);
std::string applyEQ(const std::string& file, const EQSettings& eq, const Stages& stages);
std::string applyGain(const std::string& file, double gainDb, const Stages& stages);
// The fade curve when it has two or more points (a failure logged), else the linear fades.
std::string applyFades(const std::string& file, const std::optional<std::vector<CurvePoint>>& curve, double fadeIn,
                       double fadeOut, double fadeInShape, double fadeOutShape);
std::string exportNormalize(const std::string& file, bool enabled);
std::string applyCompositionFade(const std::string& file, double fadeIn, double fadeOut);

}  // namespace SelectionRenderPipeline
