// A selection export of 30 s from a one-minute stereo 48 kHz float WAV with pitch, EQ, fades and
// one effect, timed beside a plain copy of the source (cp), and a render-cache hit of the same job
// timed beside a copy of the finished file. Goal: the cache hit within 2 x the copy of the result.
#include "BenchFixture.h"
#include "BenchSupport.h"
#include "export/ExportRenderCache.h"
#include "export/SelectionRenderPipeline.h"
#include "platform/os/FileIO.h"
#include "platform/os/Folders.h"
#include "platform/os/Paths.h"

#include <cstdio>
#include <string>

int main() {
  auto folder = Folders::temporaryFolder("TAMBRELIX-bench-export");
  if (!folder) {
    std::puts("ExportBench: no temporary folder");
    return 1;
  }
  const std::string source = Paths::join(*folder, "one-minute.wav");
  BenchFixture::writeTones(source, 60);
  const std::string copy = Paths::join(*folder, "copy.wav");
  BenchSupport::runOnce({"cat", source});

  SelectionExportJob job;
  job.sourceURL = source;
  job.startSeconds = 10;
  job.endSeconds = 40;
  job.pitchCents = 300;
  job.eq.bands[2].gain = 6;
  job.fadeIn = job.fadeOut = 0.5;
  job.fxSnapshot.mode = PreviewPlayer::FXMode::insert;
  job.fxSlots = {{"61756678.64656c79.6170706c", std::nullopt, false, nullptr}};  // the built-in delay
  job.naming = "suffix";
  job.bitDepth = "int24";

  ExportRenderCache cache;
  std::string result;
  const double render =
      BenchSupport::bestOf(1, [&] { result = SelectionRenderPipeline::renderCached(job, {}, {}, cache); });
  FileIO::removeFile(copy).ignore("the cp below makes it again");
  const auto sourceCopy = BenchSupport::runOnce({"cp", source, copy});
  const double hit = BenchSupport::bestOf(5, [&] { SelectionRenderPipeline::renderCached(job, {}, {}, cache); });
  FileIO::removeFile(copy).ignore("the cp below makes it again");
  const auto resultCopy = BenchSupport::bestOf(5, {"cp", "-f", result, copy});

  std::printf("%-28s %10s %12s %8s\n", "export", "ours", "reference", "ratio");
  std::printf("%-28s %9.3fs %11.4fs %8.1f\n", "30 s export vs cp source", render, sourceCopy.value_or(NAN),
              sourceCopy ? render / *sourceCopy : NAN);
  std::printf("%-28s %9.4fs %11.4fs %8.2f  (goal <= 2)\n", "cache hit vs cp result", hit, resultCopy.value_or(NAN),
              resultCopy ? hit / *resultCopy : NAN);
  FileIO::removeFile(copy).ignore("clean-up of a bench copy");
  FileIO::removeFile(source).ignore("clean-up of the bench source");
  FileIO::removeTree(Paths::parent(result)).ignore("clean-up of the render folder");
  return 0;
}
