#include "platform/web/WebViewDuties.h"

#include "platform/formats/JsonDecode.h"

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

namespace {

// The UTF-16 unit of the escape "\uXXXX" at text[at], or none.
std::optional<uint16_t> escapedUnit(std::string_view text, size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  uint16_t unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    unit = uint16_t(unit * 16 + digit);
  }
  return unit;
}

bool isHighSurrogate(uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

nlohmann::json callBody(std::string_view json) {
  auto out = JsonDecode::parse(json);
  if (!out) out = JsonDecode::parse(withLoneSurrogatesReplaced(json));
  return out ? std::move(*out) : nlohmann::json(nullptr);
}

std::string withLoneSurrogatesReplaced(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool inString = false;
  for (size_t i = 0; i < json.size();) {
    const char c = json[i];
    if (!inString || c != '\\') {
      if (c == '"') inString = !inString;
      out += c;
      ++i;
      continue;
    }
    const auto unit = escapedUnit(json, i);
    if (!unit || (!isHighSurrogate(*unit) && !isLowSurrogate(*unit))) {
      // Any other escape: the backslash and the character it escapes.
      out.append(json.substr(i, std::min<size_t>(2, json.size() - i)));
      i += 2;
      continue;
    }
    if (isHighSurrogate(*unit)) {
      const auto next = escapedUnit(json, i + 6);
      if (next && isLowSurrogate(*next)) {
        out.append(json.substr(i, 12));
        i += 12;
        continue;
      }
    }
    out += "\\ufffd";
    i += 6;
  }
  return out;
}

}  // namespace WebViewDuties
