/*
 * Turns a clip's fades into a curve and has FadeCurveRenderer render the trimmed range with it;
 * without a fade, or when rendering throws, the clip's own path is the answer, and frameInFile
 * tells the two cases apart by comparing paths.
 */
#include "compose/MixCurveBaker.h"

#include "audio/FadeCurveRenderer.h"
#include "platform/media/AudioFileReader.h"
#include "platform/queues/Log.h"

#include <algorithm>

namespace MixCurveBaker {

std::optional<std::vector<CurvePoint>> materializedFadePoints(const MixTrack& track) {
  const double ts = track.trimStart, te = track.trimEnd, fi = track.fadeInSeconds, fo = track.fadeOutSeconds;
  std::vector<CurvePoint> points;
  if (fi > 0) {
    points = {{ts, 0}, {std::min(ts + fi, te), 1}};
  } else if (fo > 0) {
    points = {{ts, 1}};
  } else {
    return std::nullopt;
  }
  if (fo > 0) {
    points.push_back({std::max(ts, te - fo), 1});
    points.push_back({te, 0});
  } else {
    points.push_back({te, 1});
  }
  // Overlapping fades put the points out of order: a trim of 0 to 10 with 8 in and 5 out gives
  // times 0, 8, 5, 10, sorted to 0, 5, 8, 10.
  std::stable_sort(points.begin(), points.end(), [](const CurvePoint& a, const CurvePoint& b) { return a.t < b.t; });
  return points;
}

std::string sourceURL(const MixTrack& track) {
  std::vector<CurvePoint> curve;
  if (track.fadeCurve && track.fadeCurve->size() > 3) {
    const auto& flat = *track.fadeCurve;
    // Flat pairs of time and value; a lone last number is dropped.
    for (size_t i = 0; i + 1 < flat.size(); i += 2) curve.push_back({flat[i], flat[i + 1]});
  } else if (auto points = materializedFadePoints(track)) {
    curve = *points;
  } else {
    return track.path;
  }
  if (curve.size() < 2) return track.path;
  try {
    return FadeCurveRenderer::renderCurveRange(track.path, curve, track.trimStart, track.trimEnd);
  } catch (const std::exception&) {
    Log::write("TAMBRELIX: MixCurveBaker - curve render failed for " + track.path + ", using dry source");
    return track.path;
  }
}

int64_t frameInFile(const MixTrack& track, const std::string& file, double rate, int64_t sourceFrame) {
  if (file == track.path) return sourceFrame;
  // A copy begins at trimStart: at rate 48000 and trimStart 2, source frame 120000 is its frame
  // 24000.
  return sourceFrame - FadeCurveRenderer::rangeStartFrame(track.trimStart, rate);
}

}  // namespace MixCurveBaker
