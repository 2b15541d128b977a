// Key, source pitch, fingerprint and transient map of a 60 s stereo 48 kHz file: each one's
// time and real-time factor (audio seconds analysed per second of work), and source pitch and
// the transient map beside aubiopitch and aubioonset on the same audio (goal: no slower). Source
// pitch reads only the first 30 s, so both sides of its comparison get a 30 s file.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "analysis/KeyAnalyzer.h"
#include "analysis/SoundSimilarity.h"
#include "analysis/TransientFinder.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/media/AudioFileWriter.h"

namespace {

constexpr double kRate = 48000;
constexpr double kSeconds = 60;
constexpr double kPitchSeconds = 30;

// Chords with a kick every half second and a little noise: tonal and percussive at once.
std::string writeFixture(const std::string& folder, double seconds, const std::string& name) {
  const auto frames = static_cast<size_t>(kRate * seconds);
  std::vector<float> left(frames), right(frames);
  std::mt19937 generator(42);
  std::uniform_real_distribution<float> noise(-1, 1);
  const double chord[] = {220.0, 261.63, 329.63};
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    double v = 0;
    for (double hz : chord) v += 0.1 * std::sin(2 * M_PI * hz * t);
    const double sinceKick = std::fmod(t, 0.5);
    v += 0.6 * std::exp(-12 * sinceKick) * std::sin(2 * M_PI * 60 * sinceKick);
    left[i] = static_cast<float>(v) + 0.01f * noise(generator);
    right[i] = static_cast<float>(v) + 0.01f * noise(generator);
  }
  const std::string path = Paths::join(folder, name);
  AudioWriterSettings settings;
  settings.sampleRate = kRate;
  settings.channelCount = 2;
  auto writer = AudioFileWriter::create(path, settings);
  const float* channels[] = {left.data(), right.data()};
  writer->write(channels, static_cast<uint32_t>(frames));
  writer->close();
  return path;
}

double measure(const char* name, double audioSeconds, const std::function<void()>& work) {
  const double seconds = BenchSupport::bestOf(3, work);
  std::printf("%-12s %8.1f ms  real-time factor %7.1f x\n", name, seconds * 1000, audioSeconds / seconds);
  return seconds;
}

void compare(const char* name, double ours, const char* tool, const std::string& path) {
  auto reference = BenchSupport::bestOf(3, std::vector<std::string>{tool, "-i", path});
  if (!reference) {
    std::printf("%-12s %s did not run (install aubio-tools)\n", name, tool);
    return;
  }
  std::printf("%-12s %8.1f ms  %s %8.1f ms  ratio %5.2f (goal <= 1.00)\n", name, ours * 1000, tool, *reference * 1000,
              ours / *reference);
}

}  // namespace

int main() {
  const auto folder = Folders::temporaryFolder("TAMBRELIX-analysis-bench");
  if (!folder) {
    std::printf("no temporary folder\n");
    return 1;
  }
  const std::string path = writeFixture(*folder, kSeconds, "analysis-bench.wav");
  const std::string pitchPath = writeFixture(*folder, kPitchSeconds, "pitch-bench.wav");
  // Key reads at most 180 s, pitch and fingerprint 30 s, the transient map the whole file.
  measure("key", kSeconds, [&] { KeyAnalyzer::analyzeFile(path); });
  const double pitch = measure("pitch", kPitchSeconds, [&] { KeyAnalyzer::analyzeSourcePitch(pitchPath); });
  measure("fingerprint", 30, [&] { SoundSimilarity::fingerprint(path); });
  const double transients = measure("transients", kSeconds, [&] {
    TransientFinder::clearMapCache();
    TransientFinder::map(path);
  });
  compare("pitch", pitch, "aubiopitch", pitchPath);
  compare("transients", transients, "aubioonset", path);
  FileIO::removeTree(*folder).ignore("clean-up of the bench's temporary folder");
  return 0;
}
