// The null test's driver, its test material and the checks it makes itself.
#include "probes/FXNullTest.h"
#include "probes/FXNullTestSupport.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <numbers>

#include "export/ExportEffectStage.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/AudioFileWriter.h"
#include "probes/support/ProbeSupport.h"
#include "render/SeamlessLoopExporter.h"
#include "state/AudioFileOpener.h"

namespace FXNullTest {
namespace {

using ProbeSupport::format;
using ProbeSupport::line;

constexpr double kToneRate = 44100;
constexpr uint32_t kToneFrames = 44100;

// A buffer of the standard float format, or the given error when it cannot be made.
std::unique_ptr<PcmBuffer> makeBuffer(double rate, uint32_t channels, uint32_t frames, const char* error) {
  if (!(rate > 0) || channels < 1) throw RenderFailure(error);
  try {
    auto buffer = std::make_unique<PcmBuffer>(AudioFormat::standard(rate, channels), frames);
    buffer->setFrameLength(frames);
    return buffer;
  } catch (const std::bad_alloc&) {
    throw RenderFailure(error);
  } catch (const std::length_error&) {
    throw RenderFailure(error);
  }
}

void writeFloatWave(const std::string& to, const PcmBuffer& buffer) {
  AudioWriterSettings settings{AudioFileType::wav, buffer.format().sampleRate, buffer.channelCount(),
                               SampleEncoding::float32, std::nullopt};
  auto writer = AudioFileWriter::create(to, settings);
  writer->write(buffer);
  writer->close();
}

int64_t lengthOf(const std::string& path) { return AudioFileOpener::open(path)->length(); }

// Restores the seam-effect switch however the run ends.
struct SeamFXOff {
  bool before = SeamlessLoopExporter::applySeamFX.exchange(false);
  ~SeamFXOff() { SeamlessLoopExporter::applySeamFX.store(before); }
};

struct Tone {
  std::string url;
  double rate = 0;
  int64_t frames = 0;
  double seconds = 0;
};

// The pass-through delay must give back the dry tone at every wet amount.
bool nullCheck(const Tone& tone, const FXOfflineRenderer::Slot& passthrough) {
  auto wet = FXOfflineRenderer::renderWet({.source = tone.url, .endSeconds = tone.seconds, .slots = {passthrough}});
  line(format("wet render: latency=%lld frames, tail=%lld frames", (long long)wet.latencyFrames,
              (long long)wet.tailFrames));
  bool passed = true;
  for (double amount : {1.0, 0.5}) {
    auto mix = FXOfflineRenderer::mixdown(
        tone.url, 0, tone.frames, wet, [amount](double) { return amount; }, tone.frames, tone.rate, 0);
    float difference = maxAbsoluteDifference(tone.url, mix);
    bool pass = difference < 1e-6f;  // not a number fails
    line(format("wet=%.2f  maxDiff=%.3e  %s", amount, double(difference), pass ? "PASS" : "FAIL"));
    passed = passed && pass;
  }
  return passed;
}

// A ringing delay renders a bounded tail only when asked, and the mix fades it to exact zero.
bool tailChecks(const Tone& tone, const std::string& identifier) {
  auto state = makeDelayTailState(identifier);
  if (!state) {
    line("tail: SKIP (could not configure delay)");
    return true;
  }
  auto slot = slotOf(identifier, *state);
  auto tail = FXOfflineRenderer::renderWet(
      {.source = tone.url, .endSeconds = tone.seconds, .slots = {slot}, .includeTail = true});
  const int64_t t = tail.tailFrames;
  const double seconds = double(t) / tone.rate;
  bool tailPass = t >= 1 && seconds < 9.99;
  line(format("tail: %.2f s  %s", seconds,
              tailPass ? "PASS" : (t == 0 ? "FAIL (no tail rendered)" : "FAIL (hit safety cap)")));

  auto plain = FXOfflineRenderer::renderWet({.source = tone.url, .endSeconds = tone.seconds, .slots = {slot}});
  const int64_t p = plain.tailFrames;
  line("tail disabled: " + std::to_string(p) + " frames " + (p == 0 ? "PASS" : "FAIL"));

  const int64_t fadeFrames = int64_t(tone.rate * 0.008);
  auto mix = FXOfflineRenderer::mixdown(
      tone.url, 0, tone.frames, tail, [](double) { return 1.0; }, tone.frames + t, tone.rate, fadeFrames);
  TailRamp ramp = tailRamp(mix, fadeFrames);
  bool fadePass = ramp.last == 0.0f && ramp.secondHalfPeak < ramp.firstHalfPeak;
  line(format("tail fade: last=%.3e firstHalfPeak=%.3e secondHalfPeak=%.3e  %s", double(ramp.last),
              double(ramp.firstHalfPeak), double(ramp.secondHalfPeak), fadePass ? "PASS" : "FAIL"));
  return tailPass && p == 0 && fadePass;
}

// The export's effect stage keeps the tone's length without the tail and adds the tail with it.
bool wholeFileExport(const Tone& tone, const std::string& identifier) {
  auto state = makeDelayTailState(identifier);
  if (!state) return true;
  const std::vector<FXOfflineRenderer::Slot> slots{slotOf(identifier, *state)};
  const PreviewPlayer::FXSnapshot insert{PreviewPlayer::FXMode::insert, 1.0, std::nullopt};
  const ExportEffectStage::Range range{0, tone.seconds, false, std::nullopt};
  auto withTail = ExportEffectStage::apply(tone.url, insert, slots, range, true, {});
  auto noTail = ExportEffectStage::apply(tone.url, insert, slots, range, false, {});
  const int64_t a = lengthOf(withTail), b = lengthOf(noTail);
  bool pass = b < a && b == tone.frames;
  line(format("whole-file export: source=%lld noTail=%lld withTail=%lld  %s", (long long)tone.frames, (long long)b,
              (long long)a, pass ? "PASS" : "FAIL"));
  return pass;
}

bool runSubtests(const std::string& delay, const FXOfflineRenderer::Slot& passthrough, const Tone& tone) {
  bool passed = true;
  auto count = [&passed](bool result) { passed = passed && result; };
  const auto reverb = appleReverbIdentifier();
  count(runLoopMatchTest());
  count(runLoopSeamPolicyTest());
  count(runLoopCrossfadeTest());
  count(runSeamlessExportTest());
  count(runMirrorMatchTest());
  count(runSeamFxTest(delay, "seam fx"));
  count(runSeamLiveUnitTest(delay));
  if (reverb) count(runSeamFxTest(*reverb, "seam fx mono+reverb"));
  count(runParamAutomationTest(delay));
  count(runCompositionTest(tone.url, tone.rate, tone.frames));
  count(runCompositionExportNullTest(tone.url));
  count(runPlainLoopPitchExportTest());
  count(runMono44kLevelTest(passthrough));
  count(runLoopMatchFXExportTest(delay));
  count(runLoopFXSteadyStateTest(delay, reverb));
  count(runProjectCopyTest(reverb));
  count(runPitchMaterialLevelTest());
  count(runProjectPathTraversalTest());
  return passed;
}

}  // namespace

std::string temporaryFile(const std::string& name) {
  std::string error;
  auto base = Folders::temporaryBase(&error);
  if (!base) throw RenderFailure(error.empty() ? "No temporary folder" : error);
  return Paths::join(*base, name);
}

std::string makeTestTone() {
  const std::string url = temporaryFile("tambrelix-fx-nulltest-source.wav");
  FileIO::removeFile(url).ignore("the writer below replaces an old file");
  auto buffer = makeBuffer(kToneRate, 2, kToneFrames, "Could not allocate test buffer");
  uint64_t state = 0x5EED;
  for (uint32_t i = 0; i < kToneFrames; ++i)
    for (uint32_t c = 0; c < 2; ++c) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      buffer->channel(c)[i] = float(double(int32_t(uint32_t(state >> 32))) / 2147483648.0 * 0.5);
    }
  writeFloatWave(url, *buffer);
  return url;
}

