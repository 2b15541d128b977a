#pragma once
// When the user hears that a change to a store was not saved: at the first change that is not,
// whether saving started failing or the store's writes were blocked from the start, then again
// at most once a minute while it lasts, until a save succeeds. The store decides its words and
// passes the time in.
#include <optional>

class UnsavedChangeReminder {
 public:
  static constexpr double interval = 60;  // seconds

  // A change was not saved at `now` (seconds since 1970): true when the user is to be told now,
  // which then counts as told. A clock that went back tells again at once rather than late.
  [[nodiscard]] bool shouldTell(double now);
  // A save succeeded: the next change that is not saved is told at once.
  void saved() { lastTold_.reset(); }

 private:
  std::optional<double> lastTold_;
};
