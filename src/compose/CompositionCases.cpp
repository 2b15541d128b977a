#include "compose/CompositionCases.h"

#include "platform/queues/GlobalQueue.h"
#include "platform/queues/MainQueue.h"
#include "state/BridgeEvents.h"

using nlohmann::json;

namespace CompositionCases {

json compositionReply(const std::optional<TrackComposition>& composition) {
  return composition ? composition->jsObject() : json(nullptr);
}

void getComposition(const std::optional<std::string>& path, CompositionStore& store, const AllowedRoots& roots,
                    std::shared_ptr<CompositionChains> chains, std::weak_ptr<WebView> webView, Reply reply) {
  // A path outside the allowed roots learns nothing of the store; its sound still gets its own,
  // empty chains.
  std::optional<TrackComposition> composition =
      !path || path->empty() || !roots.isAllowed(*path) ? std::nullopt : store.composition(*path);
  std::vector<FXSlotSetting> trackSlots;
  std::vector<FXSlotSetting> seamSlots;
  float seamMix = 1.0f;
  if (composition) {
    trackSlots = composition->fxChain.value_or(std::vector<FXSlotSetting>{});
    seamSlots = composition->seamFxChain.value_or(std::vector<FXSlotSetting>{});
    if (composition->seamFxMix) seamMix = float(*composition->seamFxMix);
  }
  json value = compositionReply(composition);
  GlobalQueue::async(GlobalQueue::Priority::userInitiated,
                     [chains, trackSlots = std::move(trackSlots), seamSlots = std::move(seamSlots), seamMix,
                      value = std::move(value), webView = std::move(webView), reply = std::move(reply)]() mutable {
                       chains->applyTrackChain(trackSlots);
                       chains->applySeamSlots(seamSlots, seamMix);
                       MainQueue::async([chains, value = std::move(value), webView, reply = std::move(reply)] {
                         reply(value);
                         if (auto view = webView.lock()) {
                           BridgeEvents::emit(view, "fxChainChanged", chains->chainStateForJS());
                           BridgeEvents::emit(view, "seamFxChainChanged", chains->seamChainStateForJS());
                         }
                       });
                     });
}

void setComposition(const std::optional<std::string>& path, const json& page, CompositionStore& store,
                    const AllowedRoots& roots, std::shared_ptr<CompositionChains> chains, Reply reply) {
  if (!path || !roots.isAllowed(*path)) {
    reply(json(nullptr));
    return;
  }
  TrackComposition composition = TrackComposition::fromJSONObject(page.is_object() ? page : json::object());

  const bool liveChainHolds = chains->isTrackScoped() && !chains->slots().empty();
  if (composition.isEmpty() && !liveChainHolds && !chains->seamIsActive()) {
    chains->applyTrackChain({});
    GlobalQueue::async(GlobalQueue::Priority::userInitiated, [chains] { chains->applySeamSlots({}, 1.0f); });
  } else {
    composition.fxChain = chains->currentSlotsSnapshot();
    chains->adoptCurrentAsTrackChain();
    auto seam = chains->seamSlotsSnapshot();
    if (!seam.empty()) {
      composition.seamFxMix = double(chains->seamMix());
      composition.seamFxChain = std::move(seam);
    }
  }
  store.set(composition, *path)
      .ignore("the store tells the user once per run of failed writes and keeps the change while the app runs");
  reply(json(nullptr));
}

}  // namespace CompositionCases
