#pragma once
// Whether the application may quit now: the Default Session is written, a changed session is
// offered for saving, and a failed write never loses work silently. Main thread.
#include "app/SessionHooks.h"

#include <functional>
#include <string>
#include <vector>

namespace QuitSequence {

struct Facts {
  bool installingUpdate = false;
  bool hasWebView = true;
  bool pageAlive = true;
};

// A modal question; the answer is the index of the button chosen (-1: closed without one).
using Ask = std::function<int(const std::string& message, const std::string& informative,
                              const std::vector<std::string>& buttons)>;

struct Hooks {
  Ask ask;
  std::function<void()> storeEffects;  // the live effect chain's current states
  std::function<void()> revealWindow;
};

inline constexpr const char* saveQuestion = "Save this session before quitting?";
inline constexpr const char* defaultSessionFailure = "The Default Session could not be saved";

// done(true): quit now; done(false): keep running. done may run later (after a save panel or a
// write, which the window does not wait for).
void run(const Facts& facts, const SessionHooks& session, const Hooks& hooks, std::function<void(bool quit)> done);

}  // namespace QuitSequence
