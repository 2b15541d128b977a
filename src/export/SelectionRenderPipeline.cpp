#include "export/SelectionRenderPipeline.h"

#include "audio/EQRenderer.h"
#include "audio/FadeCurveRenderer.h"
#include "audition/LoopFadePreparer.h"
#include "export/CachedRender.h"
#include "export/ExportEffectStage.h"
#include "export/ExportNaming.h"
#include "export/Intermediates.h"
#include "platform/media/AudioFileReader.h"
#include "platform/os/Log.h"
#include "platform/os/Paths.h"
#include "render/AudioSegmentExporter.h"
#include "render/ExportFormat.h"
#include "render/ExportVerifier.h"
#include "render/NormalizeRenderer.h"
#include "render/PitchRenderer.h"
#include "render/ReversePingPongExporter.h"
#include "render/SeamlessLoopExporter.h"
#include "state/ExportProgress.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace SelectionRenderPipeline {
namespace {

struct Shape {
  int64_t frames = 0;
  double rate = 0;
  uint32_t channels = 0;
};

Shape shapeOf(const std::string& file) {
  try {
    auto reader = AudioFileReader::open(file);
    return {reader->length(), reader->processingFormat().sampleRate, reader->processingFormat().channelCount};
  } catch (const std::exception&) {
    return {};
  }
}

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
  stages.eq = [](const std::string& file, const EQSettings& eq) { return EQRenderer::render(file, eq); };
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
  auto curves = context.paramCurves;
  stages.effects = [curves](const std::string& file, const SelectionExportJob& job, bool includeTail,
                            std::optional<double> period) {
    ExportProgress::span(0.3, 0.85);
    ExportEffectStage::Range range{job.startSeconds, job.endSeconds, job.reverse, period};
    return ExportEffectStage::apply(file, job.fxSnapshot, job.fxSlots, range, includeTail, curves);
  };
  auto effects = stages.effects;
  stages.steadyCycle = [effects](const std::string& cycle, const SelectionExportJob& job, double period) {
    return FXSteadyState::renderCycle(cycle, [&](const std::string& file) { return effects(file, job, false, period); });
  };
  return stages;
}

int64_t maxOutputFrames(uint32_t channels) {
  const int64_t limit = int64_t(0xFFFFFFFFLL) - 4096;  // header and chunks below the 32-bit size
  return limit / (4 * int64_t(std::max<uint32_t>(channels, 1)));
}

int64_t warmCycles(double seconds, double cycleSeconds) {
  return std::max<int64_t>(1, int64_t(std::ceil(seconds / std::max(cycleSeconds, 0.001))));
}

std::string renderCached(const SelectionExportJob& job, const ExportRenderCache::KeyContext& keyContext,
                         const Context& context, ExportRenderCache& cache) {
  return CachedRender::render(job, keyContext, context.normalizeExports, cache, [&] { return render(job, context); });
}

std::string applyPitch(const std::string& file, double cents, const Stages& stages) {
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
  if (gainDb == 0 || std::fabs(gainDb) <= 0.001) return file;
  try {
    return stages.scaled(file, float(std::pow(10.0, gainDb / 20)), "norm");
  } catch (const std::exception&) {
    return file;
  }
}

