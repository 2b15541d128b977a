#pragma once
// Decisions of the web view host that need no view: whether a crashed page is loaded again, the
// page's hint that the Command key (Ctrl here) alone is held, the log line of a refused
// navigation and the page's JSON text made fit for a strict parser. Pure; any thread.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace WebViewDuties {

// Notes a content-process crash at `now` (seconds) in `recent`, which keeps only the crashes of
// the last 60 s; true when the page is loaded again (three crashes or fewer in that minute).
bool reloadAfterCrash(std::vector<double>& recent, double now);

// Modifier keys as bits of our own, so the rule is tested without a display.
enum Modifier : uint32_t {
  shift = 1u << 0,
  capsLock = 1u << 1,
  control = 1u << 2,
  alt = 1u << 3,
  super = 1u << 4,
  other = 1u << 5,  // any further modifier the toolkit reports (numeric pad, hyper, …)
};

// The modifiers held after a key event: `before` with the event's own modifier key (none for a
// key that is not one) pressed or released.
uint32_t modifiersAfter(uint32_t before, uint32_t keyModifier, bool pressed);

// The hint's value: Control alone, nothing else.
inline bool commandAlone(uint32_t modifiers) { return modifiers == control; }

// "TAMBRELIX: blocked navigation (scheme:last)": "no scheme" when the address has none, and its
// last path component as written (still percent-encoded, control characters as "?", so no
// address can break the log line).
std::string blockedNavigationLine(const std::optional<std::string>& url);

// The page's JSON text with every escape of a lone surrogate ("\ud800" without its partner, as
// the page writes a string cut inside a pair) turned into U+FFFD's: a strict parser refuses the
// whole message over one such escape. Pairs and every other byte stay as they are.
std::string withLoneSurrogatesReplaced(std::string_view json);

// A call's body from the JSON text the page sent: a string cut inside a surrogate pair carries
// U+FFFD in the half's place and everything else stays; null when the text is no JSON.
nlohmann::json callBody(std::string_view json);

}  // namespace WebViewDuties
