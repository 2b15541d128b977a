#include "platform/web/WebViewDuties.h"

#include <algorithm>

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

}  // namespace WebViewDuties
