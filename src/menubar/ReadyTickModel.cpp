/*
 * Keeps the ready tick as one deadline that finished arms, activated resets, and cancel or expire
 * clears.
 */
#include "menubar/ReadyTickModel.h"

void ReadyTickModel::finished(bool ready, bool appActive, bool hasCard, double now) {
  if (ready && workSeen && hasCard) {
    sticky = !appActive;
    until = now + (appActive ? foregroundSeconds : backgroundSeconds);
  }
  // Cleared on every result, so a second one without new work arms no tick.
  workSeen = false;
}

bool ReadyTickModel::expire(double now) {
  if (!until || now < *until) return false;
  until.reset();
  sticky = false;
  return true;
}

void ReadyTickModel::startWork() {
  workSeen = true;
  cancel();
}

void ReadyTickModel::cancel() {
  until.reset();
  sticky = false;
}

void ReadyTickModel::activated(double now) {
  if (!sticky) return;
  sticky = false;
  until = now + foregroundSeconds;
}
