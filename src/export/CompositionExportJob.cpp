#include "export/CompositionExportJob.h"

#include <cmath>

CompositionExportJob CompositionExportJob::make(const std::string& sourceURL, std::optional<double> start,
                                                std::optional<double> end, double cycles, bool sliceOnly,
                                                const ExportPlan::Sources& sources) {
  CompositionExportJob job;
  job.sourceURL = sourceURL;
  if (start && end && std::isfinite(*start) && std::isfinite(*end) && *start < *end) job.region = {{*start, *end}};
  job.cycles = ExportPlan::heldCycles(cycles);
  job.sliceOnly = sliceOnly;
  sources.copyInto(job);
  job.curve = sources.fadeCurve;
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
