#pragma once
// When the card shows its green ready tick: only after a background prerender that was seen to
// start, 1.2 s in the foreground, up to 600 s while the application is in the background (cut to
// 1.2 s once it becomes active). Times are seconds on one clock.
#include <optional>

struct ReadyTickModel {
  static constexpr double foregroundSeconds = 1.2;
  static constexpr double backgroundSeconds = 600;

  std::optional<double> until;
  bool sticky = false;    // armed while the application was in the background
  bool workSeen = false;  // a prerender started since the last result

  bool isActive(double now) const { return until && now < *until; }
  // A prerender reported its result.
  void finished(bool ready, bool appActive, bool hasCard, double now);
  // True once when the tick's time is up (the caller redraws).
  bool expire(double now);
  // A prerender started: a tick still showing goes.
  void startWork();
  // New work shows on the card: the tick goes, the work seen stays.
  void cancel();
  // The application became active: a tick waiting in the background turns short.
  void activated(double now);
};
