#pragma once
// One export of a selection of the loaded sound, frozen at the moment of the request: the range,
// how it becomes a loop, the processing, the format and the naming. A plain value that render
// threads read without touching live state; the render cache keys finished files by its fields.
#include "audio/CurveEvaluation.h"
#include "audio/EQSettings.h"
#include "audition/PreviewPlayer.h"
#include "fx/FXOfflineRenderer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct SelectionExportJob {
  std::string sourceURL;
  double startSeconds = 0;
  double endSeconds = 0;
  bool reverse = false;
  double loopFade = 0;
  bool mirror = false;
  bool seamFromEnd = false;
  double fadeIn = 0;
  double fadeOut = 0;
  std::optional<std::vector<CurvePoint>> curve;  // seconds from the export's start
  double fadeInShape = -0.35;
  double fadeOutShape = -0.35;
  PreviewPlayer::FXSnapshot fxSnapshot;
  std::vector<FXOfflineRenderer::Slot> fxSlots;
  bool fxTail = false;
  double pitchCents = 0;
  double gainDb = 0;
  EQSettings eq = EQSettings::flat();
  int cycles = 1;
  std::string naming;
  std::string bitDepth;
  int64_t sampleRate = 0;
  std::optional<std::string> suffixOverride;
  double compositionFadeIn = 0;
  double compositionFadeOut = 0;
  bool skipVerify = false;
  bool loopContext = false;

  bool isLoopBake() const { return loopFade > 0 || mirror || seamFromEnd || cycles > 1; }
  bool effectsActive() const { return fxSnapshot.mode != PreviewPlayer::FXMode::off && !fxSlots.empty(); }
  bool fadesRequested() const { return curve.has_value() || fadeIn > 0 || fadeOut > 0; }

  // The job with its range held inside its source, as the renderers cut it: the start within
  // 0 and the source's length, the end within the start and that length. Unchanged when the
  // source cannot be read. Reads the source's header.
  SelectionExportJob heldInSource() const;

  // The part before a crossfaded loop that starts inside the sound, as a file of its own with
  // the same processing and no tail; none for any other job.
  static std::optional<SelectionExportJob> leadInJob(const SelectionExportJob& job);

  // The audition fade curve in the time of [start, end): shifted by -start, mirrored over both
  // passes for a ping-pong; none for fewer than two points.
  static std::optional<std::vector<CurvePoint>> exportCurve(const std::optional<std::vector<CurvePoint>>& fadeCurve,
                                                            double startSeconds, double endSeconds, bool reverse);
};
