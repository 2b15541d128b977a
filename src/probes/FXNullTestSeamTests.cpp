// The null test's partial-render sub-tests: the loop-seam effect touches only the seam, a loaded
// unit renders a seam like a fresh one, and an automation curve acts at its time and not before;
// and the lookup of the platform maker's built-in effects. Main thread of the test; none throws.
#include "probes/FXNullTest.h"
#include "probes/FXNullTestSupport.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "fx/FXParamCurve.h"
#include "fx/SeamFX.h"
#include "platform/media/AudioFileReader.h"
#include "platform/plugins/PluginHost.h"
#include "probes/support/ProbeSupport.h"
#include "state/AudioFileOpener.h"

namespace FXNullTest {
namespace {

using ProbeSupport::format;
using ProbeSupport::line;

constexpr int64_t kSeamFrames = 4800;  // 0.1 s at 48 kHz
constexpr double kSeamRate = 48000;
constexpr double kAutomationRate = 44100;
// Frames judged either side of the automation step at 1.0 s: up to 2048 frames early is allowed.
constexpr int64_t kBeforeStep = 44100 - 2048;
constexpr int64_t kAfterStep = 44100 + 2048;

std::string writeSeamSine(const std::string& name, double rate) {
  return writeSineWave(temporaryFile(name), rate, 220, 2.0, 0.5f, 1);
}

std::unique_ptr<PcmBuffer> wholeBuffer(const AudioFileReader& file) {
  if (file.length() > int64_t(UINT32_MAX)) return nullptr;
  try {
    return std::make_unique<PcmBuffer>(file.processingFormat(), uint32_t(std::max<int64_t>(file.length(), 1)));
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::length_error&) {
    return nullptr;
  }
}

// Channel 0 of a file from `from` to its end; empty when no buffer can be made.
std::vector<float> read(const std::string& path, int64_t from = 0) {
  auto file = AudioFileOpener::open(path);
  auto buffer = wholeBuffer(*file);
  if (!buffer || buffer->channelCount() == 0) return {};
  file->setFramePosition(from);
  const uint32_t n = file->read(*buffer);
  return std::vector<float>(buffer->channel(0), buffer->channel(0) + n);
}

bool seamFx(const std::string& identifier, const std::string& label) {
  const std::string loopPath = writeSeamSine("tambrelix-seamfx-loop.wav", kSeamRate);
  const std::string rendered = SeamFX::render(loopPath, kSeamFrames, {slotOf(identifier)}, 1.0f);
  auto loop = AudioFileOpener::open(loopPath);
  auto wet = AudioFileOpener::open(rendered);
  auto loopBuffer = wholeBuffer(*loop);
  auto wetBuffer = wholeBuffer(*wet);
  if (wet->length() != loop->length() || !loopBuffer || !wetBuffer) {
    line("    seam fx: FAIL (length " + std::to_string(wet->length()) + " vs " + std::to_string(loop->length()) + ")");
    return false;
  }
  if (loopBuffer->channelCount() == 0 || wetBuffer->channelCount() == 0) return false;
  const uint32_t n = std::min(loop->read(*loopBuffer), wet->read(*wetBuffer));
  const int64_t frames = loop->length();
  double outside = 0, inside = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const double d = std::fabs(double(loopBuffer->channel(0)[i]) - double(wetBuffer->channel(0)[i]));
    const bool inSeam = int64_t(i) < kSeamFrames || int64_t(i) >= frames - kSeamFrames;
    double& largest = inSeam ? inside : outside;
    largest = std::max(largest, d);
  }
  const bool pass = inside > 0.001 && outside < 1e-6;
  line(format("    %s: outside=%.2e (must be 0)  inside=%.3f (must differ)  %s", label.c_str(), outside, inside,
              passText(pass)));
  return pass;
}

double largestDifference(const std::vector<float>& a, const std::vector<float>& b) {
  double largest = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    largest = std::max(largest, std::fabs(double(a[i]) - double(b[i])));
  return largest;
}

bool seamLiveUnit(const std::string& identifier) {
  const std::string loop = writeSeamSine("tambrelix-seamfx-live.wav", kSeamRate);
  const std::string fresh = SeamFX::render(loop, kSeamFrames, {slotOf(identifier)}, 1.0f);
  FXOfflineRenderer::Slot live = slotOf(identifier);
  live.liveUnit = FXOfflineRenderer::instantiateSynchronously(live);
  const std::string first = SeamFX::render(loop, kSeamFrames, {live}, 1.0f);
  const std::string second = SeamFX::render(loop, kSeamFrames, {live}, 1.0f);
  const auto a = read(fresh), b = read(first), c = read(second);
  if (a.empty() || a.size() != b.size() || a.size() != c.size()) {
    line("    seam live unit: FAIL (lengths " + std::to_string(a.size()) + "/" + std::to_string(b.size()) + "/" +
         std::to_string(c.size()) + ")");
    return false;
  }
  const double vsLive = largestDifference(a, b), vsSecond = largestDifference(a, c);
  const bool pass = vsLive < 1e-6 && vsSecond < 1e-6;
  line(format("    seam live unit: fresh vs live=%.2e  fresh vs 2nd live=%.2e (both 0)  %s", vsLive, vsSecond,
              passText(pass)));
  return pass;
}

// Channel 0 of the source rendered through the one slot with one automation curve, from the
// render's latency on.
std::vector<float> renderWith(const std::string& source, const FXOfflineRenderer::Slot& slot,
                              const PluginParameter& parameter, const std::vector<double>& points) {
  FXParamCurve curve;
  curve.slot = 0;
  curve.identifier = slot.identifier;
  curve.address = parameter.address;
  curve.name = parameter.name;
  curve.points = points;
  auto wet =
      FXOfflineRenderer::renderWet({.source = source, .endSeconds = 2.0, .slots = {slot}, .paramCurves = {curve}});
  return read(wet.url, wet.latencyFrames);
}

bool paramAutomation() {
  const std::string source = writeSeamSine("tambrelix-paramauto-sine.wav", kAutomationRate);
  auto distortion = appleEffectIdentifier(fourCharCode("dist"));
  if (!distortion) {
    line("    param automation: SKIP (no AUDistortion)");
    return true;
  }
  const auto slot = slotOf(*distortion);
  auto unit = FXOfflineRenderer::instantiateSynchronously(slot);
  std::optional<PluginParameter> decimation;
  for (const auto& parameter : unit->parameters())
    if (parameter.name == "Decimation") {
      decimation = parameter;
      break;
    }
  if (!decimation) {
    line("    param automation: SKIP (no Decimation parameter)");
    return true;
  }
  const auto flat = renderWith(source, slot, *decimation, {0.0, 0.0, 2.0, 0.0});
  const auto step = renderWith(source, slot, *decimation, {0.0, 0.0, 0.999, 0.0, 1.0, 1.0, 2.0, 1.0});
  double first = 0, second = 0;
  for (size_t i = 0; i < std::min(flat.size(), step.size()); ++i) {
    const double d = std::fabs(double(flat[i]) - double(step[i]));
    if (int64_t(i) < kBeforeStep) first = std::max(first, d);
    if (int64_t(i) > kAfterStep) second = std::max(second, d);
  }
  const bool pass = second > 0.01 && first < 1e-6;
  line(
      format("    param automation: first=%.2e (identical)  second=%.3f (differs)  %s", first, second, passText(pass)));
  return pass;
}

}  // namespace

