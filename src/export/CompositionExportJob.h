#pragma once
// One composition export, frozen at the moment of the request: a region of the loaded sound
// repeated, with or without the sound around it, with the audition state the user hears and the
// export settings. A plain value for a render thread and the render cache.
#include "export/ExportPlan.h"
#include "render/CompositionRenderer.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct CompositionExportJob {
  std::string sourceURL;
  std::optional<std::pair<double, double>> region;  // seconds, start < end
  int cycles = 1;
  bool sliceOnly = false;
  double fadeIn = 0, fadeOut = 0;
  double fadeInShape = -0.35, fadeOutShape = -0.35;
  std::optional<std::vector<CurvePoint>> curve;  // source seconds
  PreviewPlayer::FXSnapshot fxSnapshot;
  std::vector<FXOfflineRenderer::Slot> fxSlots;
  bool fxTail = false;
  double pitchCents = 0, gainDb = 0;
  EQSettings eq = EQSettings::flat();
  std::string naming, bitDepth;
  int64_t sampleRate = 0;
  double compositionFadeIn = 0, compositionFadeOut = 0;
  bool skipVerify = false;

  // A region only for a finite start below a finite end; cycles held within 1 ... maxCycles.
  static CompositionExportJob make(const std::string& sourceURL, std::optional<double> start, std::optional<double> end,
                                   double cycles, bool sliceOnly, const ExportPlan::Sources& sources);

  bool effectsActive() const { return fxSnapshot.mode != PreviewPlayer::FXMode::off && !fxSlots.empty(); }
  bool fadesRequested() const { return curve.has_value() || fadeIn > 0 || fadeOut > 0; }
  // Anything but gain changes the sound.
  bool isProcessed() const;
  CompositionRenderer::Plan plan() const;
};
