// A selection export of 30 s from a one-minute stereo 48 kHz float WAV with pitch, EQ, fades and
// one effect, timed beside outside tools doing the same work on the same file into the same
// format: sox trims, the rubberband command-line tool (the finer engine our pitch uses) shifts
// the pitch, and sox applies the EQ peak, the delay's echoes and the fades and writes 24-bit WAV.
// A render-cache hit of the same job is timed beside a copy of the finished file. Goal: the cache
// hit within 2 x the copy of the result. Everything the run writes, the export's own
// intermediate files included, goes into one temporary folder that is removed at the end.
#include "BenchFixture.h"
#include "BenchSupport.h"
#include "export/ExportRenderCache.h"
#include "export/SelectionRenderPipeline.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
  auto folder = Folders::temporaryFolder("TAMBRELIX-bench-export");
  if (!folder) {
    std::puts("ExportBench: no temporary folder");
    return 1;
  }
  // The export's stages make their temporary folders under TMPDIR: inside this run's folder.
  setenv("TMPDIR", folder->c_str(), 1);
  const std::string source = Paths::join(*folder, "one-minute.wav");
  BenchFixture::writeTones(source, 60);
  BenchSupport::runOnce({"cat", source});

  SelectionExportJob job;
  job.sourceURL = source;
  job.startSeconds = 10;
  job.endSeconds = 40;
  job.pitchCents = 300;
  job.eq.bands[2].gain = 6;  // the 400 Hz peak, 1.2 octaves wide
  job.fadeIn = job.fadeOut = 0.5;
  job.fxSnapshot.mode = PreviewPlayer::FXMode::insert;
  // The built-in delay at its defaults: 1 s, 50 % feedback, 50 % wet.
  job.fxSlots = {{"61756678.64656c79.6170706c", std::nullopt, false, nullptr}};
  job.naming = "suffix";
  job.bitDepth = "int24";

  ExportRenderCache cache;
  std::string result;
  const double render =
      BenchSupport::bestOf(1, [&] { result = SelectionRenderPipeline::renderCached(job, {}, {}, cache); });
  const std::string trimmed = Paths::join(*folder, "sox-trim.wav");
  const std::string shifted = Paths::join(*folder, "rubberband-pitch.wav");
  const std::string finished = Paths::join(*folder, "sox-export.wav");
  const auto tools =
      BenchSupport::runOnce({"bash", "-c",
                             "sox '" + source + "' '" + trimmed + "' trim 10 30 && rubberband -q -3 -p 3 '" + trimmed +
                                 "' '" + shifted + "' && sox '" + shifted + "' -b 24 -e signed-integer '" + finished +
                                 "' equalizer 400 1.2o 6 echos 1 0.5 1000 0.5 2000 0.25 fade 0.5 30 0.5"});
  const double hit = BenchSupport::bestOf(5, [&] { SelectionRenderPipeline::renderCached(job, {}, {}, cache); });
  const std::string copy = Paths::join(*folder, "copy.wav");
  const auto resultCopy = BenchSupport::bestOf(5, {"cp", "-f", result, copy});

  std::printf("%-34s %10s %12s %8s\n", "export", "ours", "reference", "ratio");
  std::printf("%-34s %9.3fs %11.3fs %8.2f\n", "30 s export vs sox+rubberband+sox", render, tools.value_or(NAN),
              tools ? render / *tools : NAN);
  if (!tools) std::puts("  (the outside tools did not run: install sox and rubberband)");
  std::printf("%-34s %9.4fs %11.4fs %8.2f  (goal <= 2)\n", "cache hit vs cp result", hit, resultCopy.value_or(NAN),
              resultCopy ? hit / *resultCopy : NAN);
  FileIO::removeTree(*folder).ignore("clean-up of the bench's temporary folder");
  return 0;
}
