// The composition sub-tests of the effect null test: the length and time map of a rendered
// composition, and a neutral composition export that must deliver the bare render's samples.
#include "probes/FXNullTest.h"
#include "probes/FXNullTestSupport.h"

#include "platform/files/FileIO.h"
#include "platform/media/AudioFileReader.h"
#include "render/CompositionRenderer.h"
#include "state/AudioFileOpener.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace FXNullTest {
namespace {

CompositionExportJob neutralJob(const std::string& sourceURL) {
  CompositionExportJob job;
  job.sourceURL = sourceURL;
  job.region = std::pair{0.2, 0.4};
  job.cycles = 3;
  job.fxSnapshot = {PreviewPlayer::FXMode::off, 0, std::nullopt};
  job.eq = EQSettings::flat();  // every band at 0 dB, both cut filters off: must change nothing
  job.naming = "suffix";
  job.bitDepth = "float32";
  return job;
}

}  // namespace

bool runCompositionTest(const std::string& sourceURL, double sampleRate, int64_t sourceFrames) {
  CompositionRenderer::Plan plan;
  plan.region = std::pair{0.2, 0.4};
  plan.cycles = 3;
  CompositionRenderer::Result result;
  try {
    result = CompositionRenderer::render(sourceURL, plan);
  } catch (const std::exception& error) {
    std::printf("composition: FAIL (%s)\n", error.what());
    return false;
  }
  // The region plays two extra times; output 0.4 s is where its second pass begins.
  const int64_t regionFrames = int64_t(sampleRate * 0.2);
  const int64_t expected = sourceFrames + 2 * regionFrames;
  const double head = result.sourceSeconds(0.1);
  const double secondPass = result.sourceSeconds(0.4);
  const bool pass = std::llabs(result.totalFrames - expected) <= 2 && std::fabs(head - 0.1) < 0.005 &&
                    std::fabs(secondPass - 0.2) < 0.005;
  std::printf("composition: frames=%lld expected=%lld map(0.4s)=%.3f head=%.3f  %s\n", (long long)result.totalFrames,
              (long long)expected, secondPass, head, passText(pass));
  return pass;
}

bool runCompositionExportNullTest(const std::string& sourceURL) {
  try {
    const auto job = neutralJob(sourceURL);
    const auto reference = CompositionRenderer::render(sourceURL, job.plan());
    const auto exported = renderCompositionExport(job);
    const int64_t frames = AudioFileOpener::open(exported)->length();
    const float maxDiff = maxAbsoluteDifference(reference.url, exported);
    const bool pass = maxDiff < 1e-6f && frames == reference.totalFrames;
    std::printf("composition export: frames=%lld assembled=%lld maxDiff=%.3e  %s\n", (long long)frames,
                (long long)reference.totalFrames, double(maxDiff), passText(pass));
    FileIO::removeFile(exported).ignore("clean-up of the probe's temporary files");
    FileIO::removeFile(reference.url).ignore("clean-up of the probe's temporary files");
    return pass;
  } catch (const std::exception& error) {
    std::printf("composition export: FAIL (%s)\n", error.what());
    return false;
  }
}

}  // namespace FXNullTest