std::optional<std::string> appleEffectIdentifier(uint32_t subtype) {
  const ComponentCode wanted{fourCharCode("aufx"), subtype, fourCharCode("appl")};
  for (const auto& component : PluginHost::components())
    if (component.code == wanted) return wanted.identifier();
  return std::nullopt;
}

std::optional<std::string> appleDelayIdentifier() { return appleEffectIdentifier(fourCharCode("dely")); }
std::optional<std::string> appleReverbIdentifier() { return appleEffectIdentifier(fourCharCode("mrev")); }

bool runSeamFxTest(const std::string& delayIdentifier, const std::string& label) {
  try {
    return seamFx(delayIdentifier, label);
  } catch (const std::exception& error) {
    line(std::string("    seam fx: FAIL (") + error.what() + ")");
    return false;
  }
}

bool runSeamLiveUnitTest(const std::string& delayIdentifier) {
  try {
    return seamLiveUnit(delayIdentifier);
  } catch (const std::exception& error) {
    line(std::string("    seam live unit: FAIL (") + error.what() + ")");
    return false;
  }
}

bool runParamAutomationTest(const std::string&) {
  try {
    return paramAutomation();
  } catch (const std::exception& error) {
    line(std::string("    param automation: FAIL (") + error.what() + ")");
    return false;
  }
}

}  // namespace FXNullTest
