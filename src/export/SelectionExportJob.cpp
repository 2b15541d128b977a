#include "export/SelectionExportJob.h"

#include "audio/FadeCurveRenderer.h"
#include "platform/media/AudioFileReader.h"
#include "state/AudioFileOpener.h"

#include <algorithm>
#include <cmath>

SelectionExportJob SelectionExportJob::heldInSource() const {
  SelectionExportJob held = *this;
  double length = 0;
  try {
    auto reader = AudioFileOpener::open(sourceURL);
    const double rate = reader->processingFormat().sampleRate;
    if (!(rate > 0)) return held;
    length = double(reader->length()) / rate;
  } catch (const std::exception&) {
    return held;
  }
  // NaN is not expected here; it would take the lower bound.
  held.startSeconds = std::isnan(startSeconds) ? 0 : std::clamp(startSeconds, 0.0, length);
  held.endSeconds = std::isnan(endSeconds) ? held.startSeconds : std::clamp(endSeconds, held.startSeconds, length);
  return held;
}

std::optional<SelectionExportJob> SelectionExportJob::leadInJob(const SelectionExportJob& job) {
  if (!(job.loopFade > 0) || job.reverse || job.mirror || job.seamFromEnd || !(job.startSeconds > 0.05))
    return std::nullopt;
  SelectionExportJob lead = job;
  lead.startSeconds = 0;
  lead.endSeconds = job.startSeconds;
  lead.reverse = false;
  lead.loopFade = 0;
  lead.mirror = false;
  lead.seamFromEnd = false;
  lead.fadeOut = 0;
  lead.curve.reset();
  lead.fadeOutShape = -0.35;
  lead.fxTail = false;
  lead.cycles = 1;
  lead.suffixOverride = "lead-in";
  lead.compositionFadeIn = 0;
  lead.compositionFadeOut = 0;
  lead.skipVerify = false;
  lead.loopContext = false;
  return lead;
}

std::optional<std::vector<CurvePoint>> SelectionExportJob::exportCurve(
    const std::optional<std::vector<CurvePoint>>& fadeCurve, double startSeconds, double endSeconds, bool reverse) {
  if (!fadeCurve || fadeCurve->size() < 2) return std::nullopt;
  std::vector<CurvePoint> shifted = *fadeCurve;
  for (auto& point : shifted) point.t -= startSeconds;
  if (reverse) return FadeCurveRenderer::mirroredForPingPong(shifted, endSeconds - startSeconds);
  return shifted;
}
