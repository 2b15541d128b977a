#pragma once
// The page's "getComposition" and "setComposition": fetching a sound's composition installs its
// effect chains as the live ones; saving one captures the live chains into it. Main thread; each
// answers exactly once.
#include "compose/CompositionChains.h"
#include "compose/CompositionStore.h"
#include "platform/desktop/WebView.h"
#include "state/AllowedRoots.h"

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

namespace CompositionCases {

using Reply = std::function<void(const nlohmann::json&)>;
// None on success, else what the user is told.
using Saved = std::function<void(const std::optional<std::string>& failure)>;

// The page form of a composition, or null.
nlohmann::json compositionReply(const std::optional<TrackComposition>& composition);

// Argument 0: the sound's path. Installs the composition's chains (empty ones without a
// composition) on a global queue, then replies on the main queue and, while the web view
// exists, emits "fxChainChanged" and "seamFxChainChanged". A path outside the allowed roots is
// answered with null and leaves the live chains alone.
void getComposition(const nlohmann::json& arguments, CompositionStore& store, const AllowedRoots& roots,
                    std::shared_ptr<CompositionChains> chains, std::weak_ptr<WebView> webView, Reply reply);

// Argument 0: the sound's path (allowed roots only); argument 1: the composition in page form.
// Answers after the store is updated: the failure when the store could not be written.
void setComposition(const nlohmann::json& arguments, CompositionStore& store, const AllowedRoots& roots,
                    std::shared_ptr<CompositionChains> chains, Saved saved);

}  // namespace CompositionCases
