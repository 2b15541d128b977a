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
#include <string>

namespace CompositionCases {

using Reply = std::function<void(const nlohmann::json&)>;

// The page form of a composition, or null.
nlohmann::json compositionReply(const std::optional<TrackComposition>& composition);

// The sound's path as the page's path argument decodes it (none when missing). Installs the
// composition's chains (empty ones without a composition) on a global queue, then replies on the
// main queue and, while the web view exists, emits "fxChainChanged" and "seamFxChainChanged". A
// path outside the allowed roots is treated as one without a composition: what is stored for it
// is not revealed.
void getComposition(const std::optional<std::string>& path, CompositionStore& store, const AllowedRoots& roots,
                    std::shared_ptr<CompositionChains> chains, std::weak_ptr<WebView> webView, Reply reply);

// The sound's path (allowed roots only) and the composition in page form (anything but an object
// counts as empty). Replies null in every case, after the store is updated; a write that fails is
// the store's to tell the user.
void setComposition(const std::optional<std::string>& path, const nlohmann::json& page, CompositionStore& store,
                    const AllowedRoots& roots, std::shared_ptr<CompositionChains> chains, Reply reply);

}  // namespace CompositionCases
