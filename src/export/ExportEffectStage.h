#pragma once
// The export's pass through the effect slots a job captured: an offline wet render of the whole
// file mixed with the dry file by the effect mode, wet level and wet-level curve. File time maps
// to source time over the exported range, folded back for a ping-pong and wrapped per cycle for
// loops. Never fails: every failure leaves the file dry. Render thread.
#include "audition/PreviewPlayer.h"
#include "fx/FXOfflineRenderer.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ExportEffectStage {

struct Range {
  double startSeconds = 0;  // the source range the file stands for
  double endSeconds = 0;
  bool reverse = false;                 // forward over the range, then backward
  std::optional<double> periodSeconds;  // file time wraps every period (loop cycles)
};

// File time wrapped by the period, when it is above 0.
double timeWrap(double t, const Range& range);
// The source time of file time t for the effects' automation.
double timeOffset(double t, const Range& range);
// The wet share at a source time: 1 in insert mode, the curve (two or more points) or the level
// in fade mode, clamped to 0 ... 1 (not a number: 0); 0 when off.
double wetShare(const PreviewPlayer::FXSnapshot& snapshot, double sourceSeconds);
// The wet share at file time t, mapped to source time over the range.
double wetAmount(double t, const PreviewPlayer::FXSnapshot& snapshot, const Range& range);

// The whole file through the slots, mixed with the dry file by amount(file seconds); the file
// itself when it is empty. Throws what the renderers throw.
std::string renderWhole(const std::string& file, const std::vector<FXOfflineRenderer::Slot>& slots, bool includeTail,
                        const std::vector<FXParamCurve>& paramCurves, const std::function<double(double)>& paramTime,
                        const std::function<double(double)>& amount);

// The mixed file, or the file itself when the mode is off, there are no slots, it is empty or
// anything fails (logged).
std::string apply(const std::string& file, const PreviewPlayer::FXSnapshot& snapshot,
                  const std::vector<FXOfflineRenderer::Slot>& slots, const Range& range, bool includeTail,
                  const std::vector<FXParamCurve>& paramCurves);

}  // namespace ExportEffectStage
