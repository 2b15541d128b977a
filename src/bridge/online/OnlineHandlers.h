#pragma once
// The online source messages: sources, sign-in, credits, the result's web page, importing an
// original and prefetching previews. In this release the page lists no online source, but the
// messages work whenever they are called. Main thread.
#include <optional>
#include <string>

class NativeBridge;

namespace OnlineHandlers {

void install(NativeBridge& bridge);

// The one host whose pages "openOnlinePage" opens.
inline constexpr const char* allowedPageHost = "commons.wikimedia.org";
// Prefetches look at this many paths of a request.
inline constexpr size_t prefetchLimit = 4;

// The host of an "https" address (lowercase, without user part and port); none for any other
// scheme or an address without a host.
std::optional<std::string> httpsHost(const std::string& url);

}  // namespace OnlineHandlers
