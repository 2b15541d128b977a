#include "audio/FadeCurveRenderer.h"

#include "audio/GainRender.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/formats/Uuid.h"
#include "state/AudioFileOpener.h"

#include <algorithm>
#include <optional>

namespace FadeCurveRenderer {

namespace {

// The whole source when endSeconds is none.
std::string renderFrames(const std::string& path, const std::vector<CurvePoint>& points, double startSeconds,
                         std::optional<double> endSeconds) {
  if (points.size() < 2) throw RenderFailure("Curve needs at least two points");
  auto source = AudioFileOpener::open(path);
  const double rate = source->processingFormat().sampleRate;
  const int64_t length = source->length();
  if (!(rate > 0) || length <= 0) throw RenderFailure("Source has no readable audio");
  const int64_t first = std::min(rangeStartFrame(startSeconds, rate), length);
  int64_t count = length - first;
  if (endSeconds) {
    const double frames = std::max(rate * (*endSeconds - std::max(startSeconds, 0.0)), 0.0) + 1;
    if (frames < double(count)) count = int64_t(frames);
  }
  std::string error;
  auto folder = Folders::temporaryFolder("TAMBRELIX-FadeCurves", &error);
  if (!folder) throw AudioFileError("Could not create the curve folder: " + error);
  const std::string output =
      Paths::join(*folder, Paths::boundedStem(path) + "_curve_" + Uuid::make().substr(0, 6) + ".wav");
  try {
    GainRender::renderRange(*source, output, first, count,
                            [&](int64_t n) { return float(CurveEvaluation::evaluateCurve(points, double(n) / rate)); });
  } catch (...) {
    FileIO::removeFile(output).ignore("best effort: the render's own error is what the caller hears");
    throw;
  }
  return output;
}

}  // namespace

std::string renderCurve(const std::string& path, const std::vector<CurvePoint>& points) {
  return renderFrames(path, points, 0, std::nullopt);
}

std::string renderCurveRange(const std::string& path, const std::vector<CurvePoint>& points, double startSeconds,
                             double endSeconds) {
  return renderFrames(path, points, startSeconds, endSeconds);
}

int64_t rangeStartFrame(double startSeconds, double rate) { return int64_t(rate * std::max(startSeconds, 0.0)); }

std::vector<CurvePoint> mirroredForPingPong(const std::vector<CurvePoint>& points, double regionLength) {
  std::vector<CurvePoint> out = points;
  for (auto it = points.rbegin(); it != points.rend(); ++it) out.push_back({2 * regionLength - it->t, it->v});
  return out;
}

}  // namespace FadeCurveRenderer
