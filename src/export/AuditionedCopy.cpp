#include "export/AuditionedCopy.h"

#include "export/ExportEffectStage.h"

namespace AuditionedCopy {

bool changesSound(const Settings& s) {
  return s.effectsActive() || s.fadeIn > 0 || s.fadeOut > 0 || s.fadeCurve.has_value() || s.compositionFadeIn > 0 ||
         s.compositionFadeOut > 0 || s.pitchCents != 0 || s.gainDb != 0 || !s.eq.isFlat();
}

std::string render(const Settings& s, const SelectionRenderPipeline::Stages& stages) {
  std::string out = SelectionRenderPipeline::applyPitch(s.file, s.pitchCents, stages);
  out = SelectionRenderPipeline::applyGain(out, s.gainDb, stages);
  out = SelectionRenderPipeline::applyEQ(out, s.eq, stages);

  out = SelectionRenderPipeline::applyFades(out, s.fadeCurve, s.fadeIn, s.fadeOut, s.fadeInShape, s.fadeOutShape);

  if (s.effectsActive()) {
    ExportEffectStage::Range range{0, s.fullDuration, false, std::nullopt};
    // The stage logs its own failure and leaves the file dry.
    out = ExportEffectStage::apply(out, s.fxSnapshot, s.fxSlots, range, s.fxTail, s.paramCurves);
  }

  out = SelectionRenderPipeline::exportNormalize(out, s.normalize);
  return SelectionRenderPipeline::applyCompositionFade(out, s.compositionFadeIn, s.compositionFadeOut);
}

}  // namespace AuditionedCopy
