// The offline renders on a 10-minute stereo 48 kHz float WAV, each timed beside the same job done
// by an outside tool on the same file in the same run: normalize (sox --norm=-1), reverse (sox
// reverse), pitch +300 cents (the rubberband command-line tool with the same finer engine our
// offline pitch uses) and a seamless loop (a sox trim of the same range). Goal: every ratio at most 1.0, memory bounded
// (blocks, never whole files).
#include "BenchFixture.h"
#include "BenchSupport.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "render/NormalizeRenderer.h"
#include "render/PitchRenderer.h"
#include "render/ReverseExporter.h"
#include "render/SeamlessLoopExporter.h"

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

long peakResidentMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

}  // namespace

int main() {
  auto folder = Folders::temporaryFolder("TAMBRELIX-bench-render");
  if (!folder) {
    std::puts("RenderBench: no temporary folder");
    return 1;
  }
  const std::string source = Paths::join(*folder, "ten-minutes.wav");
  BenchFixture::writeTones(source, 600);
  const std::string out = Paths::join(*folder, "reference.wav");
  BenchSupport::runOnce({"cat", source});  // page cache warm for both sides

  std::vector<std::string> rendered;  // removed at the end: they live in the shared temporary folders
  struct Job {
    const char* name;
    std::function<void()> ours;
    std::vector<std::string> reference;
  } jobs[] = {
      {"normalize -1 dBFS",
       [&] { rendered.push_back(NormalizeRenderer::normalizePeak(source, 0.8912509f)); },
       {"sox", "--norm=-1", source, out}},
      {"reverse",
       [&] { rendered.push_back(ReverseExporter::renderReversed(source, std::nullopt)); },
       {"sox", source, out, "reverse"}},
      {"pitch +300 cents",
       [&] { rendered.push_back(PitchRenderer::render(source, 300)); },
       {"rubberband", "-3", "-p", "3", source, out}},
      {"seamless loop 1-599 s",
       [&] { rendered.push_back(SeamlessLoopExporter::exportSeamlessLoop(source, 1, 599, 0.1, false, false)); },
       {"sox", source, out, "trim", "1", "=599"}},
  };
  std::printf("%-24s %10s %12s %8s\n", "render", "ours", "reference", "ratio");
  for (const auto& job : jobs) {
    const double ours = BenchSupport::bestOf(1, job.ours);
    const auto theirs = BenchSupport::runOnce(job.reference);
    if (!theirs) {
      std::printf("%-24s %8.2f s %12s %8s\n", job.name, ours, ("(no " + job.reference[0] + ")").c_str(), "-");
      continue;
    }
    std::printf("%-24s %8.2f s %10.2f s %8.2f (goal <= 1.00)\n", job.name, ours, *theirs, ours / *theirs);
  }
  std::printf("peak resident memory: %ld MB (the source is %lld MB)\n", peakResidentMb(),
              (long long)(FileIO::size(source).value_or(0) >> 20));
  FileIO::removeTree(*folder).ignore("clean-up of the bench's temporary folder");
  for (const auto& path : rendered) {
    FileIO::removeFile(path).ignore("clean-up of a rendered file");
    // The normalized copy sits in a folder of its own.
    if (Paths::lastComponent(Paths::parent(Paths::parent(path))) == "TAMBRELIX-Normalized")
      FileIO::removeTree(Paths::parent(path)).ignore("clean-up of the normalized copy's folder");
  }
  return 0;
}