std::string writeSineWave(const std::string& to, double sampleRate, double freq, double seconds, float amplitude,
                          uint32_t channels) {
  FileIO::removeFile(to).ignore("the writer below replaces an old file");
  const double frames = std::floor(sampleRate * seconds);
  if (!(frames >= 0) || frames > double(UINT32_MAX)) throw RenderFailure("Could not allocate sine buffer");
  const uint32_t n = uint32_t(frames);
  auto buffer = makeBuffer(sampleRate, channels, n, "Could not allocate sine buffer");
  const double step = freq * 2 * std::numbers::pi;
  for (uint32_t i = 0; i < n; ++i) {
    const float v = amplitude * float(std::sin(step * double(i) / sampleRate));
    for (uint32_t c = 0; c < channels; ++c) buffer->channel(c)[i] = v;
  }
  writeFloatWave(to, *buffer);
  return to;
}

void writeSamplesMono(const std::vector<float>& samples, const std::string& to, double sampleRate) {
  FileIO::removeFile(to).ignore("the writer below replaces an old file");
  if (!(sampleRate > 0) || samples.size() > UINT32_MAX) throw ExportSmokeError();
  const uint32_t n = uint32_t(samples.size());
  std::unique_ptr<PcmBuffer> buffer;
  try {
    buffer = makeBuffer(sampleRate, 1, n, "allocation");
  } catch (const RenderFailure&) {
    throw ExportSmokeError();
  }
  std::copy(samples.begin(), samples.end(), buffer->channel(0));
  writeFloatWave(to, *buffer);
}

int run() {
  SeamFXOff seamFXOff;
  line("=== FX null test ===");
  try {
    Tone tone;
    tone.url = makeTestTone();
    line("test tone: " + Paths::lastComponent(tone.url));
    auto delay = appleDelayIdentifier();
    if (!delay) {
      line("FAIL: Apple AUDelay not found");
      return 1;
    }
    line("plugin: " + *delay);
    auto state = makePassthroughState(*delay);
    if (!state) {
      line("FAIL: could not capture plugin fullState");
      return 1;
    }
    line("state captured: " + std::to_string(state->size()) + " base64 chars");
    {
      auto reader = AudioFileOpener::open(tone.url);
      tone.rate = reader->processingFormat().sampleRate;
      tone.frames = reader->length();
    }
    tone.seconds = double(tone.frames) / tone.rate;
    const auto passthrough = slotOf(*delay, *state);

    bool passed = nullCheck(tone, passthrough);
    passed = tailChecks(tone, *delay) && passed;
    probePersistedChain(tone.url, tone.seconds, tone.rate);
    passed = wholeFileExport(tone, *delay) && passed;
    passed = runSubtests(*delay, passthrough, tone) && passed;

    line(passed ? "=== ALL PASS ===" : "=== FAILED ===");
    return passed ? 0 : 1;
  } catch (const std::exception& error) {
    line(std::string("FAIL: ") + error.what());
    return 1;
  }
}

}  // namespace FXNullTest
