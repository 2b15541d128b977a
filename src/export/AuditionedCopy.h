#pragma once
// The whole loaded sound as the user hears it in the audition, for dragging a library row of it
// out: pitch, gain and EQ, fades, effects, normalization and the composition fades, each stage
// passing its input on when it fails. No cache, format conversion, stamp, verification or pretty
// name: the file is named by the last stage that wrote one. Render thread.
#include "audio/CurveEvaluation.h"
#include "audio/EQSettings.h"
#include "audition/PreviewPlayer.h"
#include "export/SelectionRenderPipeline.h"
#include "fx/FXOfflineRenderer.h"
#include "fx/FXParamCurve.h"

#include <optional>
#include <string>
#include <vector>

namespace AuditionedCopy {

struct Settings {
  std::string file;
  double pitchCents = 0;
  double gainDb = 0;
  EQSettings eq = EQSettings::flat();
  double fadeIn = 0, fadeOut = 0;
  double fadeInShape = -0.35, fadeOutShape = -0.35;
  std::optional<std::vector<CurvePoint>> fadeCurve;
  PreviewPlayer::FXSnapshot fxSnapshot;
  std::vector<FXOfflineRenderer::Slot> fxSlots;
  bool fxTail = false;
  double fullDuration = 0;  // seconds of the whole file
  double compositionFadeIn = 0, compositionFadeOut = 0;
  bool normalize = false;
  std::vector<FXParamCurve> paramCurves;

  bool effectsActive() const { return fxSnapshot.mode != PreviewPlayer::FXMode::off && !fxSlots.empty(); }
};

// Whether the audition changes the sound: any fade (a curve of any length too), composition
// fade, pitch, gain or EQ, or effects while the effect mode is on.
bool changesSound(const Settings& settings);

// The edited copy's path (at worst, when every stage failed, the file itself).
std::string render(const Settings& settings, const SelectionRenderPipeline::Stages& stages);

}  // namespace AuditionedCopy
