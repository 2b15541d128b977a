#include "audio/FadeCurveRenderer.h"

#include "audio/GainRender.h"
#include "platform/os/FileIO.h"
#include "platform/os/Folders.h"
#include "platform/os/Paths.h"
#include "platform/formats/Uuid.h"
#include "state/AudioFileOpener.h"

namespace FadeCurveRenderer {

std::string renderCurve(const std::string& path, const std::vector<CurvePoint>& points) {
  if (points.size() < 2) throw RenderError("Curve needs at least two points");
  auto source = AudioFileOpener::open(path);
  const double rate = source->processingFormat().sampleRate;
  if (!(rate > 0) || source->length() <= 0) throw RenderError("Source has no readable audio");
  std::string error;
  auto folder = Folders::temporaryFolder("TAMBRELIX-FadeCurves", &error);
  if (!folder) throw AudioFileError("Could not create the curve folder: " + error);
  const std::string output = Paths::join(*folder, Paths::boundedStem(path) + "_curve_" + Uuid::make().substr(0, 6) + ".wav");
  try {
    GainRender::render(*source, output,
                       [&](int64_t n) { return float(CurveEvaluation::evaluateCurve(points, double(n) / rate)); });
  } catch (...) {
    FileIO::removeFile(output);
    throw;
  }
  return output;
}

std::vector<CurvePoint> mirroredForPingPong(const std::vector<CurvePoint>& points, double regionLength) {
  std::vector<CurvePoint> out = points;
  for (auto it = points.rbegin(); it != points.rend(); ++it) out.push_back({2 * regionLength - it->t, it->v});
  return out;
}

}  // namespace FadeCurveRenderer
