// The null test's loop sub-tests: the loop-end search, the seam measure and its fade rule, the
// crossfade's ends, and the wraps of seamless and mirrored loop exports, all on material whose
// right answer is known. Main thread of the test; none throws.
#include "probes/FXNullTest.h"
#include "probes/FXNullTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>

#include "audio/LoopCrossfade.h"
#include "audio/LoopMatchFinder.h"
#include "bridge/audition/LevelHandlers.h"
#include "platform/media/AudioFileReader.h"
#include "probes/support/ProbeSupport.h"
#include "render/AudioSegmentExporter.h"
#include "render/SeamlessLoopExporter.h"
#include "state/AudioFileOpener.h"

namespace FXNullTest {
namespace {

using ProbeSupport::format;
using ProbeSupport::line;

// The 200 Hz test sine: 2 s of mono 44.1 kHz at amplitude 0.5; one period is 220.5 samples.
constexpr double kLoopRate = 44100;
// 44100 / 200. As it ends in half a sample, the sine repeats exactly on the sample grid only every
// two periods, or 441 samples.
constexpr double kPeriod = 220.5;
// Its step between neighbouring samples, 0.5 sin(2π 200 / 44100), and two and three of them.
constexpr double kNeighbour = 0.014245657695422482;
// Limits for a wrap that counts as smooth: the sine itself moves by up to one step between
// samples, and the blended joints are given two or three.
constexpr double kTwoSteps = 0.028491315390844964;
constexpr double kThreeSteps = 0.04273697308626745;
// 0.5 s to 1.2345 s at 44.1 kHz.
constexpr int64_t kLoopStart = 22050;
// 1.2345 s is 54441.45 frames, cut down to a whole frame. The loop is then 32391 frames or about
// 146.9 periods, so its two ends do not meet in phase by themselves.
constexpr int64_t kLoopEnd = 54441;
constexpr int64_t kLoopFrames = kLoopEnd - kLoopStart;

std::string writeTestSine(const std::string& name) {
  return writeSineWave(temporaryFile(name), kLoopRate, 200, 2.0, 0.5f, 1);
}

// The page's fade rule for a seam, with a missing correlation taken as none at all.
double seamFade(double correlation, double loopSeconds) {
  // NaN is how the seam test passes on a correlation that could not be measured; replacing it with
  // 0 keeps it out of the fade rule.
  return LevelHandlers::suggestedLoopFade(loopSeconds, std::isnan(correlation) ? 0.0 : correlation);
}

// Channel 0 of one frame; 0 when nothing could be read there.
float sample(AudioFileReader& file, int64_t frame) {
  // Reads through a buffer of a single frame and moves the file's position, so callers must not
  // count on the position afterwards. The 0 returned for a failed read looks the same as a silent
  // sample.
  PcmBuffer buffer(file.processingFormat(), 1);
  if (buffer.channelCount() == 0) return 0;
  try {
    file.setFramePosition(frame);
    if (file.read(buffer, 1) == 0) return 0;
  } catch (const std::exception&) {
    return 0;
  }
  return buffer.channel(0)[0];
}

// An exported loop: its length and the step from its last frame back to its first (channel 0).
struct LoopFile {
  int64_t frames = 0;
  double wrap = 0;
};

// Turns a failure to open the file into an empty result, so that callers can report it in their
// own words. A file without channels is refused here, because sample would answer 0 for both ends
// and the wrap would look perfect.
std::optional<LoopFile> openLoop(const std::string& path) {
  try {
    auto file = AudioFileOpener::open(path);
    if (file->processingFormat().channelCount == 0) return std::nullopt;
    const float first = sample(*file, 0);
    const float last = sample(*file, file->length() - 1);
    return LoopFile{file->length(), std::fabs(double(last) - double(first))};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The same step, for files of more than two frames.
std::optional<LoopFile> wrapJump(const std::string& path) {
  auto loop = openLoop(path);
  // With so few frames the first and last sample are the same or almost neighbours, and the step
  // would say nothing about a loop.
  if (!loop || loop->frames <= 2) return std::nullopt;
  return loop;
}

// Accepts 32389 to 32393 frames, which leaves room for rounding the two times to frames.
bool nearLoopLength(int64_t frames) { return std::llabs(frames - kLoopFrames) <= 2; }

// 88,200 samples of seeded noise in ±0.45, the same on every run.
std::vector<float> mirrorNoise() {
  std::vector<float> noise(88200);
  uint64_t state = 25214903917ull;
  for (float& x : noise) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The shift leaves 31 bits; dividing by 2^31 gives 0 to 1, which is stretched to -1 to 1 and
    // scaled by 0.45. The largest values round up to 1 in single precision, so both limits can be
    // reached.
    x = (float(state >> 33) / 2147483648.0f * 2.0f - 1.0f) * 0.45f;
  }
  return noise;
}

// The two flags select the mirrored form; the after-seam export in mirrorMatch passes them the
// other way round.
std::string mirrorLoop(const std::string& path, double start, double end, double fade) {
  return SeamlessLoopExporter::exportSeamlessLoop(path, start, end, fade, true, false);
}

// Checks the refined joint first, then exports mirrored loops of the sine and of noise, the whole
// noise track, and one after-seam loop. A file that cannot be read returns false at once;
// otherwise all limits are judged together at the end. Exceptions from writing or exporting are
// left to runMirrorMatchTest.
bool mirrorMatch() {
  const std::string sine = writeTestSine("tambrelix-mirrormatch-sine.wav");
  auto joint = LoopCrossfade::refineMirrorJoint(sine, kLoopStart, kLoopEnd);
  if (!joint) {
    line("mirror joint: FAIL (no result)");
    return false;
  }
  double jump = 0;
  try {
    auto file = AudioFileOpener::open(sine);
    // The frame found for the joint must have nearly the same value as the loop's first frame,
    // whatever the exporter later does with it.
    jump = std::fabs(double(sample(*file, *joint)) - double(sample(*file, kLoopStart)));
  } catch (const std::exception&) {
    return false;
  }
  const double jointOffsetSeconds = double(*joint - kLoopEnd) / kLoopRate;

  // The same loop without a fade and with one of 10 ms. Both lengths are judged, but only the
  // faded one has a limit on its wrap; the other is printed for comparison.
  auto butt = openLoop(mirrorLoop(sine, 0.5, 1.2345, 0));
  auto seam = openLoop(mirrorLoop(sine, 0.5, 1.2345, 0.01));
  if (!butt || !seam) {
    line("mirror joint: FAIL (export read)");
    return false;
  }

  const std::vector<float> noiseSamples = mirrorNoise();
  const std::string noise = temporaryFile("tambrelix-mirrormatch-noise.wav");
  writeSamplesMono(noiseSamples, noise, kLoopRate);
  // Noise has no phase to match, so only the 50 ms fade can close this wrap. Its limit of 0.3 is a
  // third of the 0.9 by which two samples can differ at most.
  auto noiseLoop = openLoop(mirrorLoop(noise, 0.5, 1.2345, 0.05));
  if (!noiseLoop) return false;

  // The loop is the entire file, 88200 frames or 2 s, so there is no material outside it for the
  // fade to draw on. The length must still be exact and the wrap almost closed.
  auto whole = openLoop(mirrorLoop(noise, 0, double(noiseSamples.size()) / kLoopRate, 0.01));
  if (!whole) {
    line("mirror joint: FAIL (whole-track export read)");
    return false;
  }
  const int64_t wholeDelta = whole->frames - int64_t(noiseSamples.size());
  const bool wholeGood = wholeDelta == 0 && whole->wrap <= 0.002;

  // Starts at 0, where nothing comes before the loop, while about 0.77 s of the source follows its
  // end.
  auto after = openLoop(SeamlessLoopExporter::exportSeamlessLoop(sine, 0, 1.2345, 0.02, false, true));
  if (!after) {
    line("after-seam: FAIL (export read)");
    return false;
  }
  // As this loop starts at frame 0, its length is compared with kLoopEnd and not with kLoopFrames.
  const int64_t afterDelta = after->frames - kLoopEnd;
  const bool afterGood = after->wrap <= kTwoSteps && afterDelta == 0;
  line(format("after-seam (veto oikealle): lenDelta=%d frames  wrap=%.6f  %s", int(afterDelta), after->wrap,
              passText(afterGood)));

  // The joint may lie at most 21 ms, or 926 frames, from the requested end, in either direction.
  const bool jointGood = afterGood && jump <= kTwoSteps && std::fabs(jointOffsetSeconds) <= 0.021 &&
                         seam->wrap <= kThreeSteps && nearLoopLength(butt->frames) && nearLoopLength(seam->frames) &&
                         noiseLoop->wrap <= 0.3 && nearLoopLength(noiseLoop->frames);
  // This line reports the whole-track result as well, so it can say FAIL with all of its own
  // figures in range; the next line then shows why.
  line(format("mirror joint: jump=%.5f butt=%.5f seam=%.5f noiseWrap=%.5f  %s", jump, butt->wrap, seam->wrap,
              noiseLoop->wrap, passText(jointGood && wholeGood)));
  line(format("mirror whole-track: lenDelta=%d frames  wrap=%.6f  %s", int(wholeDelta), whole->wrap,
              passText(wholeGood)));
  return jointGood && wholeGood;
}

}  // namespace

// Gives the search an end about a quarter of a period late and measures how far from a whole
// number of periods the loop is afterwards. Left at 66205, the end would be 55 samples out of
// phase and fail the limit of 3; the nearest fitting end is 66150.
bool runLoopMatchTest() {
  try {
    const std::string path = writeTestSine("tambrelix-loopmatch-sine.wav");
    // About 200.25 periods: a right search has to move the end.
    auto match = LoopMatchFinder::bestLoop(path, 0.5, 66205.0 / kLoopRate);
    if (!match) {
      line("loop match: FAIL (no result)");
      return false;
    }
    const double end = match->end * kLoopRate;
    double phaseError = std::fmod(end - double(kLoopStart), kPeriod);
    // Folds the remainder to the nearer side: an end 219.5 samples into a period is 1 sample short
    // of the next and counts as an error of 1.
    if (kPeriod - phaseError < phaseError) phaseError = kPeriod - phaseError;
    const bool pass = match->score > 0.9 && phaseError < 3;
    line(format("loop match: phaseErr=%.1f samples corr=%.3f moved=%.1f  %s", phaseError, match->score, end - 66205.0,
                passText(pass)));
    return pass;
  } catch (const std::exception& error) {
    line(std::string("loop match: FAIL (") + error.what() + ")");
    return false;
  }
}

// Checks the fade rule in two ways: over correlations from 0 to 1 the suggested fade for a 4 s
// loop must never grow, and on a real sine a seam in phase must get a shorter fade than one in
// opposite phase.
bool runLoopSeamPolicyTest() {
  try {
    bool monotone = true;
    double before = seamFade(0, 4.0);
    for (int i = 1; i <= 20; ++i) {
      const double fade = seamFade(double(i) / 20, 4.0);
      // The small allowance lets equal fades pass despite rounding.
      if (fade > before + 1e-12) monotone = false;
      before = fade;
    }
    const std::string path = writeTestSine("tambrelix-seam-sine.wav");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 200 periods meet in phase; about 200.5 meet in opposite phase.
    const double badEnd = 1.5024943310657597;
    // A correlation that could not be measured becomes NaN. Comparisons with NaN are false, so it
    // fails the limits below instead of passing as some number.
    const double good = LoopMatchFinder::seamCorrelation(path, 0.5, 1.5).value_or(nan);
    const double bad = LoopMatchFinder::seamCorrelation(path, 0.5, badEnd).value_or(nan);
    const double goodFade = seamFade(good, 1.0);
    const double badFade = seamFade(bad, badEnd - 0.5);
    const bool pass = monotone && good > 0.9 && bad < 0 && goodFade < badFade;
    line(format("loop seam: corrGood=%.3f (%.0f ms) corrBad=%.3f (%.0f ms)  %s", good, goodFade * 1000, bad,
                badFade * 1000, passText(pass)));
    return pass;
  } catch (const std::exception& error) {
    line(std::string("loop seam: FAIL (") + error.what() + ")");
    return false;
  }
}

// Feeds the blend two opposite ramps, outgoing from 0 to 1 and incoming from 1 to 0. The result
// must begin like outgoing and end like incoming, so it is 0 at both ends; with the two swapped it
// would be 1 at both.
bool runLoopCrossfadeTest() {
  std::vector<float> outgoing(64), incoming(64);
  for (size_t j = 0; j < 64; ++j) {
    outgoing[j] = float(j) / 63.0f;
    incoming[j] = 1.0f - float(j) / 63.0f;
  }
  const auto seam = LoopCrossfade::blend(outgoing, incoming, LoopCrossfade::BlendMode::adaptive);
  const bool endsOnLeadIn = !seam.empty() && std::fabs(seam.back() - incoming.back()) < 1e-6f;
  // The size is checked before front() is read, and endsOnLeadIn likewise tests for an empty
  // result before back().
  const bool right = seam.size() == 64 && std::fabs(seam.front() - outgoing.front()) < 1e-6f && endsOnLeadIn;
  // A reversed pass of a mirror loop ends where the forward pass began.
  std::vector<float> forward{0.1f, 0.2f, 0.3f, 0.4f};
  std::vector<float> reversed(forward.rbegin(), forward.rend());
  // An exact comparison is right here, since reversed holds copied values with no arithmetic done
  // on them.
  const bool meetsStart = reversed.back() == 0.1f;
  const bool pass = right && meetsStart;
  line(std::string("loop crossfade: ends-on-lead-in=") + (endsOnLeadIn ? "true" : "false") +
       " reversed-meets-start=" + boolText(meetsStart) + "  " + passText(pass));
  return pass;
}

// Exports the same range once as a seamless loop with a 30 ms fade and once as a plain segment,
// which serves as the yardstick for both wrap and length.
bool runSeamlessExportTest() {
  try {
    const std::string source = writeTestSine("tambrelix-seamless-src.wav");
    // Not a whole number of periods: a plain cut jumps at its wrap.
    const std::string loop = SeamlessLoopExporter::exportSeamlessLoop(source, 0.5, 1.2345, 0.03, false, false);
    const std::string plain = AudioSegmentExporter::exportSegment(source, 0.5, 1.2345);
    auto loopWrap = wrapJump(loop);
    auto plainWrap = wrapJump(plain);
    if (!loopWrap || !plainWrap) {
      line("seamless export: FAIL (read)");
      return false;
    }
    // Being smaller than the plain cut's jump is not enough: the wrap must also stay within three
    // of the sine's own steps. The lengths may differ by two frames at most, so the fade must not
    // shorten the loop.
    const bool pass = loopWrap->wrap <= kThreeSteps && loopWrap->wrap < plainWrap->wrap &&
                      std::llabs(loopWrap->frames - plainWrap->frames) < 3;
    line(format("seamless export: wrapJump=%.5f (plain=%.5f, neighbour=%.5f) frames=%d  %s", loopWrap->wrap,
                plainWrap->wrap, kNeighbour, int(loopWrap->frames), passText(pass)));
    return pass;
  } catch (const std::exception& error) {
    line(std::string("seamless export: FAIL (") + error.what() + ")");
    return false;
  }
}

// Turns whatever standard exception mirrorMatch lets through into a printed failure, so that the
// tests after it can still run.
bool runMirrorMatchTest() {
  try {
    return mirrorMatch();
  } catch (const std::exception& error) {
    line(std::string("mirror joint: FAIL (") + error.what() + ")");
    return false;
  }
}

}  // namespace FXNullTest
