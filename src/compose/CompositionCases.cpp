#include "compose/CompositionCases.h"

#include "platform/queues/GlobalQueue.h"
#include "platform/queues/MainQueue.h"
#include "state/BridgeEvents.h"

using nlohmann::json;

namespace CompositionCases {

namespace {
std::optional<std::string> textArgument(const json& arguments, size_t index) {
  if (!arguments.is_array() || arguments.size() <= index || !arguments[index].is_string()) return std::nullopt;
  return arguments[index].get<std::string>();
}
}  // namespace

json compositionReply(const std::optional<TrackComposition>& composition) {
  return composition ? composition->jsObject() : json(nullptr);
}

void getComposition(const json& arguments, CompositionStore& store, const AllowedRoots& roots,
                    std::shared_ptr<CompositionChains> chains, std::weak_ptr<WebView> webView, Reply reply) {
  const std::string path = textArgument(arguments, 0).value_or("");
  // A path outside the allowed roots learns nothing of the store; its sound still gets its own,
  // empty chains.
  std::optional<TrackComposition> composition =
      path.empty() || !roots.isAllowed(path) ? std::nullopt : store.composition(path);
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

void setComposition(const json& arguments, CompositionStore& store, const AllowedRoots& roots,
                    std::shared_ptr<CompositionChains> chains, Reply reply) {
  auto path = textArgument(arguments, 0);
  if (!path || !roots.isAllowed(*path)) {
    reply(json(nullptr));
    return;
  }
  json page = arguments.size() > 1 && arguments[1].is_object() ? arguments[1] : json::object();
  TrackComposition composition = TrackComposition::fromJSONObject(page);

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
