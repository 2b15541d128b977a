/*
 * Renders a job by handing a file path from step to step: a step returns the path of a new file,
 * or its input when it has nothing to do or falls back. The base is measured once it is cut, and
 * the LoopPlan drawn from that decides how the later steps run. chainStage applies pitch, gain and
 * EQ and can deliver all cycles at once; otherwise effectsAndRepetition adds fades, effects and
 * repeats. Each render registers its files with its own Intermediates, while the last steady-state
 * outcome and the legacyFXLoop switch are shared by all renders.
 */
#include "export/SelectionRenderPipeline.h"

#include "audio/EQRenderer.h"
#include "audio/FadeCurveRenderer.h"
#include "audition/LoopFadePreparer.h"
#include "export/CachedRender.h"
#include "export/ExportEffectStage.h"
#include "export/ExportNaming.h"
#include "export/Intermediates.h"
#include "platform/files/Paths.h"
#include "platform/media/AudioFileReader.h"
#include "platform/queues/Log.h"
#include "render/AudioSegmentExporter.h"
#include "render/ExportFormat.h"
#include "render/ExportVerifier.h"
#include "render/NormalizeRenderer.h"
#include "render/PitchRenderer.h"
#include "render/ReversePingPongExporter.h"
#include "render/SeamlessLoopExporter.h"
#include "state/AudioFileOpener.h"
#include "state/ExportProgress.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace SelectionRenderPipeline {
namespace {

// Size and format of an audio file. All zeros mean it could not be read, so users test frames or
// rate before dividing by them or comparing.
struct Shape {
  int64_t frames = 0;
  double rate = 0;
  uint32_t channels = 0;
};

Shape shapeOf(const std::string& file) {
  try {
    auto reader = AudioFileOpener::open(file);
    return {reader->length(), reader->processingFormat().sampleRate, reader->processingFormat().channelCount};
  } catch (const std::exception&) {
    return {};
  }
}

// Guards outcome, which render threads write while any thread may ask for a copy.
std::mutex outcomeMutex;
std::optional<FXSteadyState::Outcome> outcome;

void storeOutcome(std::optional<FXSteadyState::Outcome> value) {
  std::lock_guard lock(outcomeMutex);
  outcome = std::move(value);
}

}  // namespace

std::atomic<bool> legacyFXLoop{false};

std::optional<FXSteadyState::Outcome> lastFXLoopOutcome() {
  std::lock_guard lock(outcomeMutex);
  return outcome;
}

Stages Stages::standard(const Context& context) {
  Stages stages;
  stages.pitch = [](const std::string& file, float cents) { return PitchRenderer::render(file, cents); };
  stages.eq = [](const std::string& file, const EQSettings& settings) { return EQRenderer::render(file, settings); };
  stages.scaled = [](const std::string& file, float gain, const std::string& suffix) {
    return NormalizeRenderer::scaled(file, gain, suffix);
  };
  stages.tile = [](const std::string& file, int64_t times) { return AudioSegmentExporter::tile(file, times); };
  stages.crop = [](const std::string& file, int64_t start, int64_t count) {
    return AudioSegmentExporter::cropFrames(file, start, count);
  };
  stages.periodicExtension = [](const std::string& file, int64_t lead, int64_t count, int64_t tail) {
    return AudioSegmentExporter::periodicExtension(file, lead, count, tail);
  };
  // Copied into the lambda, so the stages do not depend on the context staying alive.
  auto curves = context.paramCurves;
  stages.effects = [curves](const std::string& file, const SelectionExportJob& job, bool includeTail,
                            std::optional<double> period) {
    ExportProgress::span(0.3, 0.85);
    ExportEffectStage::Range range{job.startSeconds, job.endSeconds, job.reverse, period};
    return ExportEffectStage::apply(file, job.fxSnapshot, job.fxSlots, range, includeTail, curves);
  };
  // steadyCycle keeps its own copy of the effects function: replacing stages.effects afterwards
  // does not change what steadyCycle calls.
  auto effects = stages.effects;
  stages.steadyCycle = [effects](const std::string& cycle, const SelectionExportJob& job, double period) {
    return FXSteadyState::renderCycle(cycle,
                                      [&](const std::string& file) { return effects(file, job, false, period); });
  };
  return stages;
}

