#pragma once
// The export plan: a small JSON object the page sends with its plan-based exports, read loosely
// (a number or a boolean serves for any key, anything else counts as absent), and the job it
// becomes together with the state gathered on the main thread at the moment of the request.
#include "export/SelectionExportJob.h"
#include "state/AppSettings.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ExportPlan {

// More repetitions than this are rendered as this many: each one costs a whole cycle of audio.
inline constexpr int maxCycles = 1000;

// A repetition count asked for: the fraction dropped toward zero, held within 1 ... maxCycles (NaN is 1).
int heldCycles(double cycles);

struct Values {
  double start = 0;
  double end = 0;
  bool reverse = false;
  double loopFade = 0;
  bool mirror = false;
  bool seamFromEnd = false;
  int cycles = 1;
  bool loop = false;
  bool operator==(const Values&) const = default;
};

// None for text that is not a JSON object, a missing or non-number "start" or "end", a range of
// 0.01 s or less, or any of the plan's numbers not finite. "cycles" drops its fraction toward
// zero and is held within 1 ... maxCycles.
std::optional<Values> read(std::string_view text);

// What a job takes from the audition player, the live effect chain and the settings.
struct Sources {
  double fadeIn = 0, fadeOut = 0;
  double fadeInShape = -0.35, fadeOutShape = -0.35;
  double pitchCents = 0, gainDb = 0;
  EQSettings eq = EQSettings::flat();
  PreviewPlayer::FXSnapshot fxSnapshot;
  std::optional<std::vector<CurvePoint>> fadeCurve;
  std::vector<FXOfflineRenderer::Slot> fxSlots;  // states captured, no live unit
  bool fxTail = false;
  std::string naming, bitDepth;
  int64_t sampleRate = 0;
  double compositionFadeIn = 0, compositionFadeOut = 0;

  // Main thread: reads the player's current values.
  static Sources gather(const PreviewPlayer& player, std::vector<FXOfflineRenderer::Slot> exportSlots,
                        const AppSettings& settings);

  // Sets the fields every kind of export job takes as they are; the fade curve is the job's own.
  template <typename Job>
  void copyInto(Job& job) const {
    job.fadeIn = fadeIn;
    job.fadeOut = fadeOut;
    job.fadeInShape = fadeInShape;
    job.fadeOutShape = fadeOutShape;
    job.fxSnapshot = fxSnapshot;
    job.fxSlots = fxSlots;
    job.fxTail = fxTail;
    job.pitchCents = pitchCents;
    job.gainDb = gainDb;
    job.eq = eq;
    job.naming = naming;
    job.bitDepth = bitDepth;
    job.sampleRate = sampleRate;
    job.compositionFadeIn = compositionFadeIn;
    job.compositionFadeOut = compositionFadeOut;
  }
};

std::optional<SelectionExportJob> selectionExportJob(std::string_view planText, const std::string& sourceURL,
                                                     const Sources& sources);
// The job of plan values already read.
SelectionExportJob selectionExportJob(const Values& plan, const std::string& sourceURL, const Sources& sources);

}  // namespace ExportPlan
