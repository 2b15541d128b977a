#include "export/CompositionExportJob.h"

#include <cmath>

CompositionExportJob CompositionExportJob::make(const std::string& sourceURL, std::optional<double> start,
                                                std::optional<double> end, double cycles, bool sliceOnly,
                                                const ExportPlan::Sources& sources) {
  CompositionExportJob job;
  job.sourceURL = sourceURL;
  if (start && end && std::isfinite(*start) && std::isfinite(*end) && *start < *end) job.region = {{*start, *end}};
  double whole = std::isnan(cycles) ? 1 : std::trunc(cycles);
  job.cycles = whole < 1 ? 1 : whole > ExportPlan::maxCycles ? ExportPlan::maxCycles : int(whole);
  job.sliceOnly = sliceOnly;
  job.fadeIn = sources.fadeIn;
  job.fadeOut = sources.fadeOut;
  job.fadeInShape = sources.fadeInShape;
  job.fadeOutShape = sources.fadeOutShape;
  job.curve = sources.fadeCurve;
  job.fxSnapshot = sources.fxSnapshot;
  job.fxSlots = sources.fxSlots;
  job.fxTail = sources.fxTail;
  job.pitchCents = sources.pitchCents;
  job.gainDb = sources.gainDb;
  job.eq = sources.eq;
  job.naming = sources.naming;
  job.bitDepth = sources.bitDepth;
  job.sampleRate = sources.sampleRate;
  job.compositionFadeIn = sources.compositionFadeIn;
  job.compositionFadeOut = sources.compositionFadeOut;
  return job;
}

bool CompositionExportJob::isProcessed() const {
  return pitchCents != 0 || effectsActive() || fadesRequested() || !eq.isFlat() || compositionFadeIn != 0 ||
         compositionFadeOut != 0;
}

CompositionRenderer::Plan CompositionExportJob::plan() const {
  CompositionRenderer::Plan plan;
  plan.region = region;
  plan.cycles = std::max(cycles, 1);
  plan.sliceOnly = sliceOnly;
  plan.omitTail = cycles > 1;
  return plan;
}
