#include "export/ExportEffectStage.h"

#include "audio/CurveEvaluation.h"
#include "platform/media/AudioFileReader.h"
#include "platform/queues/Log.h"
#include "state/AudioFileOpener.h"

#include <algorithm>
#include <cmath>

namespace ExportEffectStage {

double timeWrap(double t, const Range& range) {
  if (range.periodSeconds && *range.periodSeconds > 0) return std::fmod(t, *range.periodSeconds);
  return t;
}

double timeOffset(double t, const Range& range) { return range.startSeconds + timeWrap(t, range); }

double wetShare(const PreviewPlayer::FXSnapshot& snapshot, double sourceSeconds) {
  using Mode = PreviewPlayer::FXMode;
  if (snapshot.mode == Mode::off) return 0;
  if (snapshot.mode == Mode::insert) return 1;
  double w = snapshot.curve && snapshot.curve->size() >= 2
                 ? CurveEvaluation::evaluateCurve(*snapshot.curve, sourceSeconds)
                 : snapshot.level;
  if (std::isnan(w)) return 0;
  return std::clamp(w, 0.0, 1.0);
}

double wetAmount(double t, const PreviewPlayer::FXSnapshot& snapshot, const Range& range) {
  double u = timeWrap(t, range);
  double length = std::max(range.endSeconds - range.startSeconds, 0.0);
  double source = range.reverse && u >= length ? range.endSeconds - (u - length) : range.startSeconds + u;
  return wetShare(snapshot, source);
}

std::string renderWhole(const std::string& file, const std::vector<FXOfflineRenderer::Slot>& slots, bool includeTail,
                        const std::vector<FXParamCurve>& paramCurves, const std::function<double(double)>& paramTime,
                        const std::function<double(double)>& amount) {
  double rate = 0;
  int64_t length = 0;
  {
    auto reader = AudioFileOpener::open(file);
    rate = reader->processingFormat().sampleRate;
    length = reader->length();
  }
  if (!(rate > 0) || length < 1) return file;
  auto wet = FXOfflineRenderer::renderWet({.source = file,
                                           .endSeconds = double(length) / rate,
                                           .slots = slots,
                                           .includeTail = includeTail,
                                           .paramCurves = paramCurves,
                                           .paramTime = paramTime});
  int64_t tailFade = wet.tailFrames >= 1 ? int64_t(std::floor(rate * 0.008)) : 0;
  return FXOfflineRenderer::mixdown(file, 0, length, wet, amount, length + wet.tailFrames, rate, tailFade);
}

std::string apply(const std::string& file, const PreviewPlayer::FXSnapshot& snapshot,
                  const std::vector<FXOfflineRenderer::Slot>& slots, const Range& range, bool includeTail,
                  const std::vector<FXParamCurve>& paramCurves) {
  if (snapshot.mode == PreviewPlayer::FXMode::off || slots.empty()) return file;
  try {
    return renderWhole(
        file, slots, includeTail, paramCurves, [range](double t) { return timeOffset(t, range); },
        [snapshot, range](double t) { return wetAmount(t, snapshot, range); });
  } catch (const std::exception& error) {
    Log::write(std::string("TAMBRELIX: FX export failed, falling back to dry export: ") + error.what());
    return file;
  }
}

}  // namespace ExportEffectStage
