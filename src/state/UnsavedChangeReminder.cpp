#include "state/UnsavedChangeReminder.h"

bool UnsavedChangeReminder::shouldTell(double now) {
  if (lastTold_ && now >= *lastTold_ && now - *lastTold_ < interval) return false;
  lastTold_ = now;
  return true;
}
