#pragma once
// Where the web view may go: the application's own page (with or without a fragment) and
// about:blank, nothing else. The page is compared by real path, the same rule as the frame check.
#include <optional>
#include <string>

namespace NavigationPolicy {

// url: the requested address; bundledPage: the path of the application's page.
bool allows(const std::optional<std::string>& url, const std::optional<std::string>& bundledPage);

// Whether url (a frame's address) shows the page at bundledPage: both real paths equal.
bool isPage(const std::optional<std::string>& url, const std::optional<std::string>& bundledPage);

}  // namespace NavigationPolicy
