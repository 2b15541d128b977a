#include "export/CompositionRenderPipeline.h"

#include "audio/CurveEvaluation.h"
#include "export/CachedRender.h"
#include "export/ExportEffectStage.h"
#include "export/ExportNaming.h"
#include "export/Intermediates.h"
#include "platform/files/Paths.h"
#include "platform/media/AudioFileReader.h"
#include "platform/queues/Log.h"
#include "render/AudioSegmentExporter.h"
#include "render/ExportVerifier.h"
#include "state/AudioFileOpener.h"
#include "state/ExportProgress.h"

#include <algorithm>
#include <cmath>

namespace CompositionRenderPipeline {
namespace {

std::pair<int64_t, double> lengthAndRate(const std::string& file) {
  try {
    auto reader = AudioFileOpener::open(file);
    return {reader->length(), reader->processingFormat().sampleRate};
  } catch (const std::exception&) {
    return {0, 0};
  }
}

std::string applyMappedEffects(const std::string& file, const CompositionExportJob& job,
                               const CompositionRenderer::Result& composition,
                               const std::vector<FXParamCurve>& paramCurves) {
  try {
    auto snapshot = job.fxSnapshot;
    auto amount = [snapshot, composition](double t) {
      // Only the fade mode reads the time; mapping it walks the composition's spans.
      bool timed = snapshot.mode == PreviewPlayer::FXMode::fade;
      return ExportEffectStage::wetShare(snapshot, timed ? composition.sourceSeconds(t) : t);
    };
    return ExportEffectStage::renderWhole(file, job.fxSlots, job.fxTail, paramCurves, {}, amount);
  } catch (const std::exception& error) {
    Log::write(std::string("TAMBRELIX: composition FX failed, exporting dry: ") + error.what());
    return file;
  }
}

}  // namespace

std::vector<CurvePoint> remapCurve(const std::vector<CurvePoint>& curve, const CompositionRenderer::Result& result) {
  double rate = result.sampleRate;
  if (curve.empty() || !(rate > 0)) return curve;
  double duration = double(result.totalFrames) / rate;
  if (!(duration > 0)) return curve;
  std::vector<CurvePoint> out;
  for (double t = 0; t < duration; t += 0.05)
    out.push_back({t, CurveEvaluation::evaluateCurve(curve, result.sourceSeconds(t))});
  out.push_back({duration, CurveEvaluation::evaluateCurve(curve, result.sourceSeconds(duration))});
  return out;
}

std::string render(const CompositionExportJob& job, const SelectionRenderPipeline::Context& context) {
  return render(job, context, SelectionRenderPipeline::Stages::standard(context));
}

std::string render(const CompositionExportJob& job, const SelectionRenderPipeline::Context& context,
                   const SelectionRenderPipeline::Stages& stages) {
  SelectionRenderPipeline::checkPitch(job.pitchCents);
  Intermediates made(job.sourceURL);

  ExportProgress::at(0.02);
  ExportProgress::span(0.02, 0.1);
  auto composition = CompositionRenderer::render(job.sourceURL, job.plan());
  made.add(composition.url);
  ExportProgress::checkCancelled();

  const bool effects = job.effectsActive();
  const double p1 = effects ? 0.35 : 0.72, p2 = effects ? 0.4 : 0.8;
  ExportProgress::span(0.1, p1);
  std::string file = made.add(SelectionRenderPipeline::applyPitch(composition.url, job.pitchCents, stages));
  ExportProgress::checkCancelled();
  ExportProgress::at(p1);
  file = made.add(SelectionRenderPipeline::applyGain(file, job.gainDb, stages));
  file = made.add(SelectionRenderPipeline::applyEQ(file, job.eq, stages));
  ExportProgress::at(p2);

  if (job.fadesRequested()) {
    std::optional<std::vector<CurvePoint>> remapped;
    if (job.curve) remapped = remapCurve(*job.curve, composition);
    file = made.add(SelectionRenderPipeline::applyFades(file, remapped, job.fadeIn, job.fadeOut, job.fadeInShape,
                                                        job.fadeOutShape));
  }

  ExportProgress::span(p2, 0.85);
  if (effects) file = made.add(applyMappedEffects(file, job, composition, context.paramCurves));
  ExportProgress::checkCancelled();
  ExportProgress::at(0.88);

  file = made.add(SelectionRenderPipeline::exportNormalize(file, context.normalizeExports));
  file = made.add(SelectionRenderPipeline::applyCompositionFade(file, job.compositionFadeIn, job.compositionFadeOut));
  std::string output = SelectionRenderPipeline::formatExport(file, job.bitDepth, job.sampleRate, !job.skipVerify);
  ExportNaming::stampCompositionBext(output, job);
  ExportProgress::at(0.93);

  if (!job.skipVerify) {
    ExportVerifier::Request request;
    request.output = output;
    request.cycles = 1;
    const int64_t cycles = std::max(job.cycles, 1);
    if (!job.isProcessed() && cycles > 1 && job.region && int64_t(composition.spans.size()) == cycles &&
        composition.totalFrames % cycles == 0) {
      try {
        request.rawCycle =
            made.add(AudioSegmentExporter::cropFrames(composition.url, 0, composition.totalFrames / cycles));
        request.cycles = cycles;
      } catch (const std::exception&) {
      }
    }
    if (!(effects && job.fxTail) && lengthAndRate(output).second == composition.sampleRate &&
        composition.totalFrames > 0)
      request.expectedFrames = composition.totalFrames;
    request.sourceURL = job.sourceURL;
    if (job.region) {
      request.start = job.region->first;
      request.end = job.region->second;
    } else {
      request.end = double(lengthAndRate(job.sourceURL).first) / std::max(composition.sampleRate, 1.0);
    }
    ExportVerifier::verify(request);
  }

  ExportProgress::checkCancelled();
  ExportProgress::at(1.0);
  std::string named =
      ExportNaming::prettyExportURL(output, Paths::stem(job.sourceURL), ExportNaming::compositionSuffix(job));
  made.removeAllBut(named);
  return named;
}

std::string renderCached(const CompositionExportJob& job, const ExportRenderCache::KeyContext& keyContext,
                         const SelectionRenderPipeline::Context& context, ExportRenderCache& cache) {
  return CachedRender::render(job, keyContext, context.normalizeExports, cache, [&] { return render(job, context); });
}

}  // namespace CompositionRenderPipeline