std::string applyFades(const std::string& file, const std::optional<std::vector<CurvePoint>>& curve, double fadeIn,
                       double fadeOut, double fadeInShape, double fadeOutShape) {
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

std::string render(const SelectionExportJob& job, const Context& context, const Stages& stages) {
  Intermediates made(job.sourceURL);
  const int64_t cycles = std::max(job.cycles, 1);
  const bool crafted = job.reverse || job.loopFade > 0 || job.mirror;
  const bool effectsActive = job.effectsActive();
  const bool fadesRequested = job.fadesRequested();
  const bool loopExport = job.reverse || job.isLoopBake() || job.loopContext;

  // 1-2. A crafted loop with pitch is cut from a shifted piece with real context on each side.
  ExportProgress::at(0.02);
  std::string working = job.sourceURL;
  double start = job.startSeconds, end = job.endSeconds;
  bool prePitched = false;
  if (job.pitchCents != 0 && crafted) {
    double rate = shapeOf(job.sourceURL).rate;
    if (rate > 0) {
      ExportProgress::span(0.02, 0.15);
      double pad = job.loopFade + 2.0;
      double cut = std::floor(rate * std::max(start - pad, 0.0)) / rate;
      try {
        std::string piece = made.add(AudioSegmentExporter::exportSegment(job.sourceURL, cut, end + pad));
        working = made.add(stages.pitch(piece, float(job.pitchCents)));
        start -= cut;
        end -= cut;
        prePitched = true;
      } catch (const std::exception&) {
        working = job.sourceURL;
      }
    }
  }

  // 3. Base: a ping-pong, a seamless loop or a plain cut. Its failure fails the export.
  ExportProgress::at(prePitched ? 0.15 : 0.05);
  std::string base;
  if (job.reverse)
    base = ReversePingPongExporter::renderPingPong(working, start, end, job.loopFade);
  else if (job.loopFade > 0 || job.mirror)
    base = SeamlessLoopExporter::exportSeamlessLoop(working, start, end, job.loopFade,
                                                    job.loopFade <= 0 || job.mirror, job.seamFromEnd);
  else
    base = AudioSegmentExporter::exportSegment(job.sourceURL, job.startSeconds, job.endSeconds);
  made.add(base);

  // 4-5. Loop analysis.
  ExportProgress::at(0.2);
  if (effectsActive)
    ExportProgress::span(0.2, 0.3);
  else
    ExportProgress::span(0.2, 0.85);
  Shape baseShape = shapeOf(base);
  const bool analysed = loopExport && baseShape.frames >= 1 && baseShape.rate > 0;
  const int64_t cycleFrames = analysed ? baseShape.frames : 0;
  const double cycleSeconds = analysed ? double(cycleFrames) / baseShape.rate : 0;
  if (analysed && cycleFrames > maxOutputFrames(baseShape.channels) / cycles)
    throw RenderError("The export would be longer than a WAV file can hold");
  const bool legacy = legacyFXLoop && analysed && effectsActive;
  // The old loop bake through effects warms up 8 s of tiled cycles instead of the steady state.
  const bool legacyWarm = legacy && (cycles >= 2 || (!job.fxTail && crafted));
  bool steadyState = analysed && effectsActive && !legacy;
  const bool wholeFileChain =
      !analysed || ((job.pitchCents == 0 || prePitched) && job.eq.isFlat());

  auto chain = [&](const std::string& file) {
    std::string out = file;
    if (!prePitched) out = made.add(applyPitch(out, job.pitchCents, stages));
    out = made.add(applyGain(out, job.gainDb, stages));
    return made.add(applyEQ(out, job.eq, stages));
  };

  // 6. Chain stage.
  std::string result = base;
  std::optional<std::string> finished;
  if (wholeFileChain) {
    result = chain(base);
  } else if (!fadesRequested && !steadyState && ((crafted && !effectsActive) || legacyWarm)) {
    // All cycles in one pass, each preceded by warmed-up audio. A failed tile or crop still gets
    // the processing on the whole base rather than exporting it unprocessed.
    int64_t warm = warmCycles(legacyWarm ? 8.0 : 0.5, cycleSeconds);
    try {
      std::string tiled = made.add(stages.tile(base, warm + cycles + 1));
      std::string processed = chain(tiled);
      if (legacyWarm) processed = made.add(stages.effects(processed, job, false, cycleSeconds));
      finished = made.add(stages.crop(processed, warm * cycleFrames, cycles * cycleFrames));
    } catch (const ExportProgress::Cancelled&) {
      throw;
    } catch (const std::exception&) {
      result = chain(base);
    }
  } else {
    int64_t warm = warmCycles(0.5, cycleSeconds);
    try {
      std::string extended;
      int64_t cycleStart = 0;
      if (crafted) {
        extended = made.add(stages.tile(base, warm + 2));
        cycleStart = warm * cycleFrames;
      } else {
        int64_t lead = int64_t(std::ceil(0.5 * baseShape.rate));
        extended = made.add(stages.periodicExtension(base, lead, 1, lead));
        cycleStart = lead;
      }
      result = made.add(stages.crop(chain(extended), cycleStart, cycleFrames));
    } catch (const ExportProgress::Cancelled&) {
      throw;
    } catch (const std::exception&) {
      result = chain(base);
    }
  }

  // 7. Fades on the single cycle, then effects and repetition.
  if (!finished) {
    std::string faded = result;
    if (fadesRequested)
      faded = made.add(applyFades(result, job.curve, job.fadeIn, job.fadeOut, job.fadeInShape, job.fadeOutShape));
    storeOutcome(std::nullopt);
    if (steadyState) {
      std::optional<std::string> cycle;
      try {
        auto steady = stages.steadyCycle(faded, job, cycleSeconds);
        cycle = steady.url;
        storeOutcome(steady);
      } catch (const std::exception&) {
        cycle.reset();
      }
      if (cycle) {
        made.add(*cycle);
        finished = *cycle;
        if (cycles > 1) {
          try {
            finished = made.add(stages.tile(*cycle, cycles));
          } catch (const std::exception&) {
          }
        }
      } else {
        steadyState = false;
      }
      ExportProgress::checkCancelled();
    }
    if (!finished && legacyWarm) {
      int64_t warm = warmCycles(8.0, cycleSeconds);
      try {
        std::string tiled = made.add(stages.tile(faded, warm + cycles + 1));
        std::string wet = made.add(stages.effects(tiled, job, false, cycleSeconds));
        finished = made.add(stages.crop(wet, warm * cycleFrames, cycles * cycleFrames));
      } catch (const ExportProgress::Cancelled&) {
        throw;
      } catch (const std::exception&) {
        finished.reset();
      }
    }
    if (!finished) {
      if (cycles > 1) {
        std::string wet = made.add(stages.effects(faded, job, false, std::nullopt));
        try {
          finished = made.add(stages.tile(wet, cycles));
        } catch (const std::exception&) {
          finished = wet;
        }
      } else {
        finished = made.add(stages.effects(faded, job, job.fxTail, std::nullopt));
      }
    }
  }

  // 8-10. Normalize, overall fade, format and stamp.
  ExportProgress::checkCancelled();
  ExportProgress::at(0.88);
  std::string normalized = made.add(exportNormalize(*finished, context.normalizeExports));
  std::string faded = made.add(applyCompositionFade(normalized, job.compositionFadeIn, job.compositionFadeOut));
  std::string output = ExportFormat::apply(faded, job.bitDepth, job.sampleRate).url;
  ExportNaming::stampExportBext(output, job, int(cycles));
  ExportProgress::at(0.93);

  // 11. Verification.
  if (!job.skipVerify) {
    ExportVerifier::Request request;
    request.output = output;
    request.rawCycle = crafted ? std::optional<std::string>(base) : std::nullopt;
    request.cycles = cycles;
    request.sourceURL = job.sourceURL;
    request.start = job.startSeconds;
    request.end = job.endSeconds;
    if (loopExport && !(cycles == 1 && job.fxTail && effectsActive && !steadyState)) {
      Shape now = shapeOf(base);
      if (now.frames >= 1 && shapeOf(output).rate == now.rate) request.expectedFrames = now.frames * cycles;
    }
    if (job.compositionFadeIn > 0 || job.compositionFadeOut > 0) request.seamSubject = normalized;
    ExportVerifier::verify(request);
  }

  // 12-13. Name.
  ExportProgress::checkCancelled();
  ExportProgress::at(1.0);
  std::string named = ExportNaming::prettyExportURL(output, Paths::stem(job.sourceURL), ExportNaming::selectionSuffix(job));
  made.removeAllBut(named);
  return named;
}

}  // namespace SelectionRenderPipeline
