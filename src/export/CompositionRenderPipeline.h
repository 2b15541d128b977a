#pragma once
// Turns a composition export job into a finished file: the composition (lead-in, repeated region,
// tail), then the audition state baked in (pitch, gain, EQ, fades with the drawn curve mapped to
// output time, effects by their wet/dry mode), normalization, the composition fades, format,
// `bext`, verification and name. Optional stages fall back to their input; the composition
// render, verification and cancellation fail the export. Render thread, ExportProgress context.
#include "export/CompositionExportJob.h"
#include "export/ExportRenderCache.h"
#include "export/SelectionRenderPipeline.h"

#include <string>
#include <vector>

namespace CompositionRenderPipeline {

// The curve in output time: sampled every 0.05 s and at the end through the composition's spans;
// unchanged when empty or the result has no duration.
std::vector<CurvePoint> remapCurve(const std::vector<CurvePoint>& curve, const CompositionRenderer::Result& result);

std::string render(const CompositionExportJob& job, const SelectionRenderPipeline::Context& context);
std::string render(const CompositionExportJob& job, const SelectionRenderPipeline::Context& context,
                   const SelectionRenderPipeline::Stages& stages);
std::string renderCached(const CompositionExportJob& job, const ExportRenderCache::KeyContext& keyContext,
                         const SelectionRenderPipeline::Context& context, ExportRenderCache& cache);

}  // namespace CompositionRenderPipeline
