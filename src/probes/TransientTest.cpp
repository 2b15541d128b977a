/*
 * Synthesises a drum beat with known hit times, writes it to a temporary audio file and checks
 * that a finder moves cursors placed around the kicks and snares back to the hits. The same time
 * constants drive both the synthesis and the judging, so they cannot drift apart. A final check
 * wants a quiet hi-hat found at sensitivity 0. If the file cannot be written, the test fails
 * before the finder is called.
 */
#include "probes/TransientTest.h"

#include <cmath>
#include <random>

#include "analysis/TransientFinder.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/media/AudioFileWriter.h"
#include "probes/support/AnalysisProbeText.h"
#include "probes/support/ProbeSupport.h"

using AnalysisProbeText::format;

namespace TransientTest {

namespace {

constexpr double kRate = 48000;
// 192000 / 48000 = 4 s. The last snare starts at 3.6 s and lasts 0.2 s, so it fits whole.
constexpr size_t kLength = 192000;
const double kKicks[] = {0.1, 1.1, 2.1, 3.1};
const double kSnares[] = {0.6, 1.6, 2.6, 3.6};

}  // namespace

// One generator feeds the background, then the snares, then the hats; changing that order changes
// the samples for a given seed.
std::vector<float> beat(unsigned seed) {
  std::vector<float> x(kLength, 0.0f);
  std::mt19937 generator(seed);
  // The distribution excludes its upper bound, so the next double above 1.0 is given to let 1.0
  // itself occur.
  std::uniform_real_distribution<double> uniform(-1.0, std::nextafter(1.0, 2.0));
  for (size_t i = 0; i < kLength; ++i) {
    const double t = static_cast<double>(i) / kRate;
    x[i] += static_cast<float>(0.12 * std::sin(2 * M_PI * 55 * t) + 0.003 * uniform(generator));
  }
  const auto addHit = [&](double at, size_t length, const std::function<double(double)>& value) {
    const auto first = static_cast<size_t>(at * kRate);
    for (size_t j = 0; j < length && first + j < kLength; ++j) {
      x[first + j] += static_cast<float>(value(static_cast<double>(j) / kRate));
    }
  };
  for (double hit : kKicks) {
    addHit(hit, 12000, [](double t) {
      return 0.8 * std::exp(-12 * t) *
             std::sin(2 * M_PI * (50 + 100 * std::exp(-30 * t)) * t * (1 + 0.5 * std::exp(-30 * t)));
    });
  }
  for (double hit : kSnares) {
    addHit(hit, 9600, [&](double t) {
      return std::exp(-25 * t) * (0.45 * uniform(generator) + 0.25 * std::sin(2 * M_PI * 185 * t));
    });
  }
  double previous = 0;
  // Hats fall every 125 ms from 0.1 s: k = 0 and k = 4 coincide with a kick and a snare, while k =
  // 3 lands alone at 0.475 s. The last one, at 3.975 s, is cut short by the end of the buffer.
  for (int k = 0; k < 32; ++k) {
    addHit(0.1 + 0.125 * k, 1920, [&](double t) {
      const double noise = uniform(generator);
      const double value = 0.12 * std::exp(-120 * t) * (noise - previous);
      previous = noise;
      return value;
    });
  }
  return x;
}

bool isHit(double found, double truth) { return found >= truth - 0.003 && found <= truth + 0.001; }

bool run(const Finder& finder) {
  const std::vector<float> samples = beat(1234);
  std::string path;
  try {
    std::string error;
    const auto folder = Folders::temporaryBase(&error);
    if (!folder) throw AudioFileError(error.empty() ? "no temporary folder" : error);
    path = Paths::join(*folder, "tambrelix-transient-beat.wav");
    AudioWriterSettings settings;
    settings.sampleRate = kRate;
    settings.channelCount = 1;
    auto writer = AudioFileWriter::create(path, settings);
    const float* channels[] = {samples.data()};
    writer->write(channels, static_cast<uint32_t>(samples.size()));
    writer->close();
  } catch (const std::exception& error) {
    ProbeSupport::line(std::string("transient test: FAIL (") + error.what() + ")");
    return false;
  }

  bool passed = true;
  for (double s : {1.0, 0.5}) {
    // Sensitivity 0.5 gives 0.06 + 0.095 = 0.155 s and 1.0 gives 0.25 s. The largest offset is
    // 0.08 s, so no cursor is skipped: 8 hits with 8 offsets make 64 tests per sensitivity.
    const double radius = s < 1 ? 0.06 + 0.19 * std::max(s, 0.0) : 0.25;
    int tests = 0, hits = 0;
    std::string firstMiss;
    const std::pair<const char*, const double*> groups[] = {{"basari", kKicks}, {"virveli", kSnares}};
    for (const auto& [group, times] : groups) {
      for (int i = 0; i < 4; ++i) {
        const double h = times[i];
        for (double d : {-0.08, -0.05, -0.03, -0.015, 0.015, 0.03, 0.05, 0.08}) {
          if (std::fabs(d) > radius) continue;
          ++tests;
          const auto u = finder(path, h + d, s);
          if (u && isHit(*u, h)) {
            ++hits;
          } else if (firstMiss.empty()) {
            const std::string answer = u ? format("%.4f (%+.1f ms)", *u, (*u - h) * 1000) : "ei iskua";
            firstMiss = format("%s %.3f s, rajain %+.0f ms -> %s", group, h, d * 1000, answer.c_str());
          }
        }
      }
    }
    const std::string suffix = firstMiss.empty() ? "" : "  esim. " + firstMiss;
    ProbeSupport::line(
        format("  %s herkkyys %.1f: osui basariin/virveliin %d/%d %s", "uusi", s, hits, tests, suffix.c_str()));
    passed = passed && hits == tests;
  }

  // The hat with k = 3 in beat(), away from any kick or snare.
  const double hat = 0.475;
  const auto u = finder(path, hat + 0.012, 0.0);
  const bool hatPassed = u && isHit(*u, hat);
  ProbeSupport::line(format("  %s herkkyys 0.0: hattu %.3f s, rajain +12 ms -> %s  %s", "uusi", hat,
                            u ? format("%.4f", *u).c_str() : "ei iskua", hatPassed ? "PASS" : "FAIL"));
  passed = passed && hatPassed;
  ProbeSupport::line(passed ? "transient test: PASS" : "transient test: FAIL");
  return passed;
}

bool run() { return run(TransientFinder::nearestTransient); }

}  // namespace TransientTest
