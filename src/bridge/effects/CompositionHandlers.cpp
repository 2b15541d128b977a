/*
 * Passes the page's two composition messages to CompositionCases, which works against the
 * CompositionChains interface instead of the concrete effect chains. LiveChains is the adapter
 * between them: it forwards each call to the bridge's track or seam chain and holds no state of
 * its own. Results come back through a callback that answers the page.
 */
#include "bridge/effects/CompositionHandlers.h"

#include "bridge/NativeBridge.h"
#include "compose/CompositionCases.h"
#include "fx/FXChain.h"
#include "fx/SeamFXChain.h"

namespace CompositionHandlers {

namespace {

// The application's two live chains as the composition cases see them.
class LiveChains : public CompositionChains {
 public:
  LiveChains(FXChain& track, SeamFXChain& seam) : track_(track), seam_(seam) {}

  void applyTrackChain(const std::vector<FXSlotSetting>& slots) override { track_.applyTrackChain(slots); }
  // The seam chain takes its slots together with the mix, while the track chain takes slots alone.
  void applySeamSlots(const std::vector<FXSlotSetting>& slots, float mix) override { seam_.applySlots(slots, mix); }
  bool isTrackScoped() const override { return track_.isTrackScoped(); }
  std::vector<FXSlotSetting> slots() const override { return track_.slots(); }
  std::vector<FXSlotSetting> currentSlotsSnapshot() override { return track_.currentSlotsSnapshot(); }
  void adoptCurrentAsTrackChain() override { track_.adoptCurrentAsTrackChain(); }
  bool seamIsActive() const override { return seam_.isActive(); }
  std::vector<FXSlotSetting> seamSlotsSnapshot() override { return seam_.currentSlotsSnapshot(); }
  float seamMix() const override { return seam_.mix(); }
  nlohmann::json chainStateForJS() const override { return track_.chainStateForJS(); }
  nlohmann::json seamChainStateForJS() const override { return seam_.chainStateForJS(); }

 private:
  // Plain references: the chains belong to the bridge side, so an adapter must not be used after
  // they are gone.
  FXChain& track_;
  SeamFXChain& seam_;
};

std::shared_ptr<CompositionChains> liveChains(NativeBridge& b) {
  // Each message gets a new adapter, but all of them reach the same two chains, so changes made
  // through one are seen by the next.
  return std::make_shared<LiveChains>(b.fxChain(), b.seamFxChain());
}

// The path is read as every path the page sends: in the escape form it was given, back to its bytes.
void getComposition(NativeBridge& b, const PageArguments& arguments, const PageReply& reply) {
  // The callback holds its own copy of the reply, so it stays usable after this handler returns.
  CompositionCases::getComposition(arguments.path(0), b.compositionStore(), b.allowedRoots(), liveChains(b),
                                   b.webView(), [reply](const nlohmann::json& value) { reply.value(value); });
}

void setComposition(NativeBridge& b, const PageArguments& arguments, const PageReply& reply) {
  // A missing or non-object second argument becomes an empty object, so the case is still run and
  // decides the answer.
  CompositionCases::setComposition(arguments.path(0), arguments.object(1).value_or(nlohmann::json::object()),
                                   b.compositionStore(), b.allowedRoots(), liveChains(b),
                                   [reply](const nlohmann::json& value) { reply.value(value); });
}

}  // namespace

void install(NativeBridge& bridge) {
  bridge.addHandler("getComposition", getComposition);
  bridge.addHandler("setComposition", setComposition);
}

}  // namespace CompositionHandlers
