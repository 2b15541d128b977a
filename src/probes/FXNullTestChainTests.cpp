// The null test's effect-chain routines: saved states of the delay, the file measures of the null
// and tail checks, and the diagnosis of the user's saved live chain. Main thread of the test.
#include "probes/FXNullTest.h"
#include "probes/FXNullTestSupport.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <utility>

#include "fx/FXChainStore.h"
#include "fx/FXStateCoding.h"
#include "platform/media/AudioFileReader.h"
#include "probes/support/ProbeSupport.h"
#include "state/AudioFileOpener.h"

namespace FXNullTest {
namespace {

using ProbeSupport::format;
using ProbeSupport::line;

// The status the platform's parameter call gives for a parameter the unit does not have.
constexpr int32_t kInvalidParameterStatus = -10878;
constexpr uint32_t kCompareBlock = 4096;

std::unique_ptr<PcmBuffer> bufferFor(const AudioFileReader& file, uint32_t frames) {
  try {
    return std::make_unique<PcmBuffer>(file.processingFormat(), frames);
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::length_error&) {
    return nullptr;
  }
}

}  // namespace

std::optional<std::string> makePassthroughState(const std::string& identifier) {
  return stateWith(identifier, {{0, 0.0f}}, [](uint64_t) {
    line("warning: AudioUnitSetParameter returned " + std::to_string(kInvalidParameterStatus));
  });
}

std::optional<std::string> makeDelayTailState(const std::string& identifier) {
  return stateWith(identifier, {{0, 100.0f}, {1, 0.25f}, {2, 60.0f}, {3, 22050.0f}}, [](uint64_t parameter) {
    line("warning: AudioUnitSetParameter(" + std::to_string(parameter) + ") returned " +
         std::to_string(kInvalidParameterStatus));
  });
}

float maxAbsoluteDifference(const std::string& first, const std::string& second) {
  auto a = AudioFileOpener::open(first);
  auto b = AudioFileOpener::open(second);
  const int64_t common = std::min(a->length(), b->length());
  if (common < 1) throw RenderFailure("Empty file in comparison");
  if (a->length() != b->length())
    line("note: length differs - dry=" + std::to_string(a->length()) + " mixed=" + std::to_string(b->length()) +
         ", comparing " + std::to_string(common));
  const uint32_t channels = std::min(a->processingFormat().channelCount, b->processingFormat().channelCount);
  auto bufferA = bufferFor(*a, kCompareBlock);
  auto bufferB = bufferFor(*b, kCompareBlock);
  if (!bufferA || !bufferB) throw RenderFailure("Could not allocate compare buffers");
  float largest = 0;
  for (int64_t done = 0; done < common;) {
    const uint32_t want = uint32_t(std::min<int64_t>(kCompareBlock, common - done));
    const uint32_t n = std::min(a->read(*bufferA, want), b->read(*bufferB, want));
    if (n == 0) break;
    for (uint32_t c = 0; c < channels; ++c) {
      const float* x = bufferA->channel(c);
      const float* y = bufferB->channel(c);
      for (uint32_t i = 0; i < n; ++i) {
        const float d = std::fabs(x[i] - y[i]);
        if (d > largest || std::isnan(d)) largest = d;  // a NaN sticks, so the check fails
      }
    }
    done += n;
  }
  return largest;
}

TailRamp tailRamp(const std::string& path, int64_t lastFrames) {
  auto file = AudioFileOpener::open(path);
  const int64_t length = file->length();
  const int64_t start = lastFrames > length ? 0 : length - lastFrames;
  const int64_t count = length - start;
  std::unique_ptr<PcmBuffer> buffer;
  if (count > 1 && count <= int64_t(UINT32_MAX)) buffer = bufferFor(*file, uint32_t(count));
  if (!buffer) throw RenderFailure("Could not read tail ramp");
  file->setFramePosition(start);
  const uint32_t n = file->read(*buffer, uint32_t(count));
  if (buffer->channelCount() == 0) throw RenderFailure("No float data in tail ramp");
  TailRamp ramp;
  for (uint32_t c = 0; c < buffer->channelCount(); ++c) {
    const float* x = buffer->channel(c);
    for (uint32_t i = 0; i < n; ++i) {
      float& peak = i < n / 2 ? ramp.firstHalfPeak : ramp.secondHalfPeak;
      peak = std::max(peak, std::fabs(x[i]));
    }
  }
  if (n > 0) ramp.last = std::fabs(buffer->channel(0)[n - 1]);
  return ramp;
}

void probePersistedChain(const std::string& sourceURL, double lengthSeconds, double sampleRate) {
  FXChainStore store("fx-chain.json", {});  // read only: nobody to tell
  const auto stored = store.settings().slots;
  if (stored.empty()) {
    line("persisted chain: (empty, skipped)");
    return;
  }
  line("persisted chain: " + std::to_string(stored.size()) + " slot(s)");
  std::vector<FXOfflineRenderer::Slot> slots;
  for (const auto& setting : stored) {
    try {
      auto unit = FXOfflineRenderer::instantiateSynchronously(slotOf(setting.identifier));
      const std::string name = unit->name().empty() ? setting.identifier : unit->name();
      line(format("  %s  reported tailTime=%.3f s  latency=%.4f s", name.c_str(), unit->tailSeconds(),
                  unit->latencySeconds()));
    } catch (const std::exception& error) {
      line("  " + setting.identifier + "  FAILED to instantiate: " + error.what());
    }
    // A slot stored as bypassed is rendered too: the diagnosis is of what the chain can ring.
    FXOfflineRenderer::Slot slot = slotOf(setting.identifier);
    slot.stateBase64 = setting.stateBase64;
    slots.push_back(std::move(slot));
  }
  auto render = FXOfflineRenderer::renderWet(
      {.source = sourceURL, .endSeconds = lengthSeconds, .slots = slots, .includeTail = true});
  line(format("  -> rendered tail = %.2f s (%d frames)", double(render.tailFrames) / sampleRate,
              int(render.tailFrames)));
}

}  // namespace FXNullTest
