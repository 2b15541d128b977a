/*
 * Counts how often named steps are reached on the main thread. check() filters by the switch, the
 * thread's Allowed depth and the thread itself, then records under a mutex; the readers work on
 * copies. MainQueue::adoptCurrentThread() must have run first, or no thread counts as the main
 * one.
 */
#include "platform/queues/MainThreadGuard.h"

#include "platform/queues/MainQueue.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace MainThreadGuard {
namespace {

std::atomic<bool> on{false};
// A depth rather than a flag, so leaving an inner Allowed scope keeps the outer one in force; per
// thread, so it needs no lock.
thread_local int allowedDepth = 0;

// Never destroyed: background threads may still check while the process exits.
struct Record {
  std::mutex mutex;
  std::vector<Violation> seen;
};

Record& record() {
  static auto* state = new Record;
  return *state;
}

bool environmentSays(const char* name) {
  const char* value = std::getenv(name);
  // Unset, empty and "0" mean off; any other value means on.
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

void writeReport() {
  const char* path = std::getenv("TAMBRELIX_MAIN_THREAD_GUARD_REPORT");
  if (path == nullptr || path[0] == '\0') return;
  std::FILE* out = std::fopen(path, "w");
  if (out == nullptr) return;
  for (const auto& violation : violations()) std::fprintf(out, "%d %s\n", violation.count, violation.place.c_str());
  std::fclose(out);
}

}  // namespace

void check(const char* place) {
  if (!on.load(std::memory_order_relaxed) || allowedDepth > 0 || !MainQueue::isMainThread()) return;
  auto& state = record();
  std::lock_guard lock(state.mutex);
  for (auto& violation : state.seen) {
    // Compares the text, not the pointer. Three reaches of one place give one entry with count 3
    // and a single line on stderr.
    if (violation.place == place) {
      ++violation.count;
      return;
    }
  }
  state.seen.push_back({place, 1});
  std::fprintf(stderr, "main-thread guard: %s reached on the main thread\n", place);
}

void enable(bool enabled) { on.store(enabled); }

bool enabled() { return on.load(); }

std::vector<Violation> violations() {
  auto& state = record();
  std::lock_guard lock(state.mutex);
  return state.seen;
}

int violationCount() {
  int total = 0;
  for (const auto& violation : violations()) total += violation.count;
  return total;
}

void reset() {
  auto& state = record();
  std::lock_guard lock(state.mutex);
  state.seen.clear();
}

Allowed::Allowed(const char*) { ++allowedDepth; }

Allowed::~Allowed() { --allowedDepth; }

void installFromEnvironment() {
  // The environment can only switch the guard on; without the variable an earlier enable() stands.
  if (environmentSays("TAMBRELIX_MAIN_THREAD_GUARD")) enable(true);
  static bool registered = false;
  // The flag keeps a second call from registering the report twice.
  if (!registered && std::getenv("TAMBRELIX_MAIN_THREAD_GUARD_REPORT") != nullptr) {
    registered = true;
    std::atexit(writeReport);
  }
}

}  // namespace MainThreadGuard
