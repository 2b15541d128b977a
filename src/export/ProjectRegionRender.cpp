#include "export/ProjectRegionRender.h"

#include "platform/queues/Log.h"
#include "render/AudioSegmentExporter.h"
#include "render/ReversePingPongExporter.h"

namespace ProjectRegionRender {

std::string render(const SelectionExportJob& job, const SelectionRenderPipeline::Context& context) {
  return ProjectRegionRender::render(job, context, SelectionRenderPipeline::Stages::standard(context));
}

std::string render(const SelectionExportJob& job, const SelectionRenderPipeline::Context& context,
                   const SelectionRenderPipeline::Stages& stages) {
  std::string file = job.reverse
                         ? ReversePingPongExporter::renderPingPong(job.sourceURL, job.startSeconds, job.endSeconds, 0)
                         : AudioSegmentExporter::exportSegment(job.sourceURL, job.startSeconds, job.endSeconds);
  file = SelectionRenderPipeline::applyPitch(file, job.pitchCents, stages);
  file = SelectionRenderPipeline::applyGain(file, job.gainDb, stages);
  file = SelectionRenderPipeline::applyEQ(file, job.eq, stages);

  file =
      SelectionRenderPipeline::applyFades(file, job.curve, job.fadeIn, job.fadeOut, job.fadeInShape, job.fadeOutShape);

  if (job.effectsActive()) {
    try {
      file = stages.effects(file, job, job.fxTail, std::nullopt);
    } catch (const std::exception& error) {
      Log::write(std::string("TAMBRELIX: FX export failed, falling back to dry export: ") + error.what());
    }
  }
  return SelectionRenderPipeline::exportNormalize(file, context.normalizeExports);
}

}  // namespace ProjectRegionRender