int64_t maxOutputFrames(uint32_t channels) {
  // A frame takes 4 bytes per channel, so stereo allows 4294963199 / 8 = 536870399 frames. A
  // channel count of 0 is taken as 1 to keep the division valid.
  const int64_t limit = int64_t(0xFFFFFFFFLL) - 4096;  // header and chunks below the 32-bit size
  return limit / (4 * int64_t(std::max<uint32_t>(channels, 1)));
}

int64_t warmCycles(double seconds, double cycleSeconds) {
  // Whole cycles that cover the given time: 0.5 s over a 0.2 s cycle is 2.5, so 3. The 0.001 floor
  // keeps a zero-length cycle from dividing by zero, and at least one cycle is returned.
  return std::max<int64_t>(1, int64_t(std::ceil(seconds / std::max(cycleSeconds, 0.001))));
}

std::string renderCached(const SelectionExportJob& job, const ExportRenderCache::KeyContext& keyContext,
                         const Context& context, ExportRenderCache& cache) {
  // The normalize setting is passed on its own because it changes the result but is not a field of
  // the job.
  return CachedRender::render(job, keyContext, context.normalizeExports, cache, [&] { return render(job, context); });
}

void checkPitch(double cents) {
  if (!std::isfinite(cents)) throw RenderFailure("The pitch is not a finite number of cents");
}

std::string formatExport(const std::string& file, const std::string& bitDepth, int64_t sampleRate, bool verify) {
  auto formatted = ExportFormat::apply(file, bitDepth, sampleRate);
  if (!formatted.delivered)
    throw RenderFailure("The export could not be written in the chosen format: " + formatted.problem);
  // Checked only after delivery is known, and only when verifying; a job with skipVerify gets past
  // invalid samples here.
  if (verify && !formatted.finite) throw ExportVerifier::Failure("the export contains invalid samples");
  ExportProgress::noteClipped(formatted.clipped);
  if (formatted.clipped > 0)
    Log::write("TAMBRELIX: export clipped " + std::to_string(formatted.clipped) + " samples at full scale");
  return formatted.url;
}

std::string applyPitch(const std::string& file, double cents, const Stages& stages) {
  // Stands outside the try, so a non-finite pitch fails the export instead of ending in the
  // unshifted fallback.
  checkPitch(cents);
  if (cents == 0) return file;
  try {
    return stages.pitch(file, float(cents));
  } catch (const std::exception& error) {
    Log::write(std::string("TAMBRELIX: pitch render failed, exporting unshifted: ") + error.what());
    return file;
  }
}

std::string applyEQ(const std::string& file, const EQSettings& eq, const Stages& stages) {
  if (eq.isFlat()) return file;
  try {
    return stages.eq(file, eq);
  } catch (const std::exception& error) {
    Log::write(std::string("TAMBRELIX: EQ render failed, exporting flat: ") + error.what());
    return file;
  }
}

std::string applyGain(const std::string& file, double gainDb, const Stages& stages) {
  // Changes of up to 0.001 dB return the input and save a render.
  if (gainDb == 0 || std::fabs(gainDb) <= 0.001) return file;
  try {
    // Decibels become a linear factor: -6 dB gives 10^(-0.3), about 0.501.
    return stages.scaled(file, float(std::pow(10.0, gainDb / 20)), "norm");
  } catch (const std::exception&) {
    return file;
  }
}

std::string applyFades(const std::string& file, const std::optional<std::vector<CurvePoint>>& curve, double fadeIn,
                       double fadeOut, double fadeInShape, double fadeOutShape) {
  // A curve of fewer than two points spans no time, so the linear fades are used, as they are when
  // the curve render fails.
  if (curve && curve->size() >= 2) {
    try {
      return FadeCurveRenderer::renderCurve(file, *curve);
    } catch (const std::exception&) {
      Log::write("TAMBRELIX: fade curve render failed, falling back to linear fade");
    }
  }
  try {
    return LoopFadePreparer::fadedFile(file, fadeIn, fadeOut, fadeInShape, fadeOutShape);
  } catch (const std::exception&) {
    return file;
  }
}

