#include "platform/web/WebViewDuties.h"

#include <algorithm>
#include <cctype>

namespace WebViewDuties {

bool reloadAfterCrash(std::vector<double>& recent, double now) {
  recent.erase(std::remove_if(recent.begin(), recent.end(), [now](double at) { return !(now - at < 60.0); }),
               recent.end());
  recent.push_back(now);
  return recent.size() <= 3;
}

uint32_t modifiersAfter(uint32_t before, uint32_t keyModifier, bool pressed) {
  // Caps Lock toggles: its press or release leaves the lock state the toolkit reports next.
  if (keyModifier == capsLock) return before;
  return pressed ? (before | keyModifier) : (before & ~keyModifier);
}

namespace {

std::string schemeOf(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return "";
  for (size_t i = 1; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return "";
  }
  return url.substr(0, colon);
}

// The path of the address: after the authority when there is one, without query or fragment;
// empty for an address without a hierarchical path ("javascript:…", "data:…").
std::string pathOf(const std::string& url, const std::string& scheme) {
  std::string rest = scheme.empty() ? url : url.substr(scheme.size() + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.rfind("//", 0) == 0) {
    auto slash = rest.find('/', 2);
    return slash == std::string::npos ? "" : rest.substr(slash);
  }
  return scheme.empty() || rest.rfind('/', 0) == 0 ? rest : "";
}

std::string lastComponent(std::string path) {
  if (path.empty()) return "";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/") return path;
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string blockedNavigationLine(const std::optional<std::string>& url) {
  std::string scheme = url ? schemeOf(*url) : "";
  std::string last = url ? lastComponent(pathOf(*url, scheme)) : "";
  for (char& c : last)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return "TAMBRELIX: blocked navigation (" + (scheme.empty() ? std::string("no scheme") : scheme) + ":" + last + ")";
}

}  // namespace WebViewDuties
