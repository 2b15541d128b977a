#include "bridge/NavigationPolicy.h"

#include "bridge/FileURL.h"
#include "platform/files/Paths.h"

#include <algorithm>
#include <cctype>

namespace NavigationPolicy {

bool isPage(const std::optional<std::string>& url, const std::optional<std::string>& bundledPage) {
  if (!url || !bundledPage) return false;
  auto path = FileURL::path(*url);
  if (!path) return false;
  // One canonical form for both sides: a link to the page's folder names the same page, and
  // "." or ".." segments cannot make another file look like it.
  auto real = Paths::realPath(*path);
  auto page = Paths::realPath(*bundledPage);
  return real && page && *real == *page;
}

bool allows(const std::optional<std::string>& url, const std::optional<std::string>& bundledPage) {
  if (!url) return false;
  std::string scheme = FileURL::scheme(*url);
  if (scheme == "about") {
    std::string lower = *url;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "about:blank";
  }
  if (scheme == "file") return isPage(url, bundledPage);
  return false;
}

}  // namespace NavigationPolicy