std::string exportNormalize(const std::string& file, bool enabled) {
  if (!enabled) return file;
  try {
    return NormalizeRenderer::normalizePeak(file, 0.8912509f);
  } catch (const std::exception&) {
    return file;
  }
}

std::string applyCompositionFade(const std::string& file, double fadeIn, double fadeOut) {
  // Written as negated comparisons so that a NaN length counts as no fade.
  if (!(fadeIn > 0) && !(fadeOut > 0)) return file;
  try {
    return LoopFadePreparer::fadedFile(file, fadeIn, fadeOut, -0.35, -0.35);
  } catch (const std::exception&) {
    return file;
  }
}

std::string render(const SelectionExportJob& job, const Context& context) {
  return render(job, context, Stages::standard(context));
}

namespace {

// One render's job, its stages and the facts every step reads.
struct Run {
  // The references point at render's arguments and locals, so a Run must not outlive that call.
  // job has to stay ahead of the fields below, whose initializers read it.
  const SelectionExportJob& job;
  const Context& context;
  const Stages& stages;
  Intermediates& made;
  // A job asking for 0 or fewer cycles still renders one.
  int64_t cycles = std::max(job.cycles, 1);
  // True when the base is built by a loop or ping-pong renderer. A job that merely repeats a plain
  // cut is a loopExport but not crafted.
  bool crafted = job.reverse || job.loopFade > 0 || job.mirror;
  bool effectsActive = job.effectsActive();
  bool fadesRequested = job.fadesRequested();
  bool loopExport = job.reverse || job.isLoopBake() || job.loopContext;
};

// Where the base is cut from: the source, or a pitched piece of it with its own times.
struct Working {
  std::string file;
  double start = 0, end = 0;
  bool prePitched = false;
};

// The base as one loop cycle, and how the processing around it goes.
struct LoopPlan {
  Shape baseShape;
  // Set for a loop export whose base could be read. Otherwise the cycle fields stay 0 and none of
  // the loop-specific paths run.
  bool analysed = false;
  int64_t cycleFrames = 0;
  double cycleSeconds = 0;
  bool legacyWarm = false;  // the old loop bake: 8 s of tiled cycles warm up the effects
  bool steadyState = false;
  // True when pitch, gain and EQ can run on the base as it is, without audio around the cycle.
  bool wholeFileChain = true;
};

// A crafted loop with pitch is cut from a shifted piece with real context on each side.
Working pitchedPiece(const Run& run) {
  const SelectionExportJob& job = run.job;
  ExportProgress::at(0.02);
  Working working{job.sourceURL, job.startSeconds, job.endSeconds, false};
  // Plain cuts are left to chainStage, which shifts them later.
  if (job.pitchCents == 0 || !run.crafted) return working;
  double rate = shapeOf(job.sourceURL).rate;
  if (!(rate > 0)) return working;
  ExportProgress::span(0.02, 0.15);
  // The crossfade may need audio outside the range, and 2 s more keep the edges of the pitch
  // render away from the loop.
  double pad = job.loopFade + 2.0;
  // Held at 0 and rounded down to a whole frame. At 48 kHz, a start of 5 s with a 0.5 s crossfade
  // cuts at 2.5 s, so the loop then starts 2.5 s into the piece; a start of 1 s cuts at 0 and
  // keeps its time.
  double cut = std::floor(rate * std::max(working.start - pad, 0.0)) / rate;
  try {
    std::string piece = run.made.add(AudioSegmentExporter::exportSegment(job.sourceURL, cut, working.end + pad));
    working.file = run.made.add(run.stages.pitch(piece, float(job.pitchCents)));
    working.start -= cut;
    working.end -= cut;
    // Tells chainStage to leave the pitch alone, or it would be applied twice.
    working.prePitched = true;
  } catch (const std::exception&) {
    // The times and the flag change only after both renders succeeded, so here they still fit the
    // source and chainStage applies the pitch instead.
    working.file = job.sourceURL;
  }
  return working;
}

// A ping-pong, a seamless loop or a plain cut. Its failure fails the export.
std::string renderBase(const Run& run, const Working& working) {
  const SelectionExportJob& job = run.job;
  ExportProgress::at(working.prePitched ? 0.15 : 0.05);
  std::string base;
  // reverse wins over mirror and loopFade. The plain cut reads the job's own source and times,
  // which is right because only crafted jobs are ever pre-pitched.
  if (job.reverse)
    base = ReversePingPongExporter::renderPingPong(working.file, working.start, working.end, job.loopFade);
  else if (job.loopFade > 0 || job.mirror)
    base = SeamlessLoopExporter::exportSeamlessLoop(working.file, working.start, working.end, job.loopFade,
                                                    job.loopFade <= 0 || job.mirror, job.seamFromEnd);
  else
    base = AudioSegmentExporter::exportSegment(job.sourceURL, job.startSeconds, job.endSeconds);
  return run.made.add(base);
}

LoopPlan analyseLoop(const Run& run, const std::string& base, bool prePitched) {
  const SelectionExportJob& job = run.job;
  ExportProgress::at(0.2);
  if (run.effectsActive)
    ExportProgress::span(0.2, 0.3);
  else
    ExportProgress::span(0.2, 0.85);
  LoopPlan plan;
  plan.baseShape = shapeOf(base);
  plan.analysed = run.loopExport && plan.baseShape.frames >= 1 && plan.baseShape.rate > 0;
  plan.cycleFrames = plan.analysed ? plan.baseShape.frames : 0;
  plan.cycleSeconds = plan.analysed ? double(plan.cycleFrames) / plan.baseShape.rate : 0;
  // Divides the limit instead of multiplying the frames, which could overflow. Four stereo cycles
  // allow 536870399 / 4 = 134217599 frames each.
  if (plan.analysed && plan.cycleFrames > maxOutputFrames(plan.baseShape.channels) / run.cycles)
    throw RenderFailure("The export would be longer than a WAV file can hold");
  // The switch is read once here, so flipping it during a render cannot mix the two methods.
  const bool legacy = legacyFXLoop && plan.analysed && run.effectsActive;
  plan.legacyWarm = legacy && (run.cycles >= 2 || (!job.fxTail && run.crafted));
  // Takes in single cycles too, and job.fxTail has no say: a loop rendered in steady state gets no
  // tail.
  plan.steadyState = plan.analysed && run.effectsActive && !legacy;
  // Gain treats each sample alone and needs no surroundings, while pitch and EQ depend on
  // neighbouring audio. A loop with only gain therefore takes the simple path.
  plan.wholeFileChain = !plan.analysed || ((job.pitchCents == 0 || prePitched) && job.eq.isFlat());
  return plan;
}

// Pitch, gain and EQ on the whole base, or on one cycle with warmed-up audio around it. Sets
// `finished` when all cycles came out of one pass.
std::string chainStage(const Run& run, const std::string& base, bool prePitched, const LoopPlan& plan,
                       std::optional<std::string>& finished) {
  const SelectionExportJob& job = run.job;
  Intermediates& made = run.made;
  const Stages& stages = run.stages;
  const int64_t cycles = run.cycles, cycleFrames = plan.cycleFrames;
  // A stage with nothing to do returns its input, so the same path can be added more than once.
  auto chain = [&](const std::string& file) {
    std::string out = file;
    if (!prePitched) out = made.add(applyPitch(out, job.pitchCents, stages));
    out = made.add(applyGain(out, job.gainDb, stages));
    return made.add(applyEQ(out, job.eq, stages));
  };

  if (plan.wholeFileChain) return chain(base);
  // All cycles can share a pass only when nothing has to happen to a single cycle in between:
  // fades belong on each cycle, and the steady-state render starts from one.
  if (!run.fadesRequested && !plan.steadyState && ((run.crafted && !run.effectsActive) || plan.legacyWarm)) {
    // All cycles in one pass, each preceded by warmed-up audio. A failed tile or crop still gets
    // the processing on the whole base rather than exporting it unprocessed.
    int64_t warm = warmCycles(plan.legacyWarm ? 8.0 : 0.5, plan.cycleSeconds);
    try {
      // Warm-up cycles, the wanted ones and one more, so the last also has audio after it. With a
      // 0.2 s cycle, 4 cycles and no effects, warm is 3: 8 are tiled, the first 3 dropped and the
      // next 4 kept.
      std::string tiled = made.add(stages.tile(base, warm + cycles + 1));
      std::string processed = chain(tiled);
      if (plan.legacyWarm) processed = made.add(stages.effects(processed, job, false, plan.cycleSeconds));
      finished = made.add(stages.crop(processed, warm * cycleFrames, cycles * cycleFrames));
      // With finished set, render skips effectsAndRepetition and this return value goes unused.
      return base;
    } catch (const ExportProgress::Cancelled&) {
      // Caught ahead of the general handler, which would take a cancel for a failed tile and start
      // processing again.
      throw;
    } catch (const std::exception&) {
      // finished is still empty, so fades, effects and repeats follow in effectsAndRepetition.
      return chain(base);
    }
  }
  int64_t warm = warmCycles(0.5, plan.cycleSeconds);
  try {
    std::string extended;
    int64_t cycleStart = 0;
    if (run.crafted) {
      // The wanted cycle has warm cycles before it and one after: with warm at 3, five are tiled
      // and the fourth is cut out.
      extended = made.add(stages.tile(base, warm + 2));
      cycleStart = warm * cycleFrames;
    } else {
      // A plain cut can be long, so only half a second is wrapped around each side: 22050 frames
      // at 44.1 kHz. A 10 s cut grows to 11 s, where tiling would make it 30 s.
      int64_t lead = int64_t(std::ceil(0.5 * plan.baseShape.rate));
      extended = made.add(stages.periodicExtension(base, lead, 1, lead));
      cycleStart = lead;
    }
    // Cropping back to cycleFrames keeps the plan's frame count and duration true for the effects
    // that follow.
    return made.add(stages.crop(chain(extended), cycleStart, cycleFrames));
  } catch (const ExportProgress::Cancelled&) {
    throw;
  } catch (const std::exception&) {
    return chain(base);
  }
}

// The cycles from one steady-state cycle through the effects; none when it cannot be made.
std::optional<std::string> steadyCycles(const Run& run, const std::string& faded, const LoopPlan& plan) {
  std::string cycle;
  try {
    auto steady = run.stages.steadyCycle(faded, run.job, plan.cycleSeconds);
    cycle = steady.url;
    // Stored before the repeats, so the outcome is kept even if tiling fails.
    storeOutcome(steady);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  run.made.add(cycle);
  if (run.cycles > 1) {
    try {
      return run.made.add(run.stages.tile(cycle, run.cycles));
    } catch (const std::exception&) {
    }
  }
  return cycle;
}

// Fades on the single cycle, then effects and repetition. Clears `plan.steadyState` when no
// steady-state cycle could be made.
std::string effectsAndRepetition(const Run& run, const std::string& result, LoopPlan& plan) {
  const SelectionExportJob& job = run.job;
  Intermediates& made = run.made;
  const Stages& stages = run.stages;
  const int64_t cycles = run.cycles;
  std::string faded = result;
  if (run.fadesRequested)
    faded = made.add(applyFades(result, job.curve, job.fadeIn, job.fadeOut, job.fadeInShape, job.fadeOutShape));
  // Cleared before the attempt, so a failed steady-state render does not leave an earlier export's
  // outcome standing.
  storeOutcome(std::nullopt);
  if (plan.steadyState) {
    std::optional<std::string> finished = steadyCycles(run, faded, plan);
    // steadyCycles turns exceptions into an empty result, so a cancel is looked for here before a
    // fallback starts.
    ExportProgress::checkCancelled();
    if (finished) return *finished;
    // verifyExport reads this flag: without a steady state, a single cycle may carry an effect
    // tail and has no fixed length.
    plan.steadyState = false;
  }
  if (plan.legacyWarm) {
    int64_t warm = warmCycles(8.0, plan.cycleSeconds);
    try {
      // Reached when fades were requested or the single pass failed. The fades are already in the
      // cycle, so each repeat fades. A 3 s cycle played twice needs 3 warm-up cycles, so 6 are
      // tiled and the fourth and fifth kept.
      std::string tiled = made.add(stages.tile(faded, warm + cycles + 1));
      std::string wet = made.add(stages.effects(tiled, job, false, plan.cycleSeconds));
      return made.add(stages.crop(wet, warm * plan.cycleFrames, cycles * plan.cycleFrames));
    } catch (const ExportProgress::Cancelled&) {
      throw;
    } catch (const std::exception&) {
    }
  }
  if (cycles > 1) {
    // No tail here, since it would lengthen the cycle and open a gap between repeats.
    std::string wet = made.add(stages.effects(faded, job, false, std::nullopt));
    try {
      return made.add(stages.tile(wet, cycles));
    } catch (const std::exception&) {
      return wet;
    }
  }
  // The one place where a tail can be rendered: a single cycle that took none of the loop paths.
  return made.add(stages.effects(faded, job, job.fxTail, std::nullopt));
}

void verifyExport(const Run& run, const std::string& output, const std::string& base, const std::string& normalized,
                  bool steadyState) {
  const SelectionExportJob& job = run.job;
  ExportVerifier::Request request;
  request.output = output;
  request.rawCycle = run.crafted ? std::optional<std::string>(base) : std::nullopt;
  request.cycles = run.cycles;
  request.sourceURL = job.sourceURL;
  request.start = job.startSeconds;
  request.end = job.endSeconds;
  // A loop's length is known in advance, except for a single cycle that may have a tail. A base of
  // 96000 frames in 4 cycles must give 384000.
  if (run.loopExport && !(run.cycles == 1 && job.fxTail && run.effectsActive && !steadyState)) {
    Shape now = shapeOf(base);
    // After a sample rate conversion the frame counts no longer compare, so no length is demanded.
    if (now.frames >= 1 && shapeOf(output).rate == now.rate) request.expectedFrames = now.frames * run.cycles;
  }
  // The overall fade alters the first and last samples, so the seam is handed over as it was
  // before that fade.
  if (job.compositionFadeIn > 0 || job.compositionFadeOut > 0) request.seamSubject = normalized;
  ExportVerifier::verify(request);
}

}  // namespace

std::string render(const SelectionExportJob& job, const Context& context, const Stages& stages) {
  // Checked before any file is made.
  checkPitch(job.pitchCents);
  Intermediates made(job.sourceURL);
  Run run{job, context, stages, made};

  Working working = pitchedPiece(run);
  std::string base = renderBase(run, working);
  LoopPlan plan = analyseLoop(run, base, working.prePitched);
  std::optional<std::string> finished;
  std::string result = chainStage(run, base, working.prePitched, plan, finished);
  if (!finished) finished = effectsAndRepetition(run, result, plan);

  // Several steps above swallow exceptions to fall back, so a cancel is asked for again here.
  ExportProgress::checkCancelled();
  ExportProgress::at(0.88);
  // Normalized before the overall fade, so the fade has no influence on the measured peak.
  std::string normalized = made.add(exportNormalize(*finished, context.normalizeExports));
  std::string faded = made.add(applyCompositionFade(normalized, job.compositionFadeIn, job.compositionFadeOut));
  std::string output = formatExport(faded, job.bitDepth, job.sampleRate, !job.skipVerify);
  // The name and the description tell the range that was cut, not the one asked for.
  const SelectionExportJob shown = job.heldInSource();
  ExportNaming::stampExportBext(output, shown, int(run.cycles));
  ExportProgress::at(0.93);

  // Runs after stamping, so the check covers the file as delivered, and before naming, so a
  // rejected export never gets its final name.
  if (!job.skipVerify) verifyExport(run, output, base, normalized, plan.steadyState);

  ExportProgress::checkCancelled();
  ExportProgress::at(1.0);
  std::string named =
      ExportNaming::prettyExportURL(output, Paths::stem(job.sourceURL), ExportNaming::selectionSuffix(shown));
  made.removeAllBut(named);
  return named;
}

}  // namespace SelectionRenderPipeline
