#pragma once
// Records work that must never run on the main thread (file syncs and store writes, SQLite steps,
// waits on queues or locks shared with background work, sound-system calls, whole-session
// encoding) when it is reached there. Off unless switched on: tests and the whole-app entries
// switch it on (TAMBRELIX_MAIN_THREAD_GUARD=1 in the environment, or enable()), and judge by the
// count, which no machine's load can change.
#include <string>
#include <vector>

namespace MainThreadGuard {

// Records `place` (a static string naming the step) when the guard is on and the calling thread
// is the main queue's thread. Cheap when off: one relaxed load.
void check(const char* place);

void enable(bool on);
bool enabled();

struct Violation {
  std::string place;
  int count = 0;
};
// Every place reached on the main thread since the last reset, in first-reached order.
std::vector<Violation> violations();
int violationCount();
void reset();

// Work on the main thread that is bounded whatever the user's data (opening the library file at
// start, say) may name itself here for the scope's length: checks inside it are not recorded.
// The reason is for the reader; keep such scopes rare and small.
class Allowed {
 public:
  explicit Allowed(const char* reason);
  ~Allowed();
  Allowed(const Allowed&) = delete;
  Allowed& operator=(const Allowed&) = delete;
};

// With TAMBRELIX_MAIN_THREAD_GUARD_REPORT naming a file, the process writes its violations there
// when it exits ("<count> <place>" lines; an empty file when there were none). Called once by
// main() after adopting the main thread; also switches the guard on when the environment asks.
void installFromEnvironment();

}  // namespace MainThreadGuard
