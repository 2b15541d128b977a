// Mixdown of 16 clips of 30 s each (44.1 kHz stereo float, varied offsets, gains and pans) beside
// sox mixing the same 16 files into one (`sox -m`). Goal: at least 50 x real time on one core.
#include "BenchSupport.h"
#include "compose/MixRenderer.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"

#include <cstdio>

// Has sox write sixteen sine clips and, in the same loop, fills both the track list for the premix
// and sox's argument list, so both sides mix the same files. Each side runs three times and its
// best time is printed. The goal is only printed: a slow result still returns 0.
int main() {
  auto folder = Folders::temporaryFolder("TAMBRELIX-bench-mix");
  if (!folder) {
    std::puts("MixBench: no temporary folder");
    return 1;
  }
  std::vector<MixTrack> tracks;
  std::vector<std::string> soxMix = {"sox", "-m"};
  for (int i = 0; i < 16; ++i) {
    const std::string path = Paths::join(*folder, "clip" + std::to_string(i) + ".wav");
    if (!BenchSupport::runOnce({"sox", "-n", "-r", "44100", "-e", "floating-point", "-b", "32", "-c", "2", path,
                                "synth", "30", "sine", std::to_string(110 + 20 * i), "vol", "0.1"})) {
      std::puts("MixBench: sox could not write the fixtures (install sox)");
      FileIO::removeTree(*folder).ignore("clean-up before giving up");
      return 1;
    }
    MixTrack t;
    t.id = std::to_string(i);
    t.path = path;
    t.trimEnd = 30;
    t.offsetSeconds = 0.25 * i;
    t.gain = 0.5 + 0.03 * i;
    // Runs from -1 at clip 0 through 0 at clip 8 to 0.875 at clip 15.
    t.pan = -1 + 0.125 * i;
    tracks.push_back(t);
    soxMix.push_back(path);
  }
  const std::string soxOut = Paths::join(*folder, "sox-mix.wav");
  // sox takes the last file name as its output, so this must follow every clip.
  soxMix.push_back(soxOut);
  // The last clip starts at 0.25 * 15 = 3.75 s, so the premix lasts 33.75 s.
  const double mixLength = 30 + 0.25 * 15;
  std::string produced;
  const double ours = BenchSupport::bestOf(3, [&] {
    auto result = MixRenderer::premix(tracks);
    // Empty on the first run, when there is nothing to delete yet.
    if (!produced.empty()) FileIO::removeFile(produced).ignore("the previous run's premix; only disk room");
    produced = result.url;
  });
  auto sox = BenchSupport::bestOf(3, soxMix);
  std::printf("premix 16 x 30 s: %8.1f ms  (%.0f x real time; goal >= 50 x)\n", ours * 1000, mixLength / ours);
  // sox gets no offsets, so its mix lasts 30 s.
  if (sox) std::printf("sox -m same 16:   %8.1f ms  (%.0f x real time)\n", *sox * 1000, 30 / *sox);
  FileIO::removeFile(produced).ignore("clean-up of the last premix");
  FileIO::removeTree(*folder).ignore("clean-up of the bench's temporary folder");
  return 0;
}
