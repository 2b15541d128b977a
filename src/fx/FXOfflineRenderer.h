#pragma once
// Offline effect rendering: the slot record, its error, and the bounded synchronous loading
// of a plug-in by identifier. Calling thread; never the main thread of a running application.
#include "platform/media/RenderFailure.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <vector>

#include "fx/FXParamCurve.h"
#include "platform/plugins/PluginHost.h"
#include "platform/plugins/PluginInstance.h"

namespace FXOfflineRenderer {

struct Slot {
  std::string identifier;
  std::optional<std::string> stateBase64;
  bool bypassed = false;
  std::shared_ptr<PluginInstance> liveUnit;  // borrowed instead of loading
};

// A slot that took no part in a render although it was not bypassed (its plug-in did not load).
struct SkippedSlot {
  int position = 0;  // in the given slot list
  std::string identifier;
  bool operator==(const SkippedSlot&) const = default;
};

struct WetRender {
  std::string url;
  int64_t latencyFrames = 0;  // leading frames of processing delay
  int64_t tailFrames = 0;     // frames after the range and its latency
  // Reported so that a caller can warn or refuse instead of exporting without an effect.
  std::vector<SkippedSlot> skippedSlots;
};

using Instantiator = std::function<void(const ComponentCode&, PluginHost::Completion)>;

// Loads the slot's plug-in in its default state, waiting at most `timeoutSeconds` after the
// host call returned. Throws RenderFailure "Invalid plugin identifier: ", "Plugin not available: "
// or "Plugin instantiation timed out: " (each followed by the identifier), or RenderFailure. A
// completion arriving after the time-out is dropped and its unit released.
std::shared_ptr<PluginInstance> instantiateSynchronously(const Slot& slot, const Instantiator& instantiator = {},
                                                         double timeoutSeconds = 10.0);

// Renders [startSeconds, endSeconds) of the source through the slots' units on a private
// offline engine (blocks of 1024 frames) into "<stem>_wet_<6>.wav" in "TAMBRELIX-FXRenders":
// N + latency frames, then, with includeTail, the tail until a quarter second of blocks stays
// below 0.001 or the budget (tail times + 0.5 s, at most 30 s) runs out. Curves are evaluated
// per block at the source time of the block's input (paramTime maps it to the curves' axis).
// Progress and cancellation through the thread's ExportProgress context. Throws RenderFailure,
// ExportProgress::Cancelled or the platform's errors; a render that comes back short throws.
struct WetRequest {
  std::string source{};
  double startSeconds = 0, endSeconds = 0;
  std::vector<Slot> slots{};
  bool includeTail = false;
  std::vector<FXParamCurve> paramCurves{};
  std::function<double(double)> paramTime{};  // empty: the source time itself
  Instantiator instantiator{};                // empty: the plug-in host
};
WetRender renderWet(const WetRequest& request);

// Blends the dry range with the wet file (its latency skipped) frame by frame:
// out = m * wet + (1 - m) * dry, m = wetAmount(seconds) clamped to 0 ... 1 (not a number: 0),
// then a linear fade to silence over the last tailFadeOutFrames (2 or more). Writes totalFrames
// frames to "<dry stem>_fx_<6>.wav" in "TAMBRELIX-FXRenders" and returns its path.
std::string mixdown(const std::string& dry, double dryStartSeconds, int64_t dryLengthFrames,
                    const std::optional<WetRender>& wet, const std::function<double(double)>& wetAmount,
                    int64_t totalFrames, double sampleRate, int64_t tailFadeOutFrames);

}  // namespace FXOfflineRenderer
